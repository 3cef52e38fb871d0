// velnor-host with the real engine while another process of the user
// shortens, empties and extends the shared record's file in place: no
// access to it may fault (a fault in a mapped view would end the host, and
// inside OBS Studio OBS itself). The overlay keeps drawing and the engine's
// next write gives the record back whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "HostProcess.h"
#include "RecordText.h"
#include "platform/Utf.h"

using enginetest::HostProcess;
using enginetest::OrangePixels;
using enginetest::WaitUntil;

namespace {

std::string RecordPath() {
  return std::string(std::getenv("VELNOR_RUNTIME_DIR")) + "/ForCantorelCSWrite.shm";
}

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Whether the child is still there (not ended, not reaped either).
bool Running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// One round of what a careless writer of the same user does to the file.
void Tamper(const std::string& path, int round) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // A plain rewrite (fopen(path, "wb"): truncated, then a few bytes), a
  // shortened, an emptied and an extended file, in turn.
  const char16_t text[] = u"#1#\r\nx";
  int result = 0;
  switch (round % 4) {
    case 0:
      result = ::ftruncate(fd, 0) == 0 && ::write(fd, text, sizeof text - 2) > 0;
      break;
    case 1:
      result = ::ftruncate(fd, 100);
      break;
    case 2:
      result = ::ftruncate(fd, 0);
      break;
    default:
      result = ::ftruncate(fd, 8192);
      break;
  }
  (void)result;  // a round that fails is just one tampering less
  ::close(fd);
}

TEST(ShrunkRecord, TheHostOutlivesAWriterThatResizesTheRecord) {
  HostProcess host;
  host.WriteSettings("[requests]\nfile = " + host.Files().Requests() + "\nperViewer = 0\n");
  host.WriteRequests("v0: song 0\n");
  ASSERT_TRUE(host.StartRun()) << host.Output();
  const std::string path = RecordPath();
  ASSERT_TRUE(WaitUntil([] { return !enginetest::ReadRecordText().empty(); })) << host.LogText();

  // The writer tampers without a pause while requests keep the engine
  // writing and the host polls every frame.
  std::atomic<bool> done{false};
  std::atomic<long> rounds{0};
  std::thread tamperer([&] {
    while (!done) Tamper(path, static_cast<int>(rounds++));
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int requests = 0;
  while (std::chrono::steady_clock::now() < until) {
    ++requests;
    host.WriteRequests("v" + std::to_string(requests) + ": song " + std::to_string(requests) + "\n",
                       true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  tamperer.join();
  ASSERT_GT(rounds.load(), 100);
  std::printf("%ld tamperings, %d requests in 4 s\n", rounds.load(), requests);
  ASSERT_TRUE(Running(host.Pid())) << "the host ended\n" << host.Output() << host.LogText();

  // The next write gives the record its size and the whole list back.
  ++requests;
  host.WriteRequests("v" + std::to_string(requests) + ": last song\n", true);
  const std::string header = "#" + std::to_string(requests + 1) + "#";
  EXPECT_TRUE(WaitUntil([&] {
    return platform::Utf16ToUtf8(enginetest::ReadRecordText()).rfind(header, 0) == 0;
  })) << platform::Utf16ToUtf8(enginetest::ReadRecordText());
  EXPECT_EQ(FileSize(path), 2048);
  long orange = 0;
  EXPECT_TRUE(WaitUntil([&] { return (orange = OrangePixels(host.Snapshot("after"))) > 500; }))
      << orange << " orange pixels";
  EXPECT_EQ(host.Quit(), 0) << host.Output();
}

}  // namespace
