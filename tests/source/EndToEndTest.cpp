// The whole path in velnor-host: a writer process publishes a style and a
// song list in the shared record; the rendered frame shows the list in it.
#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "SourceTestSupport.h"
#include "velnor_test/ChildProcess.h"
#include "velnor_test/Wait.h"

namespace {

namespace fs = std::filesystem;

struct Png {
  explicit Png(const std::string& path)
      : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface); }
  bool Ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int Width() const { return cairo_image_surface_get_width(surface); }
  int Height() const { return cairo_image_surface_get_height(surface); }
  uint32_t At(int x, int y) const {
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const uint32_t*>(row)[x] & 0x00FFFFFF;
  }
  cairo_surface_t* surface;
};

TEST(EndToEnd, RenderShowsTheRecordsListInTheRecordsStyle) {
  velnor_test::HostFolder host("source");
  const fs::path folder = host.Path();
  const fs::path stage = VELNOR_TEST_STAGE_DIR;
  host.Link(stage / "lib", "lib");
  host.Link(stage / "plugins" / "VelnorMusic.so", "plugins/VelnorMusic.so");
  host.Copy(VELNOR_TEST_ENGINE_DLL, "plugins/VelnorMusic/Cantorel.dll");
  host.Copy(stage / "plugins/VelnorMusic/fonts.conf", "plugins/VelnorMusic/fonts.conf");
  {
    std::ofstream scene(folder / "scene.json");
    scene << R"({"canvas": {"width": 480, "height": 240}, "sources": [
      {"name": "songs", "class": "NebrinVelnor点歌插件", "position": [10, 20],
       "element": {"values": {}, "elements": [{"name": "data", "values": {}, "elements": []}]}}]})";
  }
  // 黑体 40, red text at 100%, outline on: 4 px green; hotkey 0; then the list.
  {
    std::ofstream record(folder / "record.txt", std::ios::binary);
    record << "Set|黑体|40|-65536|100|-16777216|0|0|0|0|1|4|-16711936|100|0|"
              "#3#\r\n晴天 - 周杰伦\r\n七里香\r\n后来 - 刘若英\r\n";
  }
  // Input on a pipe, ended by closing it; the folder is the current one.
  auto options = [&](const char* outputFile) {
    return velnor_test::ChildOptions{
        .directory = folder.string(),
        .env = {{"VELNOR_RUNTIME_DIR", host.RuntimeDir().string()}, {"VELNOR_BASE_DIR", {}}},
        .inputPipe = true,
        .outputFile = (folder / outputFile).string(),
        .errorToOutput = true};
  };

  velnor_test::ChildProcess writer({VELNOR_TEST_RECORD_WRITER, (folder / "record.txt").string()},
                                   options("writer.out"));
  ASSERT_TRUE(writer.Started());
  ASSERT_TRUE(velnor_test::WaitUntil(
      [&] { return ReadFile(folder / "writer.out").find("ready") != std::string::npos; }));

  const std::string png = (folder / "frame.png").string();
  velnor_test::ChildProcess velnorHost({VELNOR_TEST_HOST, "render", "--frames", "2", "--out", png},
                                       options("host.out"));
  ASSERT_TRUE(velnorHost.Started());
  ASSERT_EQ(velnorHost.Wait(), 0) << ReadFile((folder / "host.out").string());
  EXPECT_EQ(writer.Wait(), 0);
  if (const char* dir = std::getenv("VELNOR_TEST_PNG_DIR")) {
    fs::copy_file(png, fs::path(dir) / "end-to-end.png", fs::copy_options::overwrite_existing);
  }

  Png frame(png);
  ASSERT_TRUE(frame.Ok());
  ASSERT_EQ(frame.Width(), 480);
  int red = 0, green = 0, outside = 0;
  int minY = frame.Height(), maxY = 0;
  for (int y = 0; y < frame.Height(); ++y) {
    for (int x = 0; x < frame.Width(); ++x) {
      const uint32_t p = frame.At(x, y);
      const bool isRed = p == 0xFF0000, isGreen = p == 0x00FF00;
      red += isRed;
      green += isGreen;
      if (isRed || isGreen) {
        if (x < 10 || y < 20) ++outside;
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  EXPECT_GT(red, 1000);                  // the list in the record's text colour ...
  EXPECT_GT(green, 1000);                // ... with its outline
  EXPECT_EQ(outside, 0);                 // drawn at the source's position
  EXPECT_EQ(frame.At(5, 5), 0x000000u);  // the canvas under no source
  // Three lines of 40 from the first ink to the last: the header is not shown
  // and the list's final line break adds no line.
  EXPECT_GT(maxY - minY, 2 * 40);
  EXPECT_LT(maxY - minY, 3 * 40);

  // The poll wrote the record's style into the source's data element.
  const std::string saved = ReadFile((folder / "scene.json").string());
  EXPECT_NE(saved.find("黑体"), std::string::npos) << saved;
}

}  // namespace
