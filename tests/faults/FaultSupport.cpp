/*
 * Builds what a fault test needs around a velnor-host process: a private folder laid out like the
 * staged package, the options to start children in it, and readers for the text and pictures they
 * leave behind. HostFolder supplies the directory and environment that ChildIn() turns into child
 * options, and HostCommand() the arguments. RunWithoutRoot() and LeftRootForParent() are the two
 * ends of one exchange, joined by an environment variable: the first starts this program again for
 * a single test, the second drops root in that new process.
 */
#include "FaultSupport.h"

#include <cairo.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace faults {

namespace fs = std::filesystem;

// path_ stays empty when no folder could be made, and the destructor then leaves at once.
TempDir::TempDir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data())) path_ = pattern;
  chmod(path_.c_str(), 0700);
}

TempDir::~TempDir() {
  std::error_code ec;
  if (path_.empty()) return;
  // A test may have taken permissions away; give them back so all goes.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // This happens before increment() opens the directory, so one without permissions can still be
    // entered. Links are skipped because chmod follows them and would change the target, such as
    // the stage's lib.
    if (!it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool Contains(const std::string& path, const std::string& text) {
  return ReadFile(path).find(text) != std::string::npos;
}

// A file that does not exist yet reads as empty text, so waiting may begin before the child has
// made it.
bool WaitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 6000; ++i) {  // a minute at most: a child that died
    if (Contains(path, text)) return true;
    usleep(10000);
  }
  return false;
}

HostFolder::HostFolder(Engine engine, bool withCompanion, int sources) {
  const fs::path folder = dir.Path();
  const fs::path stage = VELNOR_TEST_STAGE_DIR;
  const fs::path package = folder / "plugins" / "VelnorMusic";
  fs::create_directories(package);
  fs::create_directories(folder / "runtime");
  fs::permissions(folder / "runtime", fs::perms::owner_all);
  // The libraries and the plugin are links into the stage, so writing through them would change it
  // for other tests; the files copied below can be altered or deleted freely.
  fs::create_directory_symlink(stage / "lib", folder / "lib");
  fs::create_symlink(stage / "plugins" / "VelnorMusic.so", folder / "plugins" / "VelnorMusic.so");
  fs::copy_file(stage / "velnor-host", folder / "velnor-host");
  for (const char* file : {"fonts.conf", "settings.ini"}) {
    fs::copy_file(stage / "plugins/VelnorMusic" / file, package / file);
  }
  if (engine == Engine::kReal) {
    fs::copy_file(stage / "plugins/VelnorMusic/Cantorel.dll", package / "Cantorel.dll");
    fs::copy_file(stage / "plugins/VelnorMusic/cantorel.ini", package / "cantorel.ini");
  } else if (engine == Engine::kFault) {
    fs::copy_file(VELNOR_FAULT_ENGINE_DLL, package / "Cantorel.dll");
  }
  if (withCompanion) {
    for (const char* file : {"Tolvane.exe", "Tolvane.exe.config"}) {
      fs::copy_file(stage / "plugins/VelnorMusic" / file, package / file);
    }
  }
  std::ostringstream scene;
  scene << R"({"canvas": {"width": 320, "height": 200}, "sources": [)";
  // Sources fill two columns of 160 by 100 cells: source 3 lands at (160, 100). The 320 by 200
  // canvas shows four, and source 4 would start at y = 200, below its edge.
  for (int i = 0; i < sources; ++i) {
    scene
        << (i ? "," : "") << R"({"name": "songs)" << i
        << R"(", "class": "NebrinVelnor点歌插件", "position": [)" << (i % 2) * 160 << ", "
        << (i / 2) * 100
        << R"(], "element": {"values": {}, "elements": [{"name": "data", "values": {}, "elements": []}]}})";
  }
  scene << "]}";
  WriteFile(Path("scene.json"), scene.str());
}

std::vector<std::string> HostFolder::Environment() const {
  return {"VELNOR_RUNTIME_DIR=" + Runtime(), "VELNOR_FAULT_MARKER=" + dir.Path() + "/engine",
          "VELNOR_SUPPORT_GROUP=faults-group-42"};
}

velnor_test::ChildOptions ChildIn(const std::string& directory, const std::vector<std::string>& env,
                                  const std::string& outputFile) {
  velnor_test::ChildOptions options{.directory = directory,
                                    .inputPipe = true,
                                    .outputFile = outputFile,
                                    .appendOutput = true,
                                    .errorToOutput = true};
  // Set before the loop, so an entry for the same name in `env` replaces it.
  options.env["VELNOR_BASE_DIR"] = std::nullopt;
  for (const std::string& entry : env) {
    // Only the first "=" splits: "A=b=c" gives A the value "b=c", and an entry without one gets an
    // empty value.
    const size_t equals = entry.find('=');
    options.env[entry.substr(0, equals)] =
        equals == std::string::npos ? std::string() : entry.substr(equals + 1);
  }
  return options;
}

namespace {
constexpr char kWithoutRootVariable[] = "VELNOR_FAULTS_WITHOUT_ROOT";
constexpr uid_t kNobody = 65534;
}  // namespace

// True means this process is the child of RunWithoutRoot(), even if dropping root failed, so the
// caller has to look at *failed as well.
bool LeftRootForParent(bool* failed) {
  *failed = false;
  if (!getenv(kWithoutRootVariable)) return false;
  // The user changes last: once setuid() has given root up, setgroups() and setgid() would be
  // refused.
  if (geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    std::fprintf(stderr, "cannot leave root\n");
    *failed = true;
  }
  return true;
}

// False tells the test to run its body here; true means that the child has run it, or that a
// failure is already recorded, and the body is to be skipped. The child has the variable set, so
// it gets false and does not start another child. It needs a running test, whose name becomes the
// filter.
bool RunWithoutRoot() {
  if (geteuid() != 0 || getenv(kWithoutRootVariable)) return false;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // The child's own folder, made here and given to it: the user it becomes
  // may not enter this process's temporary folder, nor the build tree.
  std::string folder = "/tmp/velnor-faults-nobody-XXXXXX";
  if (!mkdtemp(folder.data()) || chown(folder.c_str(), kNobody, kNobody) != 0) {
    ADD_FAILURE() << "cannot make a folder for user " << kNobody;
    return true;
  }
  TempDir output;
  {
    // TMPDIR puts the child's own TempDir folders inside the folder it owns.
    ChildProcess child({"/proc/self/exe", "--gtest_filter=" + name},
                       ChildIn("/",
                               {std::string(kWithoutRootVariable) + "=1",
                                "VELNOR_RUNTIME_DIR=" + folder, "TMPDIR=" + folder},
                               output.Path() + "/child.out"));
    EXPECT_EQ(child.Wait(), 0) << ReadFile(output.Path() + "/child.out");
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return true;
}

// The path is relative, so the child's working directory has to be the host folder.
std::vector<std::string> HostCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"./velnor-host"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// ReadPng() clears the top byte, so a colour is given as 0x00RRGGBB; one with alpha bits set
// matches nothing.
size_t Picture::Count(uint32_t colour) const {
  return static_cast<size_t>(std::count(rgb.begin(), rgb.end(), colour));
}

// A file that cannot be read gives a picture without pixels. Otherwise pixel (x, y) is at rgb[y *
// width + x].
Picture ReadPng(const std::string& path) {
  Picture picture;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < picture.height; ++y) {
      // Rows are found by stride, which may be more than width * 4 bytes.
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < picture.width; ++x) picture.rgb.push_back(row[x] & 0x00FFFFFF);
    }
  }
  cairo_surface_destroy(surface);
  return picture;
}

}  // namespace faults
