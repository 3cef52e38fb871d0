// Named mutexes between processes: one holder at a time, the holder's end
// (even kill -9) frees it for a waiter, and refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "platform/Utf.h"

using namespace win;
using platform_test::Peer;

namespace {

// Lets a separate peer process and this one compete for the same named mutex, then tries names and
// handles that must be refused. The peer prints "held", and reading that line first fixes the
// order in which the two sides take the mutex.
class NamedMutexTest : public platform_test::PrivateRuntimeDir {};

TEST_F(NamedMutexTest, OneHolderAtATimeAndAKilledHolderLetsGo) {
  Peer holder({"mutex", "CantorelEngine"});
  ASSERT_EQ(holder.ReadLine(), "held");
  HANDLE m = CreateMutexW(nullptr, 0, u"CantorelEngine");
  // Opening a mutex held elsewhere succeeds; only the last error tells that it existed, and
  // ownership has to be waited for.
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
  // The waits above timed out, so this process owns nothing it could release.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  holder.Kill();
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
  // A repeated wait by the holder succeeds but does not add up: the single release below is enough
  // for the next peer.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // held already
  struct stat st {};
  ASSERT_EQ(lstat((dir_ + "/CantorelEngine.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Released, and once more closed: another holder gets it each time.
  ASSERT_TRUE(ReleaseMutex(m));
  {
    Peer next({"mutex", "CantorelEngine"});
    EXPECT_EQ(next.ReadLine(), "held");
  }
  // The peer's scope has ended, so the mutex is free again; closing the handle then gives it up
  // without a release.
  ASSERT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(CloseHandle(m));
  Peer last({"mutex", "CantorelEngine"});
  EXPECT_EQ(last.ReadLine(), "held");
}

// The lock file goes with its last user, and a handle opened before it went
// still excludes every other: it moves on to the path's new file.
TEST_F(NamedMutexTest, TheLockFileGoesWithItsLastUserAndExclusionHolds) {
  const std::string file = dir_ + "/Lead.lock";
  HANDLE early = CreateMutexW(nullptr, 0, u"Lead");
  HANDLE holder = CreateMutexW(nullptr, 1, u"Lead");
  ASSERT_NE(early, nullptr);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(WaitForSingleObject(early, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(CloseHandle(holder));  // held: its lock file goes with it
  EXPECT_FALSE(std::filesystem::exists(file));

  HANDLE late = CreateMutexW(nullptr, 1, u"Lead");  // a new file, taken
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(early, 0), WAIT_TIMEOUT);  // the new file's lock is held
  ASSERT_TRUE(ReleaseMutex(late));
  EXPECT_EQ(WaitForSingleObject(early, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(late, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(CloseHandle(late));  // not held, and another handle holds: the file stays
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE(CloseHandle(early));
  EXPECT_FALSE(std::filesystem::exists(file));

  // Another process's last handle takes its file with it too.
  Peer other({"mutex", "Lead"});
  ASSERT_EQ(other.ReadLine(), "held");
  EXPECT_EQ(GetMutexOwnerProcessId(u"Lead"), static_cast<DWORD>(other.Pid()));
  other.CloseInput();
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(NamedMutexTest, TheOwnerIsTheProcessThatHoldsIt) {
  EXPECT_EQ(GetMutexOwnerProcessId(u"CantorelEngine"), 0u);  // no such lock file
  Peer holder({"mutex", "CantorelEngine"});
  ASSERT_EQ(holder.ReadLine(), "held");
  HANDLE waiting = CreateMutexW(nullptr, 0, u"CantorelEngine");
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(WaitForSingleObject(waiting, 0), WAIT_TIMEOUT);
  EXPECT_EQ(GetMutexOwnerProcessId(u"CantorelEngine"), static_cast<DWORD>(holder.Pid()));
  holder.Kill();
  holder.Wait();
  EXPECT_EQ(GetMutexOwnerProcessId(u"CantorelEngine"), 0u);  // a file nobody holds
  ASSERT_EQ(WaitForSingleObject(waiting, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(GetMutexOwnerProcessId(u"CantorelEngine"), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetMutexOwnerProcessId(nullptr), 0u);
  EXPECT_EQ(GetMutexOwnerProcessId(u"a/b"), 0u);
  ASSERT_TRUE(CloseHandle(waiting));
}

TEST_F(NamedMutexTest, WhatIsNoMutexIsRefused) {
  std::filesystem::create_symlink(dir_ + "/elsewhere", dir_ + "/Linked.lock");
  std::filesystem::create_directory(dir_ + "/Folder.lock");
  ASSERT_EQ(mkfifo((dir_ + "/Fifo.lock").c_str(), 0600), 0);
  const struct {
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {u"Linked", ERROR_ACCESS_DENIED},   {u"Folder", ERROR_ACCESS_DENIED},
      {u"Fifo", ERROR_ACCESS_DENIED},     {u"", ERROR_INVALID_PARAMETER},
      {u"a/b", ERROR_INVALID_PARAMETER},  {u"..", ERROR_INVALID_PARAMETER},
      {nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateMutexW(nullptr, 0, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere"));
  // A refusal after opening closes what it opened.
  EXPECT_EQ(platform_test::OpenFilesIn(dir_), std::vector<std::string>());
  int notAMutex = 0;
  EXPECT_EQ(WaitForSingleObject(&notAMutex, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace

namespace {

// The same lock by a file's path (the engine's lock beside its saved list):
// the path's file is the mutex, whatever the runtime directory is.
TEST_F(NamedMutexTest, AMutexByPathIsTheLockFileAtThatPath) {
  const std::string path = dir_ + "/state/CantorelEngine.lock";
  std::filesystem::create_directory(dir_ + "/state");
  HANDLE a = CreateFileMutexW(0, platform::Utf8ToUtf16(path).c_str());
  HANDLE b = CreateFileMutexW(0, platform::Utf8ToUtf16(path).c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);  // flock: one holder per open file
  ASSERT_TRUE(CloseHandle(a));
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(CloseHandle(b));
  EXPECT_FALSE(std::filesystem::exists(path));  // its last user took it along

  std::filesystem::create_symlink(path, dir_ + "/state/Linked.lock");
  const struct {
    const char16_t* path;
    DWORD error;
  } refused[] = {{nullptr, ERROR_INVALID_PARAMETER},
                 {u"", ERROR_INVALID_PARAMETER},
                 {u"relative/CantorelEngine.lock", ERROR_INVALID_PARAMETER},
                 {u"/no/such/folder/CantorelEngine.lock", ERROR_PATH_NOT_FOUND}};
  for (const auto& c : refused) {
    EXPECT_EQ(CreateFileMutexW(0, c.path), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(CreateFileMutexW(0, platform::Utf8ToUtf16(dir_ + "/state/Linked.lock").c_str()),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
