// The whole path in velnor-host: a writer process publishes a style and a
// song list in the shared record; the rendered frame shows the list in it.
#include <cairo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "SourceTestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A child process with its input on a pipe; ended by closing the pipe.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& directory,
        const std::vector<std::string>& env, const std::string& outputFile) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("VELNOR_BASE_DIR=", 0) == 0) continue;  // the folder is the current one
      envText.push_back(entry);
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    input_ = in[1];
  }
  ~Child() {
    if (input_ >= 0) close(input_);
    Wait();
  }
  int Wait() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

bool WaitForText(const std::string& file, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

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
  TempDir host;
  const fs::path folder = host.Path();
  const fs::path stage = VELNOR_TEST_STAGE_DIR;
  fs::create_directories(folder / "plugins" / "VelnorMusic");
  fs::create_directories(folder / "runtime");
  fs::permissions(folder / "runtime", fs::perms::owner_all);
  fs::create_directory_symlink(stage / "lib", folder / "lib");
  fs::create_symlink(stage / "plugins" / "VelnorMusic.so", folder / "plugins" / "VelnorMusic.so");
  fs::copy_file(VELNOR_TEST_ENGINE_DLL, folder / "plugins/VelnorMusic/Cantorel.dll");
  fs::copy_file(stage / "plugins/VelnorMusic/fonts.conf",
                folder / "plugins/VelnorMusic/fonts.conf");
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
  const std::string runtimeEnv = "VELNOR_RUNTIME_DIR=" + (folder / "runtime").string();

  Child writer({VELNOR_TEST_RECORD_WRITER, (folder / "record.txt").string()}, folder.string(),
               {runtimeEnv}, (folder / "writer.out").string());
  ASSERT_TRUE(writer.Started());
  ASSERT_TRUE(WaitForText((folder / "writer.out").string(), "ready"));

  const std::string png = (folder / "frame.png").string();
  Child velnorHost({VELNOR_TEST_HOST, "render", "--frames", "2", "--out", png}, folder.string(),
                   {runtimeEnv}, (folder / "host.out").string());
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
