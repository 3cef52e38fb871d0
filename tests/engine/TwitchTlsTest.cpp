// The Twitch preset over TLS, against the loopback Twitch server's TLS
// listener, in a program of its own: the runtime reads its certificate
// store's place (under $HOME) once per process, so the test trusts the test
// authority in the harness's private user folders before the first
// connection that is to succeed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "EngineHarness.h"
#include "TwitchWorld.h"

using enginetest::DefaultSet;
using enginetest::EngineHarness;
using enginetest::TwitchWorld;
using enginetest::U8;

namespace {

const std::string kToken = "tw1tch-tls-t0ken";

std::string Settings(int port) {
  // The preset as a streamer writes it, pointed at the loopback server by
  // name (the certificate is for "localhost").
  return "[chat]\nenabled = 1\nplatform = twitch\nserver = localhost\nport = " +
         std::to_string(port) +
         "\ntls = 1\nnick = SongBot\nchannel = #Music\npasswordEnv = VELNOR_TEST_TWITCH_TOKEN\n"
         "reconnectMinSeconds = 1\nreconnectMaxSeconds = 1\n[requests]\nfile =\n";
}

TEST(TwitchTls, ThePresetLogsInJoinsAndAnswersOverTls) {
  ASSERT_EQ(std::system("command -v cert-sync >/dev/null && command -v openssl >/dev/null"), 0)
      << "needs cert-sync (ca-certificates-mono) and openssl: run scripts/install-deps.sh";
  TwitchWorld twitch(kToken, false, true);
  ASSERT_TRUE(twitch.Ready()) << "the Twitch test world did not start (python3, openssl)";
  ASSERT_NE(twitch.TlsPort(), 0);
  setenv("VELNOR_TEST_TWITCH_TOKEN", ("oauth:" + kToken).c_str(), 1);
  EngineHarness engine(Settings(twitch.TlsPort()));
  const std::u16string id = engine.Id(engine.NewWindow());
  ASSERT_EQ(engine.Command(u"init:" + id), 0);
  ASSERT_EQ(engine.Command(DefaultSet(id)), 0);
  ASSERT_EQ(engine.Command(u"start:" + id), 0);

  // The certificate is checked: an authority nobody trusts is refused.
  ASSERT_TRUE(engine.PumpUntil([&] {
    return engine.HasWarning(
        u"(TLS handshake failed: the server's certificate does not come from an authority Mono "
        u"trusts (on Debian: ca-certificates-mono)); connecting again in 1 s");
  })) << engine.LogText();
  EXPECT_FALSE(twitch.Events("tls-refused").empty()) << twitch.LogText();
  EXPECT_TRUE(twitch.Events("in").empty()) << "nothing sent before the server is trusted";

  ASSERT_EQ(
      std::system(("cert-sync --user '" + twitch.TlsAuthority() + "' >/dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(engine.PumpUntil([&] { return engine.HasLog(u"chat: joined #music"); }))
      << engine.LogText() << twitch.LogText();
  EXPECT_FALSE(twitch.Events("tls").empty());
  const auto in = twitch.Events("in");
  for (const std::string& line :
       std::vector<std::string>{"CAP REQ :twitch.tv/tags twitch.tv/commands",
                                "PASS oauth:" + kToken, "NICK songbot", "JOIN #music"})
    EXPECT_NE(std::find(in.begin(), in.end(), line), in.end()) << line << "\n" << twitch.LogText();

  twitch.Say("xiaoming", "小明", "1001", "subscriber/3", "!sr 晴天");
  EXPECT_TRUE(engine.PumpUntil([&] { return U8(engine.Record()) == "#1#\r\n1. 晴天 - 小明"; }))
      << U8(engine.Record());
  EXPECT_TRUE(engine.PumpUntil([&] {
    const auto relayed = twitch.Events("relayed");
    return std::find(relayed.begin(), relayed.end(), "@小明 added \"晴天\" at #1") != relayed.end();
  })) << twitch.LogText();
  for (const auto& m : engine.Messages()) EXPECT_EQ(U8(m.text).find(kToken), std::string::npos);
}

}  // namespace
