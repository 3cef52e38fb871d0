// The engine's settings form in velnor-host on a private X display, driven
// from the keyboard as a user would: "configure" opens it, Save writes the
// file and the engine follows it at once, Cancel leaves the file alone, a
// wrong value keeps the form open with the reason, a stop signal closes it
// unsaved and the host ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "HostProcess.h"
#include "IrcWorld.h"
#include "velnor_test/ClosedPort.h"
#include "velnor_test/PrivateDisplay.h"

using enginetest::HostProcess;
using enginetest::IrcWorld;
using enginetest::ReadFileText;
using velnor_test::PrivateDisplay;

namespace {

const char* kTitle = "Song-request settings";

class SettingsForm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.Ok()) << display_.Error(); }

  // velnor-host with the form on the private display; the scene's source is
  // started, so the engine follows the request file.
  void Start(const std::string& settings, mode_t mode = 0644) {
    host_.WriteSettings(settings);
    chmod(host_.Files().Settings().c_str(), mode);
    host_.WriteRequests("viewer: one\n");
    ASSERT_TRUE(host_.StartRun({"DISPLAY=" + display_.Name()}));
    ASSERT_TRUE(host_.WaitForOutput("request taken: #1")) << host_.Output();
  }

  // "configure" and the form's window.
  std::string Open() {
    host_.Control("configure 0");
    const std::string window = display_.WaitForWindow(kTitle);
    EXPECT_FALSE(window.empty()) << "no settings form\n" << host_.Output();
    return window;
  }

  std::string Settings() const { return ReadFileText(host_.Files().Settings()); }

  PrivateDisplay display_;
  HostProcess host_;
};

std::string RequestsAt(const HostProcess& host, const char* lineBreak = "\n") {
  return "file = " + host.Files().Requests() + lineBreak;
}

TEST_F(SettingsForm, SaveRewritesOnlyWhatChangedAndTheEngineFollowsAtOnce) {
  // The user's own file: CRLF line breaks, comments, a commented-out
  // default, a password (so the saved file must be private), and a key the
  // engine does not know.
  const std::string before = "; my stream\r\n[chat]\r\npassword = s3cret\r\n\r\n[requests]\r\n" +
                             RequestsAt(host_, "\r\n") +
                             "; maxLength = 50\r\nperViewer = 1\r\n\r\n[overlay]\r\n"
                             "colour = #FF0000\r\n";
  Start(before);
  host_.WriteRequests("viewer: two\n", /*append=*/true);
  ASSERT_TRUE(host_.WaitForOutput("request refused (limit of 1 per viewer): \"two\""));

  const std::string window = Open();
  ASSERT_FALSE(window.empty());
  // While the form is open the host's thread still serves the engine's
  // messages: a request that comes in now is logged now.
  host_.WriteRequests("other: three\n", /*append=*/true);
  EXPECT_TRUE(host_.WaitForOutput("request taken: #2 \"three\" from other")) << host_.Output();

  // The requests tab, its sixth field: perViewer.
  ASSERT_TRUE(display_.Keys(window, {"ctrl+Next", "Tab", "Tab", "Tab", "Tab", "Tab", "ctrl+a"}));
  ASSERT_TRUE(display_.Type(window, "3"));
  ASSERT_TRUE(display_.Keys(window, {"Return"}));
  ASSERT_TRUE(host_.WaitForOutput("ok configure 0 ")) << host_.Output();
  EXPECT_NE(host_.Output().find("ok configure 0 accepted"), std::string::npos) << host_.Output();
  EXPECT_TRUE(display_.WaitForNoWindow(kTitle));

  EXPECT_EQ(Settings(), "; my stream\r\n[chat]\r\npassword = s3cret\r\n\r\n[requests]\r\n" +
                            RequestsAt(host_, "\r\n") +
                            "; maxLength = 50\r\nperViewer = 3\r\n\r\n[overlay]\r\n"
                            "; colour = #FF0000\r\n");
  struct stat st {};
  ASSERT_EQ(stat(host_.Files().Settings().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(host_.LogText().find("settings saved to " + host_.Files().Settings()),
            std::string::npos);

  // The new limit holds for the next request at once.
  host_.WriteRequests("viewer: four\n", /*append=*/true);
  EXPECT_TRUE(host_.WaitForOutput("request taken: #3 \"four\" from viewer")) << host_.Output();
  EXPECT_EQ(host_.Quit(), 0);
}

TEST_F(SettingsForm, CancelLeavesTheFileAsItWas) {
  const std::string before = "[requests]\n" + RequestsAt(host_) + "# mine\nmaxLength = 20\n";
  Start(before, 0640);
  const std::string window = Open();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(display_.Keys(window, {"Tab", "ctrl+a"}));
  ASSERT_TRUE(display_.Type(window, "irc.example.net"));
  ASSERT_TRUE(display_.Keys(window, {"Escape"}));
  ASSERT_TRUE(host_.WaitForOutput("ok configure 0 ")) << host_.Output();
  EXPECT_NE(host_.Output().find("ok configure 0 refused"), std::string::npos) << host_.Output();
  EXPECT_TRUE(display_.WaitForNoWindow(kTitle));
  EXPECT_EQ(Settings(), before);
  struct stat st {};
  ASSERT_EQ(stat(host_.Files().Settings().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(host_.Output().find("message box"), std::string::npos) << host_.Output();
  EXPECT_EQ(host_.Quit(), 0);
}

TEST_F(SettingsForm, AWrongValueKeepsTheFormOpenWithTheReasonUntilItIsMended) {
  // The file has the wrong value already: the form shows it, marked.
  const std::string before = "[requests]\n" + RequestsAt(host_) + "[chat]\nport = 70000\n";
  Start(before);
  const std::string window = Open();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(display_.Keys(window, {"Return"}));
  EXPECT_TRUE(host_.WaitForOutput(
      "settings form: not saved, [chat] port: expected a whole number from 1 to 65535"))
      << host_.Output();
  EXPECT_FALSE(display_.WaitForWindow(kTitle, 2000).empty());
  EXPECT_EQ(host_.Output().find("ok configure 0 "), std::string::npos);
  EXPECT_EQ(Settings(), before);

  // The refused Save put the focus on the wrong field. Mended, it saves the
  // line where it is.
  ASSERT_TRUE(display_.Keys(window, {"ctrl+a"}));
  ASSERT_TRUE(display_.Type(window, "6697"));
  ASSERT_TRUE(display_.Keys(window, {"Return"}));
  ASSERT_TRUE(host_.WaitForOutput("ok configure 0 accepted")) << host_.Output();
  EXPECT_EQ(Settings(), "[requests]\n" + RequestsAt(host_) + "[chat]\nport = 6697\n");
  EXPECT_EQ(host_.Quit(), 0);
}

TEST_F(SettingsForm, AStopSignalClosesTheFormUnsavedAndTheHostEndsAsAlways) {
  const std::string before = "[requests]\n" + RequestsAt(host_) + "# mine\nmaxLength = 20\n";
  Start(before);
  // The default scene is written only as the host ends.
  ASSERT_FALSE(std::filesystem::exists(host_.Files().Scene()));
  const std::string window = Open();
  ASSERT_FALSE(window.empty());
  // An edit that Save would write.
  ASSERT_TRUE(display_.Keys(window, {"Tab", "ctrl+a"}));
  ASSERT_TRUE(display_.Type(window, "irc.example.net"));

  // The limit only guards the test: the form is closed within a few
  // milliseconds of the signal.
  EXPECT_EQ(host_.Stop(SIGTERM, 20000), 0) << host_.Output();
  const std::string output = host_.Output();
  EXPECT_NE(output.find("settings form: closed unsaved, the host is ending"), std::string::npos)
      << output;
  EXPECT_NE(output.find("ok configure 0 refused"), std::string::npos) << output;
  EXPECT_TRUE(display_.WaitForNoWindow(kTitle));
  EXPECT_EQ(Settings(), before);
  const std::string scene = ReadFileText(host_.Files().Scene());
  EXPECT_NE(scene.find("\"sources\""), std::string::npos) << scene;
}

// "Test connection" on the chat tab tries the values in the form (nothing
// is saved) against a real server and says the outcome in the server's
// words, the password never among them.
TEST_F(SettingsForm, TestConnectionTriesTheTypedValuesAndTellsTheServersWords) {
  IrcWorld irc("t3st-pass");
  ASSERT_TRUE(irc.Ready());
  velnor_test::ClosedPort closed;
  ASSERT_NE(closed.Port(), 0);
  Start("[requests]\n" + RequestsAt(host_));
  const auto chat = [&](int port, const std::string& password) {
    return "[requests]\n" + RequestsAt(host_) +
           "[chat]\nserver = 127.0.0.1\nport = " + std::to_string(port) +
           "\nnick = songbot\nchannel = #music\npassword = " + password + "\n";
  };
  const struct {
    std::string settings, said;
  } cases[] = {
      {chat(irc.Port(), "t3st-pass"),
       "settings form: test connection: ✓ Works: connected to 127.0.0.1:" +
           std::to_string(irc.Port()) +
           ", logged in as songbot and joined #music; the server "
           "said: \""},
      {chat(irc.Port(), "wr0ng-pass"),
       "settings form: test connection: ✗ Does not work: the server ended the "
       "connection: \"Access denied: Bad password?\""},
      {chat(closed.Port(), "t3st-pass"),
       "settings form: test connection: ✗ Does not work: connecting to 127.0.0.1:" +
           std::to_string(closed.Port()) + " failed: ConnectionRefused"},
  };
  int opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    host_.WriteSettings(c.settings);
    const std::string window = Open();
    ASSERT_FALSE(window.empty());
    ++opened;
    ASSERT_TRUE(display_.Keys(window, {"alt+t"}));
    ASSERT_TRUE(host_.WaitForOutput(c.said)) << host_.Output();
    // Nothing saved: cancelled, the file is as it was.
    ASSERT_TRUE(display_.Keys(window, {"Escape"}));
    ASSERT_TRUE(display_.WaitForNoWindow(kTitle));
    EXPECT_EQ(Settings(), c.settings);
  }
  const std::string output = host_.Output();
  EXPECT_EQ(output.find("t3st-pass"), std::string::npos) << output;
  EXPECT_EQ(output.find("wr0ng-pass"), std::string::npos) << output;
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(host_.Quit(), 0);
}

// Server, nick and channel filled in, "Connect to the chat" unticked: the
// first Save says so and saves nothing; a second Save keeps the chat off.
TEST_F(SettingsForm, SaveWarnsOnceWhenTheChatIsFilledInButNotSwitchedOn) {
  const std::string before = "[requests]\n" + RequestsAt(host_) +
                             "[chat]\nserver = irc.example.net\nnick = songbot\nchannel = #music\n";
  Start(before);
  const std::string window = Open();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(display_.Keys(window, {"Return"}));
  EXPECT_TRUE(host_.WaitForOutput(
      "settings form: not saved yet, the chat is filled in but not switched on"))
      << host_.Output();
  EXPECT_FALSE(display_.WaitForWindow(kTitle, 2000).empty());
  EXPECT_EQ(host_.Output().find("ok configure 0 "), std::string::npos);
  ASSERT_TRUE(display_.Keys(window, {"Return"}));
  ASSERT_TRUE(host_.WaitForOutput("ok configure 0 accepted")) << host_.Output();
  EXPECT_EQ(Settings(), before);
  EXPECT_EQ(host_.Quit(), 0);
}

// The hotkey is recorded from the key pressed (its name shown), and the
// file keeps the code: the virtual-key code, plus 256 Shift, 512 Ctrl.
TEST_F(SettingsForm, TheHotkeyFieldRecordsTheKeyPressedAndTheFileKeepsItsCode) {
  const std::string before = "[requests]\n" + RequestsAt(host_) + "[overlay]\nhotkey = 0\n";
  Start(before);
  const struct {
    const char* key;
    const char* saved;
  } cases[] = {
      {"ctrl+shift+s", "hotkey = 851\n"}, {"F2", "hotkey = 113\n"}, {"BackSpace", "hotkey = 0\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string window = Open();
    ASSERT_FALSE(window.empty());
    // The overlay tab, its sixth field.
    ASSERT_TRUE(
        display_.Keys(window, {"ctrl+Next", "ctrl+Next", "Tab", "Tab", "Tab", "Tab", "Tab"}));
    ASSERT_TRUE(display_.Keys(window, {c.key, "Return"}));
    ASSERT_TRUE(display_.WaitForNoWindow(kTitle)) << host_.Output();
    EXPECT_NE(Settings().find(std::string("[overlay]\n") + c.saved), std::string::npos)
        << Settings();
  }
  EXPECT_EQ(host_.Quit(), 0);
}

// The swatch opens one window for the colour and its opacity; the colour
// keeps the alpha its text wrote, the opacity lands in its own key, and the
// other colours are left as written.
TEST_F(SettingsForm, TheColourPickerSetsTheColourAndItsOpacityInOneStep) {
  const std::string before = "[requests]\n" + RequestsAt(host_) +
                             "[overlay]\ncolor = 0x80FF9000\nbackgroundColor = -16777216\n";
  Start(before);
  const std::string window = Open();
  ASSERT_FALSE(window.empty());
  // The overlay tab; the text colour's swatch comes after nine fields.
  ASSERT_TRUE(display_.Keys(window, {"ctrl+Next", "ctrl+Next", "Tab", "Tab", "Tab", "Tab", "Tab",
                                     "Tab", "Tab", "Tab", "Tab", "space"}));
  const std::string picker = display_.WaitForWindow("Pick a colour: Text colour");
  ASSERT_FALSE(picker.empty()) << host_.Output();
  ASSERT_TRUE(display_.Keys(picker, {"ctrl+a"}));
  ASSERT_TRUE(display_.Type(picker, "#336699"));
  ASSERT_TRUE(display_.Keys(picker, {"Tab", "ctrl+a"}));
  ASSERT_TRUE(display_.Type(picker, "40"));
  ASSERT_TRUE(display_.Keys(picker, {"Return"}));
  // Once the fields hold the choice, from the swatch to the colour's field,
  // where Return is Save.
  ASSERT_TRUE(
      host_.WaitForOutput("settings form: picked [overlay] color = #80336699, textOpacity = 40"))
      << host_.Output();
  ASSERT_TRUE(display_.Keys(window, {"Tab", "Return"}));
  ASSERT_TRUE(display_.WaitForNoWindow(kTitle)) << host_.Output();
  const std::string saved = Settings();
  EXPECT_NE(saved.find("color = #80336699\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("textOpacity = 40\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("backgroundColor = -16777216\n"), std::string::npos) << saved;
  EXPECT_EQ(host_.Quit(), 0);
}

// Under a Chinese locale an answer at its default shows the Chinese the
// chat will send, the English once the language is switched; saving
// untouched keeps it unset (so it follows the language), a text typed into
// it is saved as typed. "!" typed at the end shows what the field held.
TEST_F(SettingsForm, AnswersShowTheDefaultsOfTheChosenLanguageAndStayDefaults) {
  const std::string before = "[requests]\n" + RequestsAt(host_) + "[answers]\nlanguage = auto\n";
  host_.WriteSettings(before);
  host_.WriteRequests("viewer: one\n");
  ASSERT_TRUE(host_.StartRun(
      {"DISPLAY=" + display_.Name(), "LANG=zh_CN.UTF-8", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}));
  ASSERT_TRUE(host_.WaitForOutput("request taken: #1")) << host_.Output();
  const auto open = [&] {
    host_.Control("configure 0");
    // The title is the same in every language.
    const std::string window = display_.WaitForWindow(kTitle);
    EXPECT_FALSE(window.empty()) << "no settings form\n" << host_.Output();
    return window;
  };

  std::string window = open();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(display_.Keys(window, {"Return"}));
  ASSERT_TRUE(display_.WaitForNoWindow(kTitle)) << host_.Output();
  EXPECT_EQ(Settings(), before);

  const struct {
    std::string language, taken;
  } cases[] = {
      {"auto", "taken = @{viewer} 点歌成功：「{song}」排在第 {position} 位!\n"},
      {"en-US", "taken = @{viewer} added \"{song}\" at #{position}!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    host_.WriteSettings(before);
    window = open();
    ASSERT_FALSE(window.empty());
    // The answers tab: its first field is the language, then "taken".
    ASSERT_TRUE(display_.Keys(window, {"ctrl+Next", "ctrl+Next", "ctrl+Next", "ctrl+a"}));
    ASSERT_TRUE(display_.Type(window, c.language));
    ASSERT_TRUE(display_.Keys(window, {"Tab", "End"}));
    ASSERT_TRUE(display_.Type(window, "!"));
    ASSERT_TRUE(display_.Keys(window, {"Return"}));
    ASSERT_TRUE(display_.WaitForNoWindow(kTitle)) << host_.Output();
    EXPECT_EQ(Settings(), "[requests]\n" + RequestsAt(host_) +
                              "[answers]\nlanguage = " + c.language + "\n" + c.taken)
        << host_.Output();
  }
  EXPECT_EQ(host_.Quit(), 0);
}

}  // namespace
