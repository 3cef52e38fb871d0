/*
 * Drives velnor-host as a child process and watches it from outside: control lines go down its
 * input pipe, while its output, log and pictures are read back from files. The constructor
 * prepares the folders and files that Start later names in the child's arguments and environment.
 * Render runs a child of its own to its end, whereas StartRun keeps its child in run_, on which
 * Control, Quit, Stop and Kill then act. Waiting is done by polling those files until a text
 * appears or a limit passes.
 */
#include "HostProcess.h"

#include <png.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include "velnor_test/Wait.h"

namespace enginetest {
namespace {

// mkdtemp overwrites the XXXXXX at the end of the pattern in place, hence the writable copy; an
// empty string means the folder could not be made.
std::string MakeTempDir(const char* pattern) {
  std::string t = (std::filesystem::temp_directory_path() / pattern).string();
  if (mkdtemp(t.data()) == nullptr) return {};
  return t;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  return velnor_test::WaitUntil(done, std::chrono::milliseconds(limitMs),
                                std::chrono::milliseconds(20));
}

// A file that cannot be opened reads as empty text, so a poll on a log that does not exist yet
// just goes on.
std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<long> OrangeRows(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // Asking for RGBA before sizing the buffer fixes four bytes a pixel whatever the PNG holds; the
  // loop's steps depend on it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  std::vector<long> rows(image.height, 0);
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const int r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
    // Pixel i / 4 lies in row i / 4 / width: with a width of 100, byte 1000 is pixel 250, in row
    // 2. The ranges leave room around 255, 144, 0 for slightly blended shades.
    if (r > 200 && g > 110 && g < 175 && b < 60) ++rows[i / 4 / image.width];
  }
  return rows;
}

long OrangePixels(const std::string& path) {
  const std::vector<long> rows = OrangeRows(path);
  if (rows.empty()) return -1;
  long n = 0;
  for (long r : rows) n += r;
  return n;
}

HostProcess::HostProcess(const HostProcess* sameUser) {
  files_.folder = MakeTempDir("engine-host-e2e-XXXXXX");
  // The borrowed user folders lie inside the other host's folder and go with it, so that host must
  // outlive this one.
  if (sameUser != nullptr) {
    runtimeDir_ = sameUser->runtimeDir_;
    userRoot_ = sameUser->userRoot_;
    ownsRuntimeDir_ = false;
  } else {
    runtimeDir_ = MakeTempDir("engine-host-rt-XXXXXX");
    userRoot_ = files_.folder + "/user";
    for (const char* folder : {"home", "config", "state"}) {
      std::filesystem::create_directories(userRoot_ + "/" + folder);
      std::filesystem::permissions(userRoot_ + "/" + folder, std::filesystem::perms::owner_all);
    }
  }
  setenv("VELNOR_RUNTIME_DIR", runtimeDir_.c_str(), 1);  // the test's own window calls too
  // Writing to a host that has already exited now returns an error instead of killing the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  WriteSettings("");
  WriteRequests("");
}

HostProcess::~HostProcess() {
  // The child has to be gone before its folders are removed below.
  if (run_.Started()) {
    run_.CloseInput();
    run_.Signal(SIGTERM);
    run_.WaitOrKill(10000);
  }
  std::error_code ec;
  std::filesystem::remove_all(files_.folder, ec);
  if (ownsRuntimeDir_) std::filesystem::remove_all(runtimeDir_, ec);
}

void HostProcess::WriteSettings(const std::string& ini) const {
  std::ofstream(files_.Settings(), std::ios::binary) << ini;
}

void HostProcess::WriteRequests(const std::string& text, bool append) const {
  std::ofstream(files_.Requests(), append ? std::ios::app | std::ios::binary : std::ios::binary)
      << text;
}

bool HostProcess::Start(velnor_test::ChildProcess& host, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, bool input) const {
  // Output is appended, so after a restart WaitForOutput can also match text from an earlier run.
  velnor_test::ChildOptions options{.directory = VELNOR_TEST_STAGE_DIR,
                                    .inputPipe = input,
                                    .inputFile = "/dev/null",
                                    .outputFile = files_.Out(),
                                    .appendOutput = true,
                                    .errorToOutput = true};
  options.env = {{"VELNOR_ENGINE_SETTINGS", files_.Settings()},
                 {"HOME", userRoot_ + "/home"},
                 {"XDG_CONFIG_HOME", userRoot_ + "/config"},
                 {"XDG_STATE_HOME", userRoot_ + "/state"},
                 // Nothing of the user's desktop: a test that wants a window
                 // (the settings form, the companion's) gives its own private
                 // DISPLAY. Without one the companion prints its list.
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}};
  // Split at the first '=', so "A=b=c" sets A to "b=c"; an entry without '=' carries no value,
  // like DISPLAY above.
  for (const std::string& entry : env) {
    const size_t equals = entry.find('=');
    options.env[entry.substr(0, equals)] =
        equals == std::string::npos ? std::nullopt
                                    : std::optional<std::string>(entry.substr(equals + 1));
  }
  std::vector<std::string> all = {"./velnor-host"};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"--scene", files_.Scene(), "--log", files_.Log(), "--message-log",
                         files_.folder + "/messages.txt"});
  return host.Start(all, options);
}

int HostProcess::Render(int frames, const std::string& png, const std::vector<std::string>& env) {
  velnor_test::ChildProcess host;
  if (!Start(host, {"render", "--frames", std::to_string(frames), "--out", png}, env, false)) {
    return -1;
  }
  return host.WaitOrKill(60000);
}

bool HostProcess::StartRun(const std::vector<std::string>& env) {
  return Start(run_, {"run", "--fps", "30"}, env, true);
}

void HostProcess::Control(const std::string& line) { run_.WriteLine(line); }

bool HostProcess::WaitForOutput(const std::string& part, int limitMs) const {
  return WaitUntil([&] { return Output().find(part) != std::string::npos; }, limitMs);
}

std::string HostProcess::Snapshot(const std::string& stem) {
  // The number makes each path new, so an earlier snapshot's answer cannot satisfy the wait.
  const std::string png = files_.folder + "/" + stem + "-" + std::to_string(++shots_) + ".png";
  Control("snapshot " + png);
  return WaitForOutput("ok snapshot " + png + "\n") ? png : std::string();
}

int HostProcess::Quit() {
  Control("quit");
  return run_.WaitOrKill(30000);
}

int HostProcess::Stop(int signal, int limitMs) {
  run_.Signal(signal);
  return run_.WaitOrKill(limitMs);
}

void HostProcess::Kill() {
  run_.CloseInput();
  run_.Signal(SIGKILL);
  // Collecting the ended child lets a test call StartRun on this object again.
  run_.Wait();
}

std::string HostProcess::Output() const { return ReadFileText(files_.Out()); }
std::string HostProcess::LogText() const { return ReadFileText(files_.Log()); }

}  // namespace enginetest
