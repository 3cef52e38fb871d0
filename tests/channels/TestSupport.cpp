#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "channels/InstanceRegistry.h"
#include "channels/InstanceWindows.h"
#include "plugin/ProcessState.h"

extern char** environ;

uint32_t RecordingBackend::CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) {
  const uint32_t id = refuseHotkeys ? 0 : nextHotkeyId++;
  created.push_back({keyCode, callback, param, id});
  return id;
}

void RecordingBackend::Reset() {
  logLines.clear();
  created.clear();
  deleted.clear();
  refuseHotkeys = false;
}

RecordingBackend& Backend() {
  static RecordingBackend backend;
  return backend;
}

void ChannelsTest::SetUp() {
  Backend().Reset();
  UsingAscii = 0;
  HotkeyId = 0;
  LastHotkeyKey = -1;
  LastRefusalTime = 0;
  ListText.Clear();
}

void ChannelsTest::TearDown() {
  DestroyInstanceWindows();
  ReleaseRegistry();
}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (toChild_ >= 0) close(toChild_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (fromChild_ >= 0) close(fromChild_);
}

bool ChildProcess::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(toChild_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ChildProcess::ReadLine(std::string& line) {
  for (;;) {
    const size_t eol = pending_.find('\n');
    if (eol != std::string::npos) {
      line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      return true;
    }
    char chunk[256];
    const ssize_t n = read(fromChild_, chunk, sizeof chunk);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velnor-channels-XXXXXX").string();
  if (mkdtemp(pattern.data())) path_ = pattern;
  chmod(path_.c_str(), 0700);
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

String U(const char* utf8) { return String::FromUtf8(utf8); }

// Every test process gets its own runtime directory, so that windows and
// shared records of parallel tests never meet.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  signal(SIGPIPE, SIG_IGN);  // a helper that died shows as a failed write
  TempDir runtime;
  setenv("VELNOR_RUNTIME_DIR", runtime.Path().c_str(), 1);
  unsetenv("VELNOR_BASE_DIR");
  SetHostBackend(&Backend());
  const int result = RUN_ALL_TESTS();
  SetHostBackend(nullptr);
  return result;
}
