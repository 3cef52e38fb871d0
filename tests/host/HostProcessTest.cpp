// velnor-host as a process: a private host folder with the test plugin in
// plugins/, the real binary run in it, and its PNG, scene file and logs read
// back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"
#include "velnor_test/Files.h"
#include "velnor_test/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using velnor_test::ReadFile;
using velnor_test::WriteFile;

struct Result {
  int status = -1;
  std::string out, err;
};

struct Image {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // 0xAARRGGBB
  uint32_t At(unsigned x, unsigned y) const {
    const uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
    return uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
};

bool ReadPng(const fs::path& path, Image* image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGBA;
  image->width = png.width;
  image->height = png.height;
  image->rgba.resize(PNG_IMAGE_SIZE(png));
  const bool ok = png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "plugins");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    fs::copy_file(VELNOR_TEST_PLUGIN, dir_ / "plugins" / "SolidTest.so");
  }

  Result Host(const std::vector<std::string>& args, const std::string& input = "") {
    WriteFile(dir_ / "stdin.txt", input);
    std::vector<std::string> argv{VELNOR_HOST_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    velnor_test::ChildProcess host(argv,
                                   {.directory = dir_.string(),
                                    .env = {{"VELNOR_RUNTIME_DIR", (dir_ / "runtime").string()}},
                                    .inputFile = (dir_ / "stdin.txt").string(),
                                    .outputFile = (dir_ / "stdout.txt").string(),
                                    .errorFile = (dir_ / "stderr.txt").string()});
    Result r;
    const int code = host.Wait();
    r.status = host.TermSignal() ? 128 + host.TermSignal() : code;
    r.out = ReadFile(dir_ / "stdout.txt");
    r.err = ReadFile(dir_ / "stderr.txt");
    return r;
  }

  velnor_test::TempDir folder_{"host-test"};
  const fs::path dir_ = folder_.Path();
};

TEST_F(HostProcessTest, ListShowsPluginsAndTheirClasses) {
  WriteFile(dir_ / "plugins" / "broken.so", "not an ELF file");
  const Result r = Host({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("plugin SolidTest.so\n"
                       "  name: Solid Test Plugin\n"
                       "  description: Draws solid rectangles\n"
                       "  class: SolidTestSource (Solid test source)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("broken.so"), std::string::npos);
  EXPECT_NE(r.err.find("broken.so cannot be loaded"), std::string::npos) << r.err;
  // UnloadPlugin ran and its log line went to the default log file.
  EXPECT_NE(ReadFile(dir_ / "velnor-host.log").find("solid unloaded"), std::string::npos);
}

// Installed, the program is reached through a link on the PATH and run from
// any folder: it loads the plugins of its own package tree, while the scene,
// log and pictures stay in the current folder. A current folder with
// plugins/ of its own (a build's stage) still wins.
TEST_F(HostProcessTest, AnInstalledHostRunsItsOwnPackageFromAnyFolder) {
  const fs::path tree = dir_ / "usr/lib/velnor-music";
  fs::create_directories(tree / "plugins");
  fs::copy_file(VELNOR_HOST_BINARY, tree / "velnor-host");
  fs::create_directory_symlink(fs::path(VELNOR_HOST_BINARY).parent_path() / "lib", tree / "lib");
  fs::copy_file(VELNOR_TEST_PLUGIN, tree / "plugins" / "SolidTest.so");
  fs::create_directories(dir_ / "usr/bin");
  fs::create_symlink("../lib/velnor-music/velnor-host", dir_ / "usr/bin/velnor-host");
  const fs::path work = dir_ / "work";
  fs::create_directories(work);

  const auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{(dir_ / "usr/bin/velnor-host").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return velnor_test::RunCollecting(argv,
                                      {.directory = work.string(),
                                       .env = {{"VELNOR_RUNTIME_DIR", (dir_ / "runtime").string()},
                                               {"VELNOR_BASE_DIR", std::nullopt}},
                                       .errorToOutput = true});
  };
  const velnor_test::ChildResult list = run({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.out;
  EXPECT_NE(list.out.find("plugin SolidTest.so\n"), std::string::npos) << list.out;
  const velnor_test::ChildResult render = run({"render"});
  EXPECT_EQ(render.exitCode, 0) << render.out;
  EXPECT_TRUE(fs::exists(work / "render.png"));
  EXPECT_TRUE(fs::exists(work / "scene.json"));
  EXPECT_TRUE(fs::exists(work / "velnor-host.log"));

  fs::create_directories(work / "plugins");
  const velnor_test::ChildResult own = run({"list"});
  EXPECT_NE(own.out.find("no plugins in ./plugins"), std::string::npos) << own.out;
}

TEST_F(HostProcessTest, RendersTheDefaultSceneAndKeepsWhatSourcesWrite) {
  Result r = Host({"render", "--frames", "2", "--out", "a.png", "--canvas", "32x16"});
  ASSERT_EQ(r.status, 0) << r.err;
  Image image;
  ASSERT_TRUE(ReadPng(dir_ / "a.png", &image));
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.height, 16u);
  // One source of the class at 0,0 in its own size (8x4) over opaque black.
  for (unsigned y = 0; y < 16; ++y) {
    for (unsigned x = 0; x < 32; ++x) {
      EXPECT_EQ(image.At(x, y), x < 8 && y < 4 ? 0xFF20C040u : 0xFF000000u) << x << "," << y;
    }
  }

  // The second start reads back every key the source wrote.
  r = Host({"render", "--out", "b.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string scene = ReadFile(dir_ / "scene.json");
  EXPECT_NE(scene.find("\"starts\": 2"), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"innerId\": \"-28672\""), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"cx\": 12.5"), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"cy\": 3.0"), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"width\": 32"), std::string::npos) << scene;
}

TEST_F(HostProcessTest, DrawsAtTheScenePositionAndSizeWithBlending) {
  // Half-transparent red, scaled from 4x2 to 6x4 at (2,1), over opaque white.
  WriteFile(dir_ / "my scene.json", R"({
    "canvas": {"width": 12, "height": 8},
    "sources": [{"name": "red", "class": "SolidTestSource", "position": [2, 1], "size": [6, 4],
                 "element": {"elements": [{"name": "data", "values": {"color": 2164195328}}]}},
                {"name": "ghost", "class": "NoSuchClass"}]})");
  const Result r =
      Host({"render", "--scene", "my scene.json", "--out", "c.png", "--background", "FFFFFFFF"});
  ASSERT_EQ(r.status, 0) << r.err;
  Image image;
  ASSERT_TRUE(ReadPng(dir_ / "c.png", &image));
  for (unsigned y = 0; y < 8; ++y) {
    for (unsigned x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x < 8 && y >= 1 && y < 5;
      EXPECT_EQ(image.At(x, y), inside ? 0xFFFF7F7Fu : 0xFFFFFFFFu) << x << "," << y;
    }
  }
  // The source of an unknown class is kept as it was.
  const std::string scene = ReadFile(dir_ / "my scene.json");
  EXPECT_NE(scene.find("\"NoSuchClass\""), std::string::npos) << scene;
  EXPECT_NE(r.err.find("NoSuchClass is not registered"), std::string::npos) << r.err;
}

TEST_F(HostProcessTest, DamagedSceneFileIsReportedAndLeftAlone) {
  // Cut short, and nested 100 000 deep (which once overflowed the stack).
  const std::string damaged[] = {
      "{\"sources\": [ {\"class\": \"SolidTestSource\", ",
      "{\"sources\": [{\"class\": \"SolidTestSource\", \"x\": " + std::string(100000, '[') +
          std::string(100000, ']') + "}]}",
  };
  for (const std::string& text : damaged) {
    WriteFile(dir_ / "scene.json", text);
    const Result r = Host({"render", "--out", "d.png"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("scene file scene.json is damaged"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "scene.json") == text);
    EXPECT_FALSE(fs::exists(dir_ / "d.png"));
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().rfind("scene.json.", 0), std::string::npos);
    }
  }
}

// A save keeps the scene file's mode, and removes what saves killed on the
// way left behind: temporaries no writer holds that were last written a while
// ago. A temporary a writer holds, a fresh one and other files stay.
TEST_F(HostProcessTest, ASaveKeepsTheModeAndRemovesTemporariesOfDeadWriters) {
  ASSERT_EQ(Host({"render", "--out", "a.png"}).status, 0);
  fs::permissions(dir_ / "scene.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"scene.json.Dead01", "scene.json.Held01", "scene.json.New001",
                           "scene.json.bak", "scene.json.Dead0102"}) {
    WriteFile(dir_ / name, "{}");
    if (std::string(name) != "scene.json.New001") fs::last_write_time(dir_ / name, old);
  }
  const int held = ::open((dir_ / "scene.json.Held01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const Result r = Host({"render", "--out", "b.png"});
  ::close(held);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::status(dir_ / "scene.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_NE(ReadFile(dir_ / "scene.json").find("\"starts\": 2"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "scene.json.Dead01"));
  for (const char* kept :
       {"scene.json.Held01", "scene.json.New001", "scene.json.bak", "scene.json.Dead0102"}) {
    EXPECT_TRUE(fs::exists(dir_ / kept)) << kept;
  }
}

TEST_F(HostProcessTest, RunServesControlLines) {
  const Result r =
      Host({"run", "--fps", "60", "--message-log", "boxes.txt", "--snapshot", "snap.png"},
           "press F9\nrelease 120\npress Q\nconfigure Solid test source\n"
           "configure 7\nsnapshot now.png\nbogus\nquit\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ok press 120 fired 1\n"
            "ok release 120 fired 1\n"
            "ok press 81 fired 0\n"
            "ok configure 0 accepted\n"
            "error: no source 7\n"
            "ok snapshot now.png\n"
            "error: unknown command: bogus\n"
            "ok quit\n");
  EXPECT_EQ(ReadFile(dir_ / "boxes.txt"), "纯色热键已按下\n----\n");
  EXPECT_NE(r.err.find("| 纯色热键已按下"), std::string::npos) << r.err;
  const std::string log = ReadFile(dir_ / "velnor-host.log");
  EXPECT_NE(log.find("[info] solid hotkey 1 down 100% %s%d"), std::string::npos) << log;
  EXPECT_NE(log.find("[info] solid hotkey 1 up 100% %s%d"), std::string::npos) << log;
  EXPECT_NE(log.find("[box] 纯色热键已按下"), std::string::npos) << log;
  Image image;
  EXPECT_TRUE(ReadPng(dir_ / "now.png", &image));
  EXPECT_TRUE(ReadPng(dir_ / "snap.png", &image));
  const std::string scene = ReadFile(dir_ / "scene.json");
  EXPECT_NE(scene.find("\"presses\": 1"), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"releases\": 1"), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"configured\": 1"), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"reloads\": 1"), std::string::npos) << scene;
}

// A scene file of two scenes: switching runs the other scene's sources
// (the one left stops, and its sources are destroyed), and sources are
// added and removed while the scene runs; the file keeps both scenes.
TEST_F(HostProcessTest, RunSwitchesScenesAndAddsAndRemovesSources) {
  WriteFile(dir_ / "scene.json", R"({
    "canvas": {"width": 16, "height": 8}, "current": "main",
    "scenes": [
      {"name": "main", "sources": [{"name": "red", "class": "SolidTestSource",
        "element": {"elements": [{"name": "data", "values": {"color": 4294901760}}]}}]},
      {"name": "break time", "note": "mine", "sources": [{"name": "green",
        "class": "SolidTestSource", "position": [8, 0],
        "element": {"elements": [{"name": "data", "values": {"color": 4278255360}}]}}]}]})");
  const Result r = Host({"run", "--fps", "60"},
                        "scene break time\nsnapshot b.png\n"
                        "add Solid test source\nsnapshot c.png\n"
                        "remove green\nremove 5\nadd NoSuchClass\n"
                        "scene nowhere\nscene main\nsnapshot d.png\n"
                        "quit\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ok scene 1 break time\n"
            "ok snapshot b.png\n"
            "ok add 1 Solid test source\n"
            "ok snapshot c.png\n"
            "ok remove 0 green\n"
            "error: no source 5\n"
            "error: no source class NoSuchClass\n"
            "error: no scene nowhere\n"
            "ok scene 0 main\n"
            "ok snapshot d.png\n"
            "ok quit\n");
  // Each picture shows the scene that ran: 8x4 rectangles at their positions.
  const struct {
    const char* file;
    uint32_t left, right;  // the colours of the two halves' top rows
  } pictures[] = {{"b.png", 0xFF000000u, 0xFF00FF00u},
                  {"c.png", 0xFF20C040u, 0xFF00FF00u},
                  {"d.png", 0xFFFF0000u, 0xFF000000u}};
  for (const auto& p : pictures) {
    Image image;
    ASSERT_TRUE(ReadPng(dir_ / p.file, &image)) << p.file;
    EXPECT_EQ(image.At(1, 1), p.left) << p.file;
    EXPECT_EQ(image.At(9, 1), p.right) << p.file;
  }
  // The source removed at run time heard its scene stop, then went.
  const std::string log = ReadFile(dir_ / "velnor-host.log");
  const size_t stopped = log.find("solid green stopped");
  EXPECT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(stopped, log.find("solid green destroyed")) << log;
  EXPECT_NE(log.find("solid red destroyed"), std::string::npos) << log;  // when main was left

  const std::string scene = ReadFile(dir_ / "scene.json");
  EXPECT_NE(scene.find("\"current\": \"main\""), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"name\": \"break time\""), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"note\": \"mine\""), std::string::npos) << scene;
  EXPECT_EQ(scene.find("\"green\""), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"Solid test source\""), std::string::npos) << scene;
  EXPECT_NE(scene.find("\"starts\": 2"), std::string::npos) << scene;  // red, after the return
}

}  // namespace
