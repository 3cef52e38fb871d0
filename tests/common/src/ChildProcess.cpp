/*
 * Starts a program with a chosen environment, folder and streams, talks to it through pipes and
 * collects its exit. Start prepares everything in the parent, then Spawn makes the child by
 * posix_spawn or by fork. A pid_ above zero marks a child not yet reaped; Wait, WaitOrKill and End
 * pass through Reaped, which forgets the pid and closes the output, so the output has to be read
 * before them.
 */
#include "velnor_test/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace velnor_test {

namespace {

// A name listed in options.env is dropped from the caller's environment, then added again only
// with a value: A=1 becomes A=2 for the value 2 and vanishes for an entry without one.
std::vector<std::string> Environment(const ChildOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    if (!options.env.contains(item.substr(0, item.find('=')))) entries.push_back(item);
  }
  for (const auto& [name, value] : options.env) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The pointers lead into the strings, so the vector must stay alive and unchanged until the child
// has started; exec needs the closing null.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A name without a slash, found in the caller's PATH here rather than in
// the child, where a forked one may make only async-signal-safe calls;
// unchanged when it is not found (the start then fails).
std::string ProgramPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

int OutputFlags(const ChildOptions& options) {
  return O_WRONLY | O_CREAT | (options.appendOutput ? O_APPEND : O_TRUNC);
}

// Between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeChild(const ChildOptions& options, pid_t parent, int input, int output,
                              char** argv, char** envp) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that ended before the prctl call sends no signal any more; the changed parent pid
  // gives it away.
  if (getppid() != parent) _exit(127);
  // The fork has succeeded by now, so the caller learns of a failure only from the exit code, 126
  // here. Relative paths below are resolved in the new folder.
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
  if (input < 0 && !options.inputFile.empty()) input = open(options.inputFile.c_str(), O_RDONLY);
  if (output < 0 && !options.outputFile.empty()) {
    output = open(options.outputFile.c_str(), OutputFlags(options), 0600);
  }
  int error = -1;
  if (!options.errorFile.empty()) {
    error = open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (input >= 0) dup2(input, 0);
  if (output >= 0) dup2(output, 1);
  // Standard error comes last, so that dup2(1, 2) copies an output already redirected.
  if (error >= 0) {
    dup2(error, 2);
  } else if (options.errorToOutput) {
    dup2(1, 2);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

// posix_spawn runs no fork handlers, which matters in a test process that
// hosts a managed runtime; only a child that must end with its parent needs
// a fork of its own.
pid_t Spawn(const ChildOptions& options, int input, int output, char** argv, char** envp) {
  if (options.endWithParent) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) BecomeChild(options, parent, input, output, argv, envp);
    return pid;
  }
  // The actions run in the child in the order added, so the folder precedes the files and output
  // precedes error. A failed action fails posix_spawn, and Start returns false.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  }
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  } else if (!options.inputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, options.inputFile.c_str(), O_RDONLY, 0);
  }
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, 1);
  } else if (!options.outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(), OutputFlags(options),
                                     0600);
  }
  if (!options.errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else if (options.errorToOutput) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  Start(argv, options);
}

ChildProcess::~ChildProcess() {
  CloseInput();
  End();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (pid_ > 0 || argv.empty()) return false;
  std::vector<std::string> envStore = Environment(options);
  std::vector<std::string> argStore = argv;
  argStore[0] = ProgramPath(argv[0]);
  std::vector<char*> envp = Pointers(envStore), args = Pointers(argStore);

  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // input open and never see it end; the copies made by dup2 stay open.
  if (options.inputPipe && pipe2(in, O_CLOEXEC) != 0) return false;
  if (options.outputPipe && pipe2(out, O_CLOEXEC) != 0) {
    if (in[0] >= 0) {
      close(in[0]);
      close(in[1]);
    }
    return false;
  }
  const pid_t pid = Spawn(options, in[0], out[1], args.data(), envp.data());
  // The child has its copies. With out[1] left open here, ReadAll would never reach the end.
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  input_ = in[1];
  output_ = out[0];
  termSignal_ = 0;
  pending_.clear();
  if (pid < 0) {
    CloseInput();
    CloseOutput();
    return false;
  }
  pid_ = pid;
  return true;
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (input_ < 0) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(input_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void ChildProcess::CloseOutput() {
  if (output_ >= 0) close(output_);
  output_ = -1;
}

// Whole lines in pending_ are served first: after reading "a\nb" the call returns a, and b waits
// for its newline. On a timeout or at the end the unfinished part stays in pending_, where ReadAll
// finds it. A negative timeout waits without limit; any other is counted afresh for each wait for
// bytes.
bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
  for (;;) {
    const size_t eol = pending_.find('\n');
    if (eol != std::string::npos) {
      line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      return true;
    }
    if (output_ < 0) return false;
    if (timeoutMs >= 0) {
      pollfd p{output_, POLLIN, 0};
      const int ready = poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
    char chunk[4096];
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

std::string ChildProcess::ReadAll() {
  std::string all = std::move(pending_);
  pending_.clear();
  if (output_ < 0) return all;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(chunk, static_cast<size_t>(n));
  }
  return all;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

// Forgetting the pid keeps later signals from reaching an unrelated process given the same number.
void ChildProcess::Reaped(int status) {
  pid_ = -1;
  termSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  CloseOutput();
}

// Closing the input first lets a child that reads to the end of it finish. The answer is -1
// without a child and for one ended by a signal, which termSignal_ then holds.
int ChildProcess::Wait() {
  CloseInput();
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Reaped(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::WaitOrKill(int limitMs) {
  CloseInput();
  if (pid_ <= 0) return -1;
  // Checks about every 10 ms: a limit of 25 gives three checks, at 0, 10 and 20, and a limit of 0
  // kills at once.
  for (int waited = 0; waited < limitMs; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      Reaped(status);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  Wait();
  return -1;
}

void ChildProcess::End() {
  if (pid_ > 0) {
    // The child gets about three seconds, 300 checks 10 ms apart, to end by itself before SIGKILL,
    // which it cannot ignore.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300 && pid_ > 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        Reaped(status);
      } else {
        usleep(10000);
      }
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  CloseOutput();
}

int RunProgram(const std::vector<std::string>& argv, const ChildOptions& options) {
  ChildProcess child;
  if (!child.Start(argv, options)) return -1;
  return child.Wait();
}

std::vector<std::string> ChildResult::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ChildResult RunCollecting(const std::vector<std::string>& argv, ChildOptions options) {
  options.outputPipe = true;
  ChildResult result;
  ChildProcess child;
  if (!child.Start(argv, options)) return result;
  // Reading comes before waiting: a child blocked on a full pipe would never end, and Wait closes
  // the output with whatever is unread.
  result.out = child.ReadAll();
  result.exitCode = child.Wait();
  return result;
}

}  // namespace velnor_test
