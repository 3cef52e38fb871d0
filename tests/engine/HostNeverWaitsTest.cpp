// velnor-host with the real engine never waits on a peer or a file on its
// own thread: "quit" ends promptly while the chat server has stopped
// reading, and a request file that is a named pipe neither stops the scene
// nor the control lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "HostProcess.h"
#include "SilentServer.h"
#include "velnor_test/Wait.h"

using enginetest::HostProcess;
using enginetest::SilentServer;
using enginetest::WaitUntil;

namespace {

class QuitWhileTheServerStopsReading : public ::testing::TestWithParam<size_t> {};

TEST_P(QuitWhileTheServerStopsReading, QuitEndsPromptly) {
  SilentServer server(GetParam());
  HostProcess host;
  host.WriteSettings(
      "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(server.Port()) +
      "\nnick = bot\nchannel = #m\n[requests]\nfile =\n");
  // The chat's deadline far beyond what leaving takes, even on a busy machine
  // under the sanitizers (under 2 s): a quit that waited on the server
  // would take minutes, not seconds.
  ASSERT_TRUE(host.StartRun({"VELNOR_CHAT_TIMEOUT_MS=600000"}));
  ASSERT_TRUE(WaitUntil([&] { return server.Flooded(); })) << host.LogText();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Quit(), 0) << host.Output();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(25));
  EXPECT_TRUE(std::filesystem::exists(host.Files().Scene()));  // the scene was saved
}

// 512 KiB: the answers to the PINGs cannot all leave, the engine's writer is
// stuck in a write when "quit" comes. Endless: the answers pile up for as long
// as the PINGs come.
INSTANTIATE_TEST_SUITE_P(HostNeverWaits, QuitWhileTheServerStopsReading,
                         ::testing::Values(size_t{512} << 10, SilentServer::kEndless));

TEST(HostNeverWaits, ARequestFileThatIsANamedPipeIsRefused) {
  HostProcess host;
  const std::string path = host.Files().Requests();
  std::filesystem::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  host.WriteSettings("[requests]\nfile = " + path + "\n");
  ASSERT_TRUE(host.StartRun());
  const std::string png = host.Files().folder + "/shot.png";
  host.Control("snapshot " + png);
  ASSERT_TRUE(host.WaitForOutput("ok snapshot " + png)) << host.Output();
  const std::string warning = "Cantorel: the request file " + path +
                              " is not a regular file (a named pipe); it is not read";
  ASSERT_TRUE(WaitUntil([&] { return host.LogText().find(warning) != std::string::npos; }))
      << host.LogText();

  // Once it is a plain file it is followed.
  std::filesystem::remove(path);
  host.WriteRequests("Alice: Yesterday\n");
  EXPECT_TRUE(WaitUntil([&] {
    return host.LogText().find("Cantorel: request taken: #1 \"Yesterday\" from Alice") !=
           std::string::npos;
  })) << host.LogText();
  EXPECT_EQ(host.Quit(), 0);
}

}  // namespace
