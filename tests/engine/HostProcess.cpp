/*
 * Runs velnor-host as a child process and watches it from outside. Control lines go down a pipe to
 * its standard input, while its output and log go to files that are read again from the start on
 * each check, so waiting means polling. StartRun opens the session, Control and Snapshot need it
 * open, and Quit or Kill ends it and collects the child; the destructor does so for one left
 * running. Render is separate: it starts its own child and waits for it.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include "velnor_test/Wait.h"

namespace enginetest {
namespace {

std::string MakeTempDir(const char* pattern) {
  std::string t = (std::filesystem::temp_directory_path() / pattern).string();
  if (mkdtemp(t.data()) == nullptr) return {};
  return t;
}

// Returns the exit code, or -1 if the child died from a signal or outlived the limit. In the
// latter case it is killed and waited for again, so that no zombie stays behind.
int Reap(pid_t pid, int limitMs) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limitMs)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  return velnor_test::WaitUntil(done, std::chrono::milliseconds(limitMs),
                                std::chrono::milliseconds(20));
}

// A file that does not exist yet reads as empty, so callers can poll before the host has created
// it.
std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Element n counts the orange pixels of row n, from the top; an unreadable image gives an empty
// vector.
std::vector<long> OrangeRows(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  std::vector<long> rows(image.height, 0);
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const int r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
    // Four bytes make a pixel: at width 640, offset 5120 is pixel 1280, which is row 2. A colour
    // such as (255, 144, 0) counts.
    if (r > 200 && g > 110 && g < 175 && b < 60) ++rows[i / 4 / image.width];
  }
  return rows;
}

long OrangePixels(const std::string& path) {
  const std::vector<long> rows = OrangeRows(path);
  // -1 means an unreadable image, as distinct from 0 for one without orange.
  if (rows.empty()) return -1;
  long n = 0;
  for (long r : rows) n += r;
  return n;
}

// With `sameUser` both hosts share the runtime and user folders but keep their own settings,
// requests, scene and log. The other object owns the shared folders and deletes them, so it must
// outlive this one.
HostProcess::HostProcess(const HostProcess* sameUser) {
  files_.folder = MakeTempDir("engine-host-e2e-XXXXXX");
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
  // Writing to a host that has already exited then fails with an error instead of killing the test
  // program. The child inherits this setting through execv.
  signal(SIGPIPE, SIG_IGN);
  WriteSettings("");
  WriteRequests("");
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    if (in_ >= 0) close(in_);
    kill(pid_, SIGTERM);
    Reap(pid_, 10000);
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

// Without `in` the child reads from /dev/null. With it, the caller gets the pipe's write end and
// must close it.
pid_t HostProcess::Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         int* in) {
  int pipeFds[2] = {-1, -1};
  if (in && pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  // Also taken when fork fails, with pid -1.
  if (pid != 0) {
    if (in) {
      close(pipeFds[0]);
      *in = pipeFds[1];
    }
    return pid;
  }
  // _exit leaves without running the test program's exit handlers in the forked copy. A result of
  // 126 means the folder change failed, 127 that the program could not be started.
  if (chdir(VELNOR_TEST_STAGE_DIR) != 0) _exit(126);
  // Appending keeps the output of earlier runs of the same object, so Output holds them all.
  const int out = open(files_.Out().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  dup2(out, 1);
  dup2(out, 2);
  if (in) {
    dup2(pipeFds[0], 0);
    // If the child kept this write end, it would never see end of input on its own pipe.
    close(pipeFds[1]);
  } else {
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
  }
  setenv("VELNOR_ENGINE_SETTINGS", files_.Settings().c_str(), 1);
  setenv("HOME", (userRoot_ + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (userRoot_ + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (userRoot_ + "/state").c_str(), 1);
  // Nothing of the user's desktop: a test that wants a window (the settings
  // form, the companion's) gives its own private DISPLAY. Without one the
  // companion prints its list.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Comes last so a test's entries, such as a private DISPLAY, override the settings above. putenv
  // keeps the pointers, which stay valid until execv.
  for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<std::string> all = {"./velnor-host"};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"--scene", files_.Scene(), "--log", files_.Log(), "--message-log",
                         files_.folder + "/messages.txt"});
  std::vector<char*> argv;
  // These point into the strings of `all`, which must not change from here on.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

int HostProcess::Render(int frames, const std::string& png, const std::vector<std::string>& env) {
  const pid_t pid =
      Spawn({"render", "--frames", std::to_string(frames), "--out", png}, env, nullptr);
  return Reap(pid, 60000);
}

bool HostProcess::StartRun(const std::vector<std::string>& env) {
  pid_ = Spawn({"run", "--fps", "30"}, env, &in_);
  // True only says that the fork worked; a host that could not start shows up later as exit code
  // 126 or 127.
  return pid_ > 0;
}

void HostProcess::Control(const std::string& line) {
  const std::string l = line + "\n";
  (void)!write(in_, l.data(), l.size());
}

bool HostProcess::WaitForOutput(const std::string& part, int limitMs) const {
  return WaitUntil([&] { return Output().find(part) != std::string::npos; }, limitMs);
}

std::string HostProcess::Snapshot(const std::string& stem) {
  // The counter makes each name new (a-1.png, then a-2.png), so an answer to an earlier snapshot
  // still in the output cannot match.
  const std::string png = files_.folder + "/" + stem + "-" + std::to_string(++shots_) + ".png";
  Control("snapshot " + png);
  return WaitForOutput("ok snapshot " + png + "\n") ? png : std::string();
}

int HostProcess::Quit() {
  Control("quit");
  close(in_);
  in_ = -1;
  const int status = Reap(pid_, 30000);
  // Keeps the destructor from signalling a process number that the system may have given to
  // another process.
  pid_ = -1;
  return status;
}

void HostProcess::Kill() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  // SIGKILL cannot be caught, so the host gets no chance to save anything and its files stay as
  // they were.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string HostProcess::Output() const { return ReadFileText(files_.Out()); }
std::string HostProcess::LogText() const { return ReadFileText(files_.Log()); }

}  // namespace enginetest
