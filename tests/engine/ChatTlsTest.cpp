// Chat over TLS, in a program of its own: the runtime reads its certificate
// store's place (under $HOME) once per process, so the test sets it up before
// the runtime starts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "EngineHarness.h"
#include "IrcWorld.h"

using enginetest::EngineHarness;
using enginetest::IrcWorld;
using enginetest::U8;

namespace {
const std::string kToken = "oauth:t0ken-n3ver-logged";
}  // namespace

namespace {

TEST(ChatTls, RefusesAnUntrustedServerAndConnectsOnceItIsTrusted) {
  ASSERT_EQ(std::system("command -v cert-sync >/dev/null && command -v openssl >/dev/null"), 0)
      << "needs cert-sync (ca-certificates-mono) and openssl: run scripts/install-deps.sh";
  IrcWorld irc(kToken, true);
  ASSERT_TRUE(irc.Ready());
  ASSERT_NE(irc.TlsPort(), 0);
  // The runtime's certificate store is the user's: in the harness's private
  // user folders.
  setenv("VELNOR_TEST_CHAT_TOKEN", kToken.c_str(), 1);
  EngineHarness engine(
      "[chat]\nenabled = 1\nserver = localhost\ntls = 1\nport = " + std::to_string(irc.TlsPort()) +
      "\nnick = cantorel\nchannel = #music\npasswordEnv = VELNOR_TEST_CHAT_TOKEN\n"
      "reconnectMinSeconds = 1\nreconnectMaxSeconds = 1\n[requests]\nfile =\n");
  const std::u16string id = engine.Id(engine.NewWindow());
  ASSERT_EQ(engine.Command(u"init:" + id), 0);
  ASSERT_EQ(engine.Command(u"start:" + id), 0);
  ASSERT_TRUE(engine.PumpUntil([&] {
    return engine.HasWarning(
        u"(TLS handshake failed: the server's certificate does not come from an authority Mono "
        u"trusts (on Debian: ca-certificates-mono)); connecting again in 1 s");
  }));
  EXPECT_FALSE(engine.HasLog(u"chat: connected"));

  ASSERT_EQ(std::system(("cert-sync --user '" + irc.TlsAuthority() + "' >/dev/null 2>&1").c_str()),
            0);
  // The TLS port without TLS: the server's answer is a TLS alert.
  engine.WriteSettings(
      "[chat]\nenabled = 1\nserver = localhost\ntls = 0\nport = " + std::to_string(irc.TlsPort()) +
      "\nnick = cantorel\nchannel = #music\npasswordEnv = VELNOR_TEST_CHAT_TOKEN\n"
      "reconnectMinSeconds = 1\nreconnectMaxSeconds = 1\n[requests]\nfile =\n");
  ASSERT_EQ(engine.Command(u"ShowForm:" + id), 0);
  EXPECT_TRUE(engine.PumpUntil([&] {
    return engine.HasWarning(
        u"without TLS (the server answered in TLS: set tls = 1); connecting again in 1 s");
  })) << U8(engine.Warnings().empty() ? u"" : engine.Warnings().back());
  engine.WriteSettings(
      "[chat]\nenabled = 1\nserver = localhost\ntls = 1\nport = " + std::to_string(irc.TlsPort()) +
      "\nnick = cantorel\nchannel = #music\npasswordEnv = VELNOR_TEST_CHAT_TOKEN\n"
      "reconnectMinSeconds = 1\nreconnectMaxSeconds = 1\n[requests]\nfile =\n");
  ASSERT_EQ(engine.Command(u"ShowForm:" + id), 0);
  ASSERT_TRUE(engine.PumpUntil([&] { return engine.HasLog(u"chat: joined #music"); }));
  ASSERT_TRUE(irc.Join("viewer"));
  irc.Say("viewer", "!sr 晴天");
  EXPECT_TRUE(engine.PumpUntil([&] { return U8(engine.Record()) == "#1#\r\n1. 晴天 - viewer"; }));
  for (const auto& m : engine.Messages()) EXPECT_EQ(U8(m.text).find("t0ken"), std::string::npos);
}

}  // namespace
