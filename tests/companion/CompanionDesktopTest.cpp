// The companion's desktop window with the whole package: velnor-host runs the
// plugin, the real engine (fed by a real IRC server and the request file) and
// the real companion, on a private Xvfb with a window manager; the test works
// the window with xdotool as a streamer would with the mouse and keys, and
// looks at the shared record, the saved list on disk and the overlay's pixels
// after each action.
//
// What the window shows is read from its trace file (VELNOR_COMPANION_TRACE):
// its rows and texts, and where its rows and controls are on the screen.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include "HostProcess.h"
#include "IrcWorld.h"
#include "RecordText.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "platform/Utf.h"
#include "platform/Windows.h"
#include "velnor_test/ChildProcess.h"
#include "velnor_test/Files.h"
#include "velnor_test/PrivateDisplay.h"
#include "velnor_test/TempFolder.h"
#include "velnor_test/Wait.h"

namespace {

using enginetest::HostProcess;
using enginetest::IrcWorld;
using velnor_test::ChildProcess;
using velnor_test::PrivateDisplay;

constexpr const char* kTitle = "NebrinVelnor";  // xdotool matches a part of the title

bool WaitUntil(const std::function<bool()>& done, int limitMs = 20000) {
  return velnor_test::WaitUntil(done, std::chrono::milliseconds(limitMs),
                                std::chrono::milliseconds(50));
}

// The shared record's list part (UTF-8): from its "#N#" header on, after the
// style and hotkey fields of a settings record.
std::string Record() {
  const std::string record = platform::Utf16ToUtf8(enginetest::ReadRecordText());
  if (record.compare(0, 4, "Set|") != 0) return record;
  size_t at = 0;
  for (int bars = 0; bars < 15 && at != std::string::npos; ++bars) at = record.find('|', at + 1);
  return at == std::string::npos ? "" : record.substr(at + 1);
}

struct Place {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

// The window as its trace file has it.
struct Shown {
  std::map<std::string, std::string> texts;    // pid, visible, chat, counts, hint, result, undo
  std::vector<std::vector<std::string>> rows;  // position, song, requester, time
  std::vector<Place> rowPlaces;
  std::vector<std::vector<std::string>> blockRows;  // the blocklist's: text, kind, kept in
  std::vector<Place> blockPlaces;
  std::map<std::string, Place> controls;
  std::map<std::string, bool> enabled;

  explicit Shown(const std::string& trace) {
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      if (f.size() == 9 && f[0] == "row") {
        rows.push_back({f[1], f[2], f[3], f[4]});
        rowPlaces.push_back({std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7]), std::stoi(f[8])});
      } else if (f.size() == 8 && f[0] == "blockrow") {
        blockRows.push_back({f[1], f[2], f[3]});
        blockPlaces.push_back({std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7])});
      } else if (f.size() == 7 && f[0] == "control") {
        controls[f[1]] = {std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6])};
        enabled[f[1]] = f[2] == "1";
      } else if (f.size() >= 1) {
        texts[f[0]] = f.size() > 1 ? f[1] : "";
      }
    }
  }
  std::string Text(const std::string& key) const {
    auto it = texts.find(key);
    return it == texts.end() ? "" : it->second;
  }
  bool Enabled(const std::string& name) const {
    auto it = enabled.find(name);
    return it != enabled.end() && it->second;
  }
  Place Control(const std::string& name) const {
    auto it = controls.find(name);
    return it == controls.end() ? Place{} : it->second;
  }
  // "song/requester" of each row, in order.
  std::string Songs() const {
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ", ") + r[1] + "/" + r[2];
    return out;
  }
  // "text/kind/kept in" of each row of the blocklist, in order.
  std::string Blocks() const {
    std::string out;
    for (const auto& r : blockRows)
      out += (out.empty() ? "" : ", ") + r[0] + "/" + r[1] + "/" + r[2];
    return out;
  }
  // The blocklist's row of that text.
  Place BlockRow(const std::string& text) const {
    for (size_t i = 0; i < blockRows.size(); ++i)
      if (blockRows[i][0] == text) return blockPlaces[i];
    return {};
  }
};

// A private desktop: Xvfb, a window manager, and the mouse and keys of
// xdotool.
struct Desktop {
  PrivateDisplay display;
  ChildProcess windowManager;

  Desktop() {
    if (!display.Ok()) return;
    windowManager.Start({"/usr/bin/openbox", "--sm-disable"}, {.env = {{"DISPLAY", display.Name()}},
                                                               .outputFile = "/dev/null",
                                                               .errorFile = "/dev/null",
                                                               .endWithParent = true});
  }
  // True once the window manager runs on the display (it names itself on
  // the root window). A window mapped before that is adopted at its start
  // without the focus, and then no window is ever the active one.
  bool WindowManagerReady() const {
    return velnor_test::WaitUntil(
        [&] {
          const auto lines = velnor_test::RunCollecting(
                                 {"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                                 {.env = {{"DISPLAY", display.Name()}}, .errorFile = "/dev/null"})
                                 .Lines();
          return !lines.empty() && lines.front().find("window id #") != std::string::npos;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
  }
  int Xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return velnor_test::RunProgram(args, {.env = {{"DISPLAY", display.Name()}},
                                          .outputFile = "/dev/null",
                                          .errorFile = "/dev/null"});
  }
  std::string Query(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"/usr/bin/xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    const auto lines = velnor_test::RunCollecting(
                           all, {.env = {{"DISPLAY", display.Name()}}, .errorFile = "/dev/null"})
                           .Lines();
    return lines.empty() ? "" : lines.front();
  }
  void Click(const Place& p) const {
    Xdotool({"mousemove", std::to_string(p.cx()), std::to_string(p.cy()), "sleep", "0.1", "click",
             "1"});
  }
  // Presses on one place, moves in steps and lets go on the other.
  void Drag(const Place& from, const Place& to) const {
    Xdotool({"mousemove", std::to_string(from.cx()), std::to_string(from.cy()), "sleep", "0.1",
             "mousedown", "1"});
    for (int i = 1; i <= 4; ++i) {
      const int y = from.cy() + (to.cy() - from.cy()) * i / 4;
      Xdotool({"mousemove", std::to_string(from.cx()), std::to_string(y)});
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    Xdotool({"mouseup", "1"});
  }
  std::string ActiveWindow() const { return Query({"getactivewindow"}); }
  // The window's client area on the screen, as the X server has it
  // (xdotool's geometry of a reparented window counts the frame's offset
  // twice).
  Place ClientArea(const std::string& window) const {
    Place p;
    const auto lines =
        velnor_test::RunCollecting({"/usr/bin/xwininfo", "-id", window},
                                   {.env = {{"DISPLAY", display.Name()}}, .errorFile = "/dev/null"})
            .Lines();
    for (const std::string& line : lines) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const int value = std::atoi(line.c_str() + colon + 1);
      if (line.find("Absolute upper-left X") != std::string::npos) p.x = value;
      if (line.find("Absolute upper-left Y") != std::string::npos) p.y = value;
      if (line.find("  Width") == 0) p.w = value;
      if (line.find("  Height") == 0) p.h = value;
    }
    return p;
  }
  // The managed windows bottom to top, as decimal ids (as xdotool names
  // them), from the window manager's _NET_CLIENT_LIST_STACKING.
  std::vector<std::string> Stacking() const {
    const auto lines =
        velnor_test::RunCollecting({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"},
                                   {.env = {{"DISPLAY", display.Name()}}, .errorFile = "/dev/null"})
            .Lines();
    std::vector<std::string> ids;
    if (lines.empty()) return ids;
    const std::string& line = lines.front();
    for (size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 2)) {
      ids.push_back(std::to_string(std::stoul(line.substr(at), nullptr, 16)));
    }
    return ids;
  }
  // Whether `upper` is stacked above `lower` (both managed).
  bool Above(const std::string& upper, const std::string& lower) const {
    const auto ids = Stacking();
    const auto u = std::find(ids.begin(), ids.end(), upper);
    const auto l = std::find(ids.begin(), ids.end(), lower);
    return u != ids.end() && l != ids.end() && u > l;
  }
  std::string StackingText() const {
    std::string out;
    for (const std::string& id : Stacking()) out += id + " ";
    return out;
  }
  // The window's place on the screen, its frame left out.
  Place Geometry(const std::string& window) const {
    Place p;
    const auto lines =
        velnor_test::RunCollecting({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window},
                                   {.env = {{"DISPLAY", display.Name()}}, .errorFile = "/dev/null"})
            .Lines();
    for (const std::string& line : lines) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") p.x = value;
      if (key == "Y") p.y = value;
      if (key == "WIDTH") p.w = value;
      if (key == "HEIGHT") p.h = value;
    }
    return p;
  }
};

// The package in velnor-host, with a private desktop, the companion's trace
// and an IRC server whose channel a viewer has joined.
struct DesktopFixture : ::testing::Test {
  Desktop desktop;
  IrcWorld irc{"oauth:desk-t0p"};
  HostProcess host;
  std::string trace = host.Files().folder + "/companion.trace";
  std::string window;
  int shots = 0;

  void SetUp() override {
    ASSERT_TRUE(desktop.display.Ok()) << desktop.display.Error();
    ASSERT_TRUE(desktop.WindowManagerReady()) << "openbox does not run on the private display";
    ASSERT_TRUE(irc.Ready());
  }
  // `requestKeys`: more lines for the settings' [requests]. With `form`, the
  // configure path opens the engine's real settings form.
  void Start(const std::string& requests, bool chat, const std::string& requestKeys = "",
             bool form = false) {
    host.WriteRequests(requests);
    std::string ini = "[requests]\nfile = " + host.Files().Requests() + "\n" + requestKeys +
                      "[overlay]\nhotkey = 113\n";
    if (chat) {
      ini += "[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " + std::to_string(irc.Port()) +
             "\nnick = songbot\nchannel = #music\n";
    }
    host.WriteSettings(ini);
    Run(form);
  }
  // velnor-host with the settings and requests as they are.
  void Run(bool form = false) {
    ASSERT_TRUE(
        host.StartRun({"DISPLAY=" + desktop.display.Name(), "VELNOR_COMPANION_TRACE=" + trace,
                       std::string("VELNOR_ENGINE_FORM=") + (form ? "1" : "0"),
                       "VELNOR_CHAT_PASSWORD=oauth:desk-t0p"}));
    window = desktop.display.WaitForWindow(kTitle);
    ASSERT_FALSE(window.empty()) << host.Output();
  }
  Shown Now() const { return Shown(velnor_test::ReadFile(trace)); }
  // Waits until the window shows what the predicate wants; what it shows.
  Shown WaitFor(const std::function<bool(const Shown&)>& wanted, int limitMs = 20000) const {
    Shown last = Now();
    WaitUntil([&] { return wanted(last = Now()); }, limitMs);
    return last;
  }
  Shown WaitForSongs(const std::string& songs) const {
    return WaitFor([&](const Shown& s) { return s.Songs() == songs; });
  }
  // Whether the control (as the trace has it) is on the window where the
  // window manager put it: a window just shown may be placed after its trace.
  bool Inside(const Place& p, const std::string& w) const {
    const Place g = desktop.ClientArea(w);
    return p.w > 0 && p.x >= g.x && p.y >= g.y && p.x + p.w <= g.x + g.w && p.y + p.h <= g.y + g.h;
  }
  // "song/requester" of each entry of the engine's saved list on disk, as
  // Shown::Songs has the window's rows.
  std::string SavedSongs() const {
    std::string out;
    for (const std::string& line : velnor_test::ReadLines(host.SavedList())) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      if (f.size() >= 4 && f[0] == "request") out += (out.empty() ? "" : ", ") + f[3] + "/" + f[2];
    }
    return out;
  }
  // The overlay's picture now: a PNG's bytes.
  std::string Overlay() {
    const std::string png = host.Files().folder + "/shot" + std::to_string(++shots) + ".png";
    host.Control("snapshot " + png);
    EXPECT_TRUE(host.WaitForOutput("ok snapshot " + png));
    return velnor_test::ReadFile(png);
  }
  // After an action: the record becomes `record`, the overlay's pixels
  // change, and the window and the saved list show the same list.
  void Expect(const std::string& what, const std::string& record, const std::string& songs,
              std::string& overlay) {
    EXPECT_TRUE(WaitUntil([&] { return Record() == record; })) << what << ": " << Record();
    WaitForSongs(songs);
    EXPECT_EQ(Now().Songs(), songs) << what;
    EXPECT_TRUE(WaitUntil([&] { return SavedSongs() == songs; })) << what << ": " << SavedSongs();
    // The record is drawn from the next frame on.
    std::string now;
    EXPECT_TRUE(WaitUntil([&] { return (now = Overlay()) != overlay; })) << what;
    overlay = now;
  }
};

TEST_F(DesktopFixture, TheWindowShowsTheQueueAndEveryActionReachesTheOverlay) {
  ASSERT_TRUE(irc.Join("viewer"));
  Start("小明: 晴天\nAlice: Bohemian Rhapsody\n", true);
  // The queue of the request file, then chat's request, and the chat's state.
  Shown s = WaitForSongs("晴天/小明, Bohemian Rhapsody/Alice");
  ASSERT_EQ(s.rows.size(), 2u) << velnor_test::ReadFile(trace);
  EXPECT_EQ(s.rows[0][0], "▶ 1");  // the current song
  EXPECT_EQ(s.rows[1][0], "2");
  s = WaitFor([](const Shown& s) {
    return s.Text("chat").find("connected to 127.0.0.1") != std::string::npos;
  });
  ASSERT_TRUE(irc.WaitForChannel("viewer", "songbot"));  // the engine is in the channel
  irc.Say("viewer", "!sr Yesterday");
  s = WaitForSongs("晴天/小明, Bohemian Rhapsody/Alice, Yesterday/viewer");
  ASSERT_EQ(s.Songs(), "晴天/小明, Bohemian Rhapsody/Alice, Yesterday/viewer");
  EXPECT_NE(s.Text("chat").find("as songbot, in #music"), std::string::npos) << s.Text("chat");
  EXPECT_NE(s.Text("counts").find("Waiting: 3"), std::string::npos) << s.Text("counts");
  EXPECT_NE(s.Text("counts").find("Taken today: 3"), std::string::npos) << s.Text("counts");
  EXPECT_NE(s.Text("hint").find("Hotkey F2: next song"), std::string::npos) << s.Text("hint");
  EXPECT_EQ(Record(),
            "#3#\r\n1. 晴天 - 小明\r\n2. Bohemian Rhapsody - Alice\r\n3. Yesterday - viewer");
  std::string overlay = Overlay();

  // Next: the current song is done; chat hears of the new one.
  desktop.Click(s.Control("next"));
  Expect("next", "#2#\r\n1. Bohemian Rhapsody - Alice\r\n2. Yesterday - viewer",
         "Bohemian Rhapsody/Alice, Yesterday/viewer", overlay);
  EXPECT_TRUE(
      irc.WaitForChannel("viewer", "<songbot> now playing \"Bohemian Rhapsody\" for Alice"));

  // A song added by hand.
  s = Now();
  desktop.Click(s.Control("song"));
  desktop.display.Type(window, "Yellow Submarine");
  desktop.display.Keys(window, {"Return"});
  Expect(
      "add",
      "#3#\r\n1. Bohemian Rhapsody - Alice\r\n2. Yesterday - viewer\r\n3. Yellow Submarine - local",
      "Bohemian Rhapsody/Alice, Yesterday/viewer, Yellow Submarine/local", overlay);

  // Up with the button, down with the keys.
  s = Now();
  desktop.Click(s.rowPlaces[2]);
  ASSERT_TRUE(WaitFor([](const Shown& s) { return s.Enabled("up"); }).Enabled("up"))
      << velnor_test::ReadFile(trace);
  desktop.Click(Now().Control("up"));
  Expect(
      "up",
      "#3#\r\n1. Bohemian Rhapsody - Alice\r\n2. Yellow Submarine - local\r\n3. Yesterday - viewer",
      "Bohemian Rhapsody/Alice, Yellow Submarine/local, Yesterday/viewer", overlay);
  desktop.display.Keys(window, {"alt+Down"});
  Expect(
      "down",
      "#3#\r\n1. Bohemian Rhapsody - Alice\r\n2. Yesterday - viewer\r\n3. Yellow Submarine - local",
      "Bohemian Rhapsody/Alice, Yesterday/viewer, Yellow Submarine/local", overlay);

  // Dragged onto the first row: it becomes the current song.
  s = Now();
  desktop.Drag(s.rowPlaces[2], s.rowPlaces[0]);
  Expect(
      "drag",
      "#3#\r\n1. Yellow Submarine - local\r\n2. Bohemian Rhapsody - Alice\r\n3. Yesterday - viewer",
      "Yellow Submarine/local, Bohemian Rhapsody/Alice, Yesterday/viewer", overlay);

  // Remove with the Delete key.
  s = Now();
  desktop.Click(s.rowPlaces[1]);
  ASSERT_TRUE(WaitFor([](const Shown& s) { return s.Enabled("remove"); }).Enabled("remove"))
      << velnor_test::ReadFile(trace);
  desktop.display.Keys(window, {"Delete"});
  Expect("remove", "#2#\r\n1. Yellow Submarine - local\r\n2. Yesterday - viewer",
         "Yellow Submarine/local, Yesterday/viewer", overlay);
  EXPECT_TRUE(irc.WaitForChannel("viewer", "<songbot> removed #2 \"Bohemian Rhapsody\""));

  // Clear asks first; no keeps the list, yes clears it.
  desktop.Click(Now().Control("clear"));
  ASSERT_FALSE(desktop.display.WaitForWindow("Clear the list").empty());
  desktop.Xdotool({"key", "Escape"});
  ASSERT_TRUE(desktop.display.WaitForNoWindow("Clear the list"));
  EXPECT_EQ(Record(), "#2#\r\n1. Yellow Submarine - local\r\n2. Yesterday - viewer");
  desktop.Click(Now().Control("clear"));
  ASSERT_FALSE(desktop.display.WaitForWindow("Clear the list").empty());
  desktop.Xdotool({"key", "y"});
  Expect("clear", "#0#", "", overlay);

  // Undo brings back what the last actions took, newest first.
  desktop.display.Keys(window, {"ctrl+z"});
  Expect("undo clear", "#2#\r\n1. Yellow Submarine - local\r\n2. Yesterday - viewer",
         "Yellow Submarine/local, Yesterday/viewer", overlay);
  desktop.display.Keys(window, {"ctrl+z"});
  Expect(
      "undo remove",
      "#3#\r\n1. Yellow Submarine - local\r\n2. Bohemian Rhapsody - Alice\r\n3. Yesterday - viewer",
      "Yellow Submarine/local, Bohemian Rhapsody/Alice, Yesterday/viewer", overlay);
  s = Now();
  EXPECT_NE(s.Text("counts").find("Taken today: 4"), std::string::npos) << s.Text("counts");
  EXPECT_EQ(host.Quit(), 0);
  EXPECT_TRUE(desktop.display.WaitForNoWindow(kTitle));
}

TEST_F(DesktopFixture, WakeRaisesTheWindowTheHotkeyAdvancesAndARestartShowsTheSameQueue) {
  // Another window has the focus (OBS Studio's, say) when the companion
  // starts for a scene: it keeps it. A scene that starts again leaves it
  // there; the streamer asking (a start by hand wakes it with 1) brings the
  // companion's to the front.
  ChildProcess cover({"/usr/bin/display", "-title", "cover", "-size", "1200x780", "xc:red"},
                     {.env = {{"DISPLAY", desktop.display.Name()}}, .endWithParent = true});
  const std::string coverWindow = desktop.display.WaitForWindow("cover");
  ASSERT_FALSE(coverWindow.empty());
  // The window manager may give a new window the focus or not (a program
  // that says nothing of the user's last action); the streamer's click is
  // an activation.
  ASSERT_TRUE(WaitUntil([&] {
    if (desktop.ActiveWindow() == coverWindow) return true;
    desktop.Xdotool({"windowactivate", coverWindow});
    return false;
  }));
  // A damaged place file is kept aside, never written over.
  const std::string placeFile = host.ConfigFolder() + "/companion-window.ini";
  std::filesystem::create_directories(host.ConfigFolder());
  velnor_test::WriteFile(placeFile, "[:9]\nx = 12\ny = what\n");
  Start("小明: 晴天\nAlice: Bohemian Rhapsody\n阿杰: 青花瓷\n", false);
  WaitForSongs("晴天/小明, Bohemian Rhapsody/Alice, 青花瓷/阿杰");
  const win::HWND main = win::FindWindowW(nullptr, u"MessageFormCantorel");
  ASSERT_NE(main, 0u);
  EXPECT_EQ(desktop.ActiveWindow(), coverWindow);
  win::SendMessageW(main, 1129, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(desktop.ActiveWindow(), coverWindow);
  win::SendMessageW(main, 1129, 1, 0);
  EXPECT_TRUE(WaitUntil([&] { return desktop.ActiveWindow() == window; }))
      << desktop.ActiveWindow();

  // Moved and resized by the streamer, then closed: it hides, and a scene
  // that starts shows it again where it was, without the focus.
  desktop.Xdotool({"windowsize", window, "640", "420"});
  desktop.Xdotool({"windowmove", window, "300", "200"});
  ASSERT_TRUE(WaitUntil([&] {
    const Place p = desktop.Geometry(window);
    return p.w == 640 && p.h == 420;
  }));
  const Place placed = desktop.Geometry(window);
  // Kept in the user's config for this display, the damaged file beside it.
  ASSERT_TRUE(WaitUntil([&] {
    return velnor_test::ReadFile(placeFile).find("[" + desktop.display.Name() +
                                                 "]\nx = 300\ny = 200\n") != std::string::npos;
  })) << velnor_test::ReadFile(placeFile);
  int damaged = 0;
  for (const auto& entry : std::filesystem::directory_iterator(host.ConfigFolder())) {
    if (entry.path().filename().string().rfind("companion-window.ini.damaged-", 0) == 0) {
      ++damaged;
      EXPECT_EQ(velnor_test::ReadFile(entry.path().string()), "[:9]\nx = 12\ny = what\n");
    }
  }
  EXPECT_EQ(damaged, 1);
  EXPECT_NE(host.Output().find("companion-window.ini is damaged (line 3 does not read)"),
            std::string::npos)
      << host.Output();
  {
    // The chat's line (why it is not connected) is never cut: it wraps when
    // the window is narrow, and its tooltip holds the whole of it.
    const Shown shown = WaitFor([](const Shown& s) { return !s.Text("chatlines").empty(); });
    std::istringstream fields(velnor_test::ReadFile(trace));
    std::string tip;
    for (std::string line; std::getline(fields, line);) {
      if (line.rfind("chatlines\t", 0) == 0) tip = line.substr(line.find('\t', 10) + 1);
    }
    EXPECT_EQ(tip, shown.Text("chat"));
  }
  // (The window manager may miss a key sent while it is busy: asked again.)
  EXPECT_TRUE(WaitUntil([&] {
    desktop.display.Keys(window, {"alt+F4"});
    return desktop.display.WaitForNoWindow(kTitle, 3000);
  }));
  EXPECT_EQ(WaitFor([](const Shown& s) { return s.Text("visible") == "0"; }).Text("visible"), "0");
  desktop.Xdotool({"windowactivate", coverWindow});
  ASSERT_TRUE(WaitUntil([&] { return desktop.ActiveWindow() == coverWindow; }));
  win::SendMessageW(main, 1129, 0, 0);
  EXPECT_FALSE(desktop.display.WaitForWindow(kTitle).empty());
  EXPECT_EQ(WaitFor([](const Shown& s) { return s.Text("visible") == "1"; }).Text("visible"), "1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(desktop.ActiveWindow(), coverWindow);
  const Place shownAgain = desktop.Geometry(window);
  EXPECT_EQ(std::tie(shownAgain.x, shownAgain.y, shownAgain.w, shownAgain.h),
            std::tie(placed.x, placed.y, placed.w, placed.h));

  // The hotkey's release in the host: next song.
  host.Control("release F2");
  EXPECT_TRUE(WaitUntil([&] {
    return Record().find("#2#\r\n1. Bohemian Rhapsody - Alice") != std::string::npos;
  })) << Record();
  // The queue and the hotkey's result reach the window separately.
  const Shown before = WaitFor([](const Shown& s) {
    return s.Songs() == "Bohemian Rhapsody/Alice, 青花瓷/阿杰" &&
           s.Text("result") == "Next song (hotkey)" &&
           s.Text("undo").find("bring back \"晴天\"") != std::string::npos;
  });
  EXPECT_EQ(before.Songs(), "Bohemian Rhapsody/Alice, 青花瓷/阿杰");
  EXPECT_EQ(before.Text("result"), "Next song (hotkey)");
  EXPECT_NE(before.Text("undo").find("bring back \"晴天\""), std::string::npos)
      << before.Text("undo");

  // Killed and started again by the plugin: the same queue, counts and undo.
  const std::string pid = before.Text("pid");
  kill(std::stoi(pid), SIGKILL);
  EXPECT_TRUE(desktop.display.WaitForNoWindow(kTitle));
  std::string again;
  EXPECT_TRUE(WaitUntil([&] {
    host.Control("configure 0");  // opening the properties starts the companion
    again = desktop.display.WaitForWindow(kTitle, 3000);
    return !again.empty();
  }));
  const Shown after =
      WaitFor([&](const Shown& s) { return s.Text("pid") != pid && !s.rows.empty(); });
  // A new companion opens where the last one was.
  const Place reopened = desktop.Geometry(again);
  EXPECT_EQ(std::tie(reopened.x, reopened.y, reopened.w, reopened.h),
            std::tie(placed.x, placed.y, placed.w, placed.h));
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_EQ(after.Text("counts"), before.Text("counts"));
  EXPECT_EQ(after.Text("undo"), before.Text("undo"));

  // Undo from the new window restores the song the hotkey took.
  desktop.display.Keys(again, {"ctrl+z"});
  EXPECT_TRUE(WaitUntil([&] {
    return Record().find("#3#\r\n1. 晴天 - 小明") != std::string::npos;
  })) << Record();
  EXPECT_EQ(host.Quit(), 0);
}

TEST_F(DesktopFixture, BlocksMadeInTheWindowKeepRequestsOutAsTheChatsDoAndOutliveARestart) {
  ASSERT_TRUE(irc.Join("viewer"));
  Start("小明: 晴天\nAlice: Bohemian Rhapsody\n", true, "blockedSongs = Baby Shark\n");
  Shown s = WaitForSongs("晴天/小明, Bohemian Rhapsody/Alice");
  ASSERT_TRUE(irc.WaitForChannel("viewer", "songbot"));
  const auto saved = [&](const std::string& line) {
    return velnor_test::ReadFile(host.SavedList()).find("\n" + line + "\n") != std::string::npos;
  };

  // Block this song, on a selected request: its song is blocked, the
  // request stays.
  desktop.Click(s.rowPlaces[1]);
  ASSERT_TRUE(WaitFor([](const Shown& s) { return s.Enabled("blocksong"); }).Enabled("blocksong"))
      << velnor_test::ReadFile(trace);
  desktop.display.Keys(window, {"ctrl+b"});
  s = WaitFor(
      [](const Shown& s) { return s.Text("result") == "Blocked the song \"Bohemian Rhapsody\""; });
  EXPECT_EQ(s.Text("result"), "Blocked the song \"Bohemian Rhapsody\"");
  EXPECT_EQ(s.Songs(), "晴天/小明, Bohemian Rhapsody/Alice");

  // The blocklist from its button: the settings' block marked, the new one.
  desktop.Click(s.Control("blocklist"));
  std::string blocklist = desktop.display.WaitForWindow("Blocklist");
  ASSERT_FALSE(blocklist.empty());
  s = WaitFor([&](const Shown& s) {
    return s.Blocks() == "Baby Shark/song/in cantorel.ini, Bohemian Rhapsody/song/the list" &&
           Inside(s.Control("blocktext"), blocklist);
  });
  ASSERT_EQ(s.Blocks(), "Baby Shark/song/in cantorel.ini, Bohemian Rhapsody/song/the list");
  // A word with the mouse, a song with the keys (Enter blocks a song).
  desktop.Click(s.Control("blocktext"));
  desktop.display.Type(blocklist, "Remix");
  desktop.Click(
      WaitFor([](const Shown& s) { return s.Enabled("blockaddword"); }).Control("blockaddword"));
  s = WaitFor([](const Shown& s) { return s.Blocks().find("Remix/word") != std::string::npos; });
  desktop.Click(s.Control("blocktext"));
  desktop.display.Type(blocklist, "Yesterday");
  desktop.display.Keys(blocklist, {"Return"});
  const std::string blocks =
      "Baby Shark/song/in cantorel.ini, Bohemian Rhapsody/song/the list, "
      "Yesterday/song/the list, Remix/word/the list";
  s = WaitFor([&](const Shown& s) { return s.Blocks() == blocks; });
  ASSERT_EQ(s.Blocks(), blocks);
  EXPECT_TRUE(WaitUntil([&] {
    return saved("blocked\tBohemian Rhapsody") && saved("blocked\tYesterday") &&
           saved("blockedWord\tRemix");
  })) << velnor_test::ReadFile(host.SavedList());
  // A block of the list can be removed here, one of cantorel.ini not.
  desktop.Click(s.BlockRow("Yesterday"));
  ASSERT_TRUE(
      WaitFor([](const Shown& s) { return s.Enabled("blockremove"); }).Enabled("blockremove"));
  desktop.Click(s.BlockRow("Baby Shark"));
  EXPECT_FALSE(
      WaitFor([](const Shown& s) { return !s.Enabled("blockremove"); }).Enabled("blockremove"));

  // The chat and the request file are refused on the folded form.
  irc.Say("viewer", "!sr ＢＯＨＥＭＩＡＮ rhapsody");
  EXPECT_TRUE(irc.WaitForChannel(
      "viewer", "<songbot> @viewer \"ＢＯＨＥＭＩＡＮ rhapsody\" cannot be requested here"));
  irc.Say("viewer", "!sr yesterday");
  EXPECT_TRUE(
      irc.WaitForChannel("viewer", "<songbot> @viewer \"yesterday\" cannot be requested here"));
  host.WriteRequests("Bob: My Song (remix)\n", true);
  EXPECT_TRUE(WaitUntil([&] {
    return (host.Output() + host.LogText())
               .find("request refused (blocked: the word \"Remix\"): \"My Song (remix)\"") !=
           std::string::npos;
  })) << host.Output();
  EXPECT_EQ(Now().Songs(), "晴天/小明, Bohemian Rhapsody/Alice");

  // The engine starts again: the blocks are still there and still hold.
  EXPECT_EQ(host.Quit(), 0);
  EXPECT_TRUE(desktop.display.WaitForNoWindow(kTitle));
  Run();
  WaitFor([](const Shown& s) { return s.Songs() == "晴天/小明, Bohemian Rhapsody/Alice"; }, 60000);
  // The blocklist from the keys this time (asked again while the new
  // window may not take keys yet).
  EXPECT_TRUE(WaitUntil(
      [&] {
        desktop.display.Keys(window, {"ctrl+l"});
        return !(blocklist = desktop.display.WaitForWindow("Blocklist", 3000)).empty();
      },
      60000));
  ASSERT_FALSE(blocklist.empty());
  s = WaitFor([&](const Shown& s) {
    return s.Blocks() == blocks && Inside(s.Control("blocktext"), blocklist);
  });
  ASSERT_EQ(s.Blocks(), blocks);
  // In the channel again (while it joins, the line says "connected … as songbot" too).
  ASSERT_NE(WaitFor(
                [](const Shown& s) {
                  return s.Text("chat").find("as songbot, in #music") != std::string::npos;
                },
                60000)
                .Text("chat")
                .find("as songbot, in #music"),
            std::string::npos);
  irc.Say("viewer", "!sr YESTERDAY");
  EXPECT_TRUE(irc.WaitForChannel("viewer", "@viewer \"YESTERDAY\" cannot be requested here"))
      << host.Output();

  // Unblocked with the button and with the Delete key: requested again.
  desktop.Click(s.BlockRow("Yesterday"));
  desktop.Click(
      WaitFor([](const Shown& s) { return s.Enabled("blockremove"); }).Control("blockremove"));
  s = WaitFor([](const Shown& s) { return s.Blocks().find("Yesterday") == std::string::npos; });
  desktop.Click(s.BlockRow("Remix"));
  WaitFor([](const Shown& s) { return s.Enabled("blockremove"); });
  desktop.display.Keys(blocklist, {"Delete"});
  s = WaitFor([](const Shown& s) {
    return s.Blocks() == "Baby Shark/song/in cantorel.ini, Bohemian Rhapsody/song/the list";
  });
  EXPECT_EQ(s.Blocks(), "Baby Shark/song/in cantorel.ini, Bohemian Rhapsody/song/the list");
  irc.Say("viewer", "!sr Yesterday");
  WaitForSongs("晴天/小明, Bohemian Rhapsody/Alice, Yesterday/viewer");
  host.WriteRequests("Carol: Live (Remix)\n", true);
  s = WaitFor([](const Shown& s) { return s.rows.size() == 4; });
  EXPECT_EQ(s.Songs(), "晴天/小明, Bohemian Rhapsody/Alice, Yesterday/viewer, Live (Remix)/Carol");
  EXPECT_TRUE(WaitUntil([&] {
    return !saved("blocked\tYesterday") && !saved("blockedWord\tRemix");
  })) << velnor_test::ReadFile(host.SavedList());
  EXPECT_TRUE(saved("blocked\tBohemian Rhapsody"));
  EXPECT_EQ(host.Quit(), 0);
}

// The engine's queue window for the next test, in the test process: it answers
// a subscription only after it has sent the queue to the subscriber, so the
// companion sees the queue before its line to the engine reports itself up
// (a real engine's publisher may be that quick), and it keeps the codes of
// the actions that reach it.
struct EngineStandIn {
  static inline win::HWND self = 0;
  static inline std::vector<uintptr_t> actions;

  static win::LRESULT Proc(win::HWND window, win::UINT message, win::WPARAM wParam,
                           win::LPARAM lParam) {
    if (message != win::WM_COPYDATA) return win::DefWindowProcW(window, message, wParam, lParam);
    const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
    actions.push_back(data->dwData);
    if (data->dwData == 1) {
      std::u16string snapshot =
          u"VelnorQueue\t1\nengine\t1\ncounts\t1\t1\nchat\toff\tchat is off\nhotkey\t0\nundo\t\n"
          u"request\t1\t1766620800000\t小明\t晴天\n";
      snapshot += u'\0';
      win::COPYDATASTRUCT queue{100, static_cast<win::DWORD>(snapshot.size() * 2), snapshot.data()};
      win::SendMessageW(static_cast<win::HWND>(wParam), win::WM_COPYDATA, self,
                        reinterpret_cast<win::LPARAM>(&queue));
    }
    return 1;
  }
};

// The engine's lead, as the engine that serves holds it: the companion talks
// only to a window of the process that holds it.
struct LeadHeld {
  win::HANDLE mutex = win::CreateMutexW(nullptr, 0, u"CantorelEngine");
  bool held = mutex != nullptr && win::WaitForSingleObject(mutex, 0) == win::WAIT_OBJECT_0;
  ~LeadHeld() {
    if (mutex) win::CloseHandle(mutex);
  }
};

// The stand-in engine's window, of a class of its own for each test (the
// tests may run in one process).
win::HWND MakeStandIn(const char16_t* className) {
  win::WNDCLASSW wc{};
  wc.lpfnWndProc = EngineStandIn::Proc;
  wc.hInstance = win::GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  if (win::RegisterClassW(&wc) == 0) return 0;
  EngineStandIn::actions.clear();
  return EngineStandIn::self = win::CreateWindowExW(0, className, u"CantorelQueue", 0, 0, 0, 0, 0,
                                                    0, nullptr, wc.hInstance, nullptr);
}

// The real companion on the desktop, started for a stand-in host process,
// with its trace file.
struct LinkedCompanion {
  velnor_test::TempDir folder;
  std::string trace = (folder.Path() / "companion.trace").string();
  ChildProcess host{{"/bin/sleep", "600"}, {.endWithParent = true}};
  ChildProcess companion;

  LinkedCompanion(const std::string& tag, const std::string& display,
                  std::map<std::string, std::optional<std::string>> env = {})
      : folder(tag) {
    env["DISPLAY"] = display;
    env["VELNOR_COMPANION_TRACE"] = trace;
    companion.Start({VELNOR_TEST_MONO, VELNOR_TEST_STAGE_DIR "/plugins/VelnorMusic/Tolvane.exe",
                     "7", std::to_string(host.Pid())},
                    {.env = env,
                     .outputFile = (folder.Path() / "companion.out").string(),
                     .errorToOutput = true,
                     .endWithParent = true});
  }
  std::string Trace() const { return velnor_test::ReadFile(trace); }
};

TEST_F(DesktopFixture, TheSettingsButtonRaisesTheWindowAndTheFormKeepsTheFocus) {
  // OBS Studio's window (the cover) has the focus and lies over the
  // companion; the Song-request settings button brings the companion up
  // beside the engine's real form, and the form has the focus.
  ChildProcess cover({"/usr/bin/display", "-title", "cover", "-size", "1200x780", "xc:red"},
                     {.env = {{"DISPLAY", desktop.display.Name()}}, .endWithParent = true});
  const std::string coverWindow = desktop.display.WaitForWindow("cover");
  ASSERT_FALSE(coverWindow.empty());
  Start("小明: 晴天\n", false, "", /*form=*/true);
  WaitForSongs("晴天/小明");
  const auto covered = [&] {
    if (desktop.ActiveWindow() == coverWindow && desktop.Above(coverWindow, window)) return true;
    desktop.Xdotool({"windowactivate", coverWindow});
    return false;
  };
  // The scene's own wake must be more than two seconds old, or the button's
  // wake is refused as a second one of the same start.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const win::HWND main = win::FindWindowW(nullptr, u"MessageFormCantorel");
  ASSERT_NE(main, 0u);
  const auto pressAndCheck = [&](const char* round) {
    ASSERT_TRUE(WaitUntil(covered)) << round << ": " << desktop.StackingText();
    host.Control("configure 0");
    const std::string form = desktop.display.WaitForWindow("Song-request settings");
    ASSERT_FALSE(form.empty()) << round << "\n" << host.Output();
    EXPECT_TRUE(WaitUntil([&] {
      return desktop.ActiveWindow() == form && desktop.Above(form, coverWindow) &&
             desktop.Above(window, coverWindow);
    })) << round
        << ": active " << desktop.ActiveWindow() << ", stacking " << desktop.StackingText()
        << " (form " << form << ", companion " << window << ", cover " << coverWindow << ")";
    // Nothing late takes the focus from the form.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(desktop.ActiveWindow(), form) << round;
    EXPECT_TRUE(desktop.Above(form, window)) << round << ": " << desktop.StackingText();
    EXPECT_TRUE(WaitUntil([&] {
      desktop.display.Keys(form, {"Escape"});
      return desktop.display.WaitForNoWindow("Song-request settings", 3000);
    }));
    EXPECT_TRUE(host.WaitForOutput("ok configure 0 refused")) << host.Output();
  };
  pressAndCheck("shown");

  // Closed by the streamer (hidden): the button shows it again, in front of
  // the cover and still without the focus.
  EXPECT_TRUE(WaitUntil([&] {
    desktop.display.Keys(window, {"alt+F4"});
    return desktop.display.WaitForNoWindow(kTitle, 3000);
  }));
  ASSERT_TRUE(WaitUntil([&] { return desktop.ActiveWindow() == coverWindow; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // as above
  host.Control("configure 0");
  const std::string form = desktop.display.WaitForWindow("Song-request settings");
  ASSERT_FALSE(form.empty()) << host.Output();
  EXPECT_FALSE(desktop.display.WaitForWindow(kTitle).empty());
  EXPECT_TRUE(WaitUntil([&] {
    return desktop.ActiveWindow() == form && desktop.Above(window, coverWindow) &&
           desktop.Above(form, window);
  })) << "active "
      << desktop.ActiveWindow() << ", stacking " << desktop.StackingText();
  EXPECT_TRUE(WaitUntil([&] {
    desktop.display.Keys(form, {"Escape"});
    return desktop.display.WaitForNoWindow("Song-request settings", 3000);
  }));

  // A wake with a first parameter the companion does not know is the plain
  // one: the window is not raised.
  ASSERT_TRUE(WaitUntil(covered)) << desktop.StackingText();
  win::SendMessageW(main, 1129, 7, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(desktop.ActiveWindow(), coverWindow);
  EXPECT_TRUE(desktop.Above(coverWindow, window)) << desktop.StackingText();
}

TEST(CompanionLink, ActionsWorkWhenTheQueueArrivesBeforeTheLinkIsUp) {
  Desktop desktop;
  ASSERT_TRUE(desktop.display.Ok()) << desktop.display.Error();
  ASSERT_TRUE(desktop.WindowManagerReady()) << "openbox does not run on the private display";
  velnor_test::RuntimeDirScope runtime{"companion-link"};
  const LeadHeld lead;
  ASSERT_TRUE(lead.held);
  ASSERT_NE(MakeStandIn(u"VelnorTestEngineStandIn"), 0u);
  // A Chinese streamer's desktop: the window speaks Chinese, in plain words.
  const LinkedCompanion linked("companion-link", desktop.display.Name(),
                               {{"LANG", "zh_CN.UTF-8"},
                                {"LC_ALL", std::nullopt},
                                {"LC_MESSAGES", std::nullopt},
                                {"LANGUAGE", std::nullopt}});
  const std::string& trace = linked.trace;
  const auto served = [&](const std::function<bool()>& done) {
    return WaitUntil([&] {
      win::PumpMessages();
      return done();
    });
  };
  const auto shown = [&] { return Shown(velnor_test::ReadFile(trace)); };
  ASSERT_TRUE(served([&] { return shown().Songs() == "晴天/小明"; }))
      << velnor_test::ReadFile(trace);
  EXPECT_TRUE(served([&] { return shown().Enabled("next") && shown().Enabled("add"); }))
      << velnor_test::ReadFile(trace);
  EXPECT_EQ(shown().Text("counts"), "等待：1    今日点歌：1");
  EXPECT_EQ(shown().Text("chat"), "○ 聊天：聊天未开启：请在点歌设置的“聊天”页勾选“连接聊天”");

  const std::string window = desktop.display.WaitForWindow(kTitle);
  ASSERT_FALSE(window.empty());
  desktop.display.Keys(window, {"ctrl+n"});
  EXPECT_TRUE(served([] {
    return std::count(EngineStandIn::actions.begin(), EngineStandIn::actions.end(), 2u) == 1;
  }));
  win::DestroyWindow(EngineStandIn::self);
}

// Windows of other processes titled as the engine's never win the companion's
// lookup: it takes the one of the process that holds the engine's lead, and
// renews its subscription there at every look, so that windows subscribing
// in its place cannot push it out for good.
TEST(CompanionLink, TheEngineIsFoundThroughItsLeadAndTheSubscriptionIsRenewed) {
  Desktop desktop;
  ASSERT_TRUE(desktop.display.Ok()) << desktop.display.Error();
  ASSERT_TRUE(desktop.WindowManagerReady()) << "openbox does not run on the private display";
  velnor_test::RuntimeDirScope runtime{"companion-lead"};
  std::vector<std::unique_ptr<ChildProcess>> impostors;
  for (int i = 0; i < 8; ++i) {
    impostors.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{VELNOR_TEST_PEER, "serve", "CantorelQueue"},
        velnor_test::ChildOptions{.outputPipe = true, .endWithParent = true}));
    std::string line;
    ASSERT_TRUE(impostors.back()->ReadLine(line, 20000));
    ASSERT_EQ(line.rfind("hwnd ", 0), 0u) << line;
  }
  const LeadHeld lead;
  ASSERT_TRUE(lead.held);
  ASSERT_NE(MakeStandIn(u"VelnorTestLeadingEngine"), 0u);
  const LinkedCompanion linked("companion-lead", desktop.display.Name());
  const auto count = [](uintptr_t code) {
    return std::count(EngineStandIn::actions.begin(), EngineStandIn::actions.end(), code);
  };
  EXPECT_TRUE(WaitUntil([&] {
    win::PumpMessages();
    return Shown(linked.Trace()).Songs() == "晴天/小明" && count(8) >= 3;
  })) << linked.Trace();
  // (The stand-in answers a subscription only once the companion took its
  // queue, which a busy machine can make longer than a send waits: the
  // companion then subscribes again, so subscriptions are not counted.)
  EXPECT_GE(count(1), 1);
  // Not one message of the companion reached an impostor.
  for (auto& impostor : impostors) {
    std::string line;
    while (impostor->ReadLine(line, 100)) EXPECT_EQ(line.rfind("copydata", 0), std::string::npos);
  }
  win::DestroyWindow(EngineStandIn::self);
}

}  // namespace
