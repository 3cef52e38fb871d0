// Helper programs run by the tests: arguments, environment, folder and the
// standard streams chosen per child; ended and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velnor_test {

struct ChildOptions {
  // The child's current directory; empty: the caller's.
  std::string directory;
  // Changes to the caller's environment: a value sets the variable, nullopt
  // removes it.
  std::map<std::string, std::optional<std::string>> env;
  // Standard input from a pipe (WriteLine, CloseInput), else from the file
  // when one is named, else the caller's.
  bool inputPipe = false;
  std::string inputFile;
  // Standard output to a pipe (ReadLine, ReadAll), else into the file
  // (created or truncated, mode 0600) when one is named, else the caller's.
  bool outputPipe = false;
  std::string outputFile;
  // The output file is added to, not truncated: one file for the children
  // of a test one after the other.
  bool appendOutput = false;
  // Standard error into the file when one is named, else where standard
  // output goes when errorToOutput, else the caller's.
  std::string errorFile;
  bool errorToOutput = false;
  // The child is sent SIGTERM should the test process die without ending it.
  bool endWithParent = false;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts at once; Started() tells whether it did.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  // Closes its input, then ends it as End() does.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is the program's path, or a name without a slash looked up in
  // the caller's PATH. False when it could not be started.
  bool Start(const std::vector<std::string>& argv, const ChildOptions& options = {});
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The line and a "\n" to its input; false when it no longer reads.
  bool WriteLine(const std::string& line);
  void CloseInput();
  // The next line of its output without the "\n"; false at the end of its
  // output, or when no line came within timeoutMs (negative: no limit).
  bool ReadLine(std::string& line, int timeoutMs = -1);
  // The rest of its output, up to its end.
  std::string ReadAll();

  // Sends the signal while it runs.
  void Signal(int signal);
  // Closes its input, waits for it to end and reaps it: its exit code, or -1
  // when a signal ended it or it never started (TermSignal() then tells the
  // signal).
  int Wait();
  int TermSignal() const { return termSignal_; }
  // The same within about limitMs; a child still there then is killed
  // (SIGKILL) and reaped, and the answer is -1.
  int WaitOrKill(int limitMs);
  // SIGTERM, then SIGKILL when it is still there after about 3 s; reaped.
  void End();

 private:
  void Reaped(int status);
  void CloseOutput();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int termSignal_ = 0;
  std::string pending_;
};

// Runs the program to its end: its exit code (-1 as in Wait()).
int RunProgram(const std::vector<std::string>& argv, const ChildOptions& options = {});

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::vector<std::string> Lines() const;
};

// Runs the program to its end and collects its standard output.
ChildResult RunCollecting(const std::vector<std::string>& argv, ChildOptions options = {});

}  // namespace velnor_test
