// Starting programs as the shell's "open" does.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "platform/Shell.h"
#include "velnor_test/Wait.h"

using namespace win;
using platform_test::ReadFile;
using platform_test::WriteFile;

namespace {

class Shell : public platform_test::PrivateRuntimeDir {
 protected:
  // The child writes its record and "end" last; wait for that.
  std::string AwaitRecord(const std::string& path) {
    // Filled by each poll and returned even if "end" never comes, so a failing comparison shows
    // how far the child got.
    std::string text;
    velnor_test::WaitUntil(
        [&] {
          text = ReadFile(path);
          return text.ends_with("end\n");
        },
        std::chrono::seconds(30));
    return text;
  }
};

TEST_F(Shell, FailuresFollowTheWindowsRule) {
  // Executable, but neither a script with a "#!" line nor a binary, hence 11. The next file is the
  // reverse: a proper script without the execute bit, hence 5.
  WriteFile(dir_ + "/plain.txt", "just text\n", 0755);
  WriteFile(dir_ + "/noexec.sh", "#!/bin/sh\n", 0644);
  // Results up to 32 are failures. A missing last component gives 2, while a missing directory, or
  // a file used as one, gives 3.
  struct Case {
    std::string file;
    intptr_t result;
    DWORD error;
  } cases[] = {
      {dir_ + "/missing.exe", 2, ERROR_FILE_NOT_FOUND},
      {dir_ + "\\missing\\Tolvane.exe", 3, ERROR_PATH_NOT_FOUND},
      {dir_ + "/plain.txt/Tolvane.exe", 3, ERROR_PATH_NOT_FOUND},
      {dir_ + "/plain.txt", 11, ERROR_BAD_FORMAT},
      {dir_ + "/noexec.sh", 5, ERROR_ACCESS_DENIED},
      {dir_, 5, ERROR_ACCESS_DENIED},
  };
  for (auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(ShellExecuteA(0, "open", c.file.c_str(), "7 1", nullptr, SW_SHOW), c.result)
        << c.file;
    EXPECT_EQ(GetLastError(), c.error) << c.file;
  }
  EXPECT_LE(ShellExecuteA(0, "print", (dir_ + "/plain.txt").c_str(), "", nullptr, SW_SHOW), 32);
}

TEST_F(Shell, AScriptGetsItsParametersSplitAtBlanks) {
  std::string out = dir_ + "/args.txt";
  // The script writes to a .tmp file and renames it when complete, so AwaitRecord sees either
  // nothing or the whole text.
  WriteFile(dir_ + "/record.sh",
            "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + out + ".tmp\n" +
                "echo end >> " + out + ".tmp\nmv " + out + ".tmp " + out + "\n",
            0755);
  // A path relative to the current directory, with backslashes.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The current directory belongs to the whole process, so it is put back right after the call,
  // before any check of the result.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The two blanks after 7 must not produce an empty argument.
  intptr_t result = ShellExecuteA(0, "open", ".\\record.sh", "7  12345 x", nullptr, SW_SHOW);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_GT(result, 32);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(AwaitRecord(out), "[7]\n[12345]\n[x]\nend\n");
}

TEST_F(Shell, AProgramRunsDetachedWithOnlyTheStandardDescriptors) {
  std::string out = dir_ + "/record.txt";
  int leaked = dup(2);  // not close-on-exec: must not reach the child
  // A number below 3 would be one of the standard descriptors, which the child is meant to have,
  // and would prove nothing.
  ASSERT_GE(leaked, 3);
  // The id comes from GetCurrentProcessId and is compared with getpid below, so the two must
  // agree.
  std::string parameters = "record " + out + " 7 " + std::to_string(GetCurrentProcessId());
  intptr_t result =
      ShellExecuteA(0, nullptr, VELNOR_TEST_PEER, parameters.c_str(), nullptr, SW_SHOW);
  // Closed only after the start, because the descriptor has to be open while the child is made.
  close(leaked);
  EXPECT_GT(result, 32);
  std::string record = AwaitRecord(out);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The peer leaves out the descriptors it opened for its own listing and output, so just 0, 1 and
  // 2 remain. With no directory given, the child's is the same as this process's.
  EXPECT_EQ(record, "arg 7\narg " + std::to_string(getpid()) +
                        "\nfd 0\nfd 1\nfd 2\nsession-leader 1\ncwd " + cwd + "\nend\n");
}

TEST_F(Shell, ADotNetExecutableRunsUnderMono) {
  // A stand-in "mono" first on PATH records what it was asked to run.
  std::string bin = dir_ + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  std::string out = dir_ + "/mono.txt";
  WriteFile(bin + "/mono",
            "#!/bin/sh\necho \"$@\" > " + out + ".tmp\necho end >> " + out + ".tmp\nmv " + out +
                ".tmp " + out + "\n",
            0755);
  // The explicit length 4 keeps the zero byte, at which a plain literal would end after three.
  // Mode 0644 has no execute bit, yet the start must succeed, because mono is what gets executed.
  WriteFile(dir_ + "/Tolvane.exe", std::string("MZ\x90\0", 4) + "rest of a PE file", 0644);
  // Copied into a string, since setenv may invalidate the pointer getenv returned.
  std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  intptr_t result =
      ShellExecuteA(0, "open", (dir_ + "/Tolvane.exe").c_str(), "7 42", nullptr, SW_SHOW);
  setenv("PATH", savedPath.c_str(), 1);
  EXPECT_GT(result, 32);
  EXPECT_EQ(AwaitRecord(out), dir_ + "/Tolvane.exe 7 42\nend\n");
}

}  // namespace
