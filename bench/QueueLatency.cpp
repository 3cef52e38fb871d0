// velnor_queue_latency: how soon everything that follows the queue has a
// companion's action. The package runs as a streamer runs it: velnor-host at
// 30 fps with the plugin and the real engine, the engine in the channel of a
// real IRC server (ngircd) where a real client (ii) reads along. The actions
// go as the companion sends them: WM_COPYDATA to the engine's window
// "CantorelQueue", from a process of its own, with a window of its own that
// subscribed to the queue. From just before each send it times when
//   record   the shared record holds the new list,
//   saved    the saved list on disk holds it,
//   chat     the chat answer reaches the IRC client (the actions that answer),
//   overlay  the overlay's pixels in velnor-host have changed,
//   window   the queue's snapshot reaches the subscribed window.
// Each path is watched by polling about every millisecond; the overlay by
// "snapshot" commands (the frame composed last), one after the other: the
// picture changed after the last unchanged snapshot was asked for and before
// the first changed one was answered, and both bounds are printed.
//
// The engine paces its chat answers (on plain IRC at most four in any 8 s:
// one every 2 s on average) and queues those over the pace, so the actions
// that answer in the chat are sent at least --answer-gap-ms apart (default
// 2100; 0 shows the queue's delay).
//
// Usage: velnor_queue_latency [--cycles N] [--gap-ms MS] [--answer-gap-ms MS] [--csv FILE]
//                             [--file N]
//   a cycle is 9 actions: add for a viewer, move, next, remove, undo, clear,
//   undo, add by hand, next (default 4 cycles, 300 ms between actions)
//   --file N: instead, N lines appended to the request file, each to an empty
//   list (cleared before), timed to the record and the overlay's pixels
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"
#include "IrcWorld.h"
#include "RecordText.h"
#include "platform/Utf.h"
#include "platform/Windows.h"
#include "velnor_test/Files.h"

namespace {

using Clock = std::chrono::steady_clock;
using enginetest::HostProcess;
using enginetest::IrcWorld;

constexpr unsigned kSubscribe = 1, kNext = 2, kRemove = 3, kMove = 4, kClear = 5, kUndo = 6,
                   kAdd = 7, kSnapshot = 100;
constexpr auto kPathLimit = std::chrono::seconds(10);
constexpr double kGoalMs = 200;

struct Entry {
  std::string id, viewer, song;
};
using Queue = std::vector<Entry>;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// "viewer\tsong" of every entry, one a line: what the saved list and a
// snapshot are compared by (ids are the engine's own).
std::string Songs(const Queue& q) {
  std::string out;
  for (const Entry& e : q) out += e.viewer + "\t" + e.song + "\n";
  return out;
}

// The record's list as the default line format writes it.
std::string RecordList(const Queue& q) {
  std::string out = "#" + std::to_string(q.size()) + "#";
  for (size_t i = 0; i < q.size(); ++i)
    out += "\r\n" + std::to_string(i + 1) + ". " + q[i].song + " - " + q[i].viewer;
  return out;
}

// The record's list part: from its "#N#" on, after the style fields of a
// settings record.
std::string RecordNow() {
  const std::string record = platform::Utf16ToUtf8(enginetest::ReadRecordText());
  if (record.compare(0, 4, "Set|") != 0) return record;
  size_t at = 0;
  for (int bars = 0; bars < 15 && at != std::string::npos; ++bars) at = record.find('|', at + 1);
  return at == std::string::npos ? "" : record.substr(at + 1);
}

// The saved list's entries ("request" lines: time, viewer, song).
std::string SavedNow(const std::string& path) {
  std::string out;
  for (const std::string& line : velnor_test::ReadLines(path)) {
    const auto f = Split(line, '\t');
    if (f.size() >= 4 && f[0] == "request") out += f[2] + "\t" + f[3] + "\n";
  }
  return out;
}

// The last line the engine said in the channel, as the client shows it.
std::string ChatNow(const IrcWorld& irc) {
  const std::string channel = irc.Channel("viewer");
  const size_t at = channel.rfind("<songbot> ");
  if (at == std::string::npos) return "";
  return channel.substr(at, channel.find('\n', at) - at) + "#" + std::to_string(at);
}

// Reads a value about every millisecond on a thread of its own and keeps
// when each new value was first seen.
class Watcher {
 public:
  explicit Watcher(std::function<std::string()> read) : read_(std::move(read)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Watcher() {
    stop_ = true;
    thread_.join();
  }
  // When a value that `wanted` accepts was first seen after `since`.
  std::optional<Clock::time_point> SeenAfter(
      Clock::time_point since, const std::function<bool(const std::string&)>& wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [when, value] : seen_)
      if (when >= since && wanted(value)) return when;
    return std::nullopt;
  }

 private:
  void Run() {
    std::string last;
    bool first = true;
    while (!stop_) {
      std::string value = read_();
      const auto now = Clock::now();
      if (first || value != last) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.emplace_back(now, value);
        last = std::move(value);
        first = false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::function<std::string()> read_;
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::string>> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The overlay's picture through the host's "snapshot" (the frame it composed
// last). Armed with the picture before an action, it takes snapshots one
// after the other until one differs, and keeps when the one before it was
// asked for and when it was answered: the change lies between.
class OverlayProbe {
 public:
  explicit OverlayProbe(HostProcess& host) : host_(host) {
    thread_ = std::thread([this] { Run(); });
  }
  ~OverlayProbe() {
    stop_ = true;
    thread_.join();
  }
  // The picture now (PNG bytes); called while the probe is not armed.
  std::string Picture() { return Shoot(); }
  void Arm(std::string before) {
    std::lock_guard<std::mutex> lock(mutex_);
    before_ = std::move(before);
    changed_.reset();
    lastAsked_.reset();
    armed_ = true;
  }
  struct Change {
    Clock::time_point after, by;
  };
  std::optional<Change> Changed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changed_;
  }
  void Disarm() { armed_ = false; }
  // Every snapshot's round trip, in milliseconds.
  std::vector<double> RoundTrips() {
    std::lock_guard<std::mutex> lock(mutex_);
    return roundTrips_;
  }

 private:
  void Run() {
    while (!stop_) {
      if (!armed_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const auto asked = Clock::now();
      const std::string now = Shoot();
      const auto answered = Clock::now();
      std::lock_guard<std::mutex> lock(mutex_);
      if (!now.empty() && now != before_ && !changed_) {
        changed_ = Change{lastAsked_.value_or(Clock::time_point{}), answered};
        armed_ = false;
      }
      lastAsked_ = asked;
    }
  }
  std::string Shoot() {
    std::lock_guard<std::mutex> shooting(shooting_);
    const std::string png = host_.Files().folder + "/probe" + std::to_string(++shots_) + ".png";
    const std::string reply = "ok snapshot " + png + "\n";
    const auto start = Clock::now();
    host_.Control("snapshot " + png);
    const auto end = start + kPathLimit;
    // Only the output's tail can hold the reply.
    while (Clock::now() < end) {
      const std::string out = host_.Output();
      if (out.find(reply, out.size() > 4096 ? out.size() - 4096 : 0) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      roundTrips_.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::string bytes = velnor_test::ReadFile(png);
    std::error_code ignored;
    std::filesystem::remove(png, ignored);
    return bytes;
  }

  HostProcess& host_;
  std::mutex mutex_, shooting_;
  std::string before_;
  std::optional<Change> changed_;
  std::optional<Clock::time_point> lastAsked_;
  std::vector<double> roundTrips_;
  int shots_ = 0;
  std::atomic<bool> armed_{false}, stop_{false};
  std::thread thread_;
};

// The snapshots that reached this program's window, with when they came.
std::vector<std::pair<Clock::time_point, std::string>> gSnapshots;

win::LRESULT SnapshotProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                          win::LPARAM lParam) {
  if (message != win::WM_COPYDATA) return win::DefWindowProcW(window, message, wParam, lParam);
  const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
  if (data->dwData != kSnapshot || data->cbData % 2 != 0) return 0;
  std::u16string text(static_cast<const char16_t*>(data->lpData), data->cbData / 2);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  gSnapshots.emplace_back(Clock::now(), platform::Utf16ToUtf8(text));
  return 1;
}

// A snapshot's entries, ids included.
Queue Entries(const std::string& snapshot) {
  Queue q;
  for (const std::string& line : Split(snapshot, '\n')) {
    const auto f = Split(line, '\t');
    if (f.size() == 5 && f[0] == "request") q.push_back({f[1], f[3], f[4]});
  }
  return q;
}

struct Sample {
  std::string path;
  double ms;
};

struct Step {
  const char* name;
  unsigned code;
  std::u16string payload;
  Queue after;
  std::string chat;  // a part of the chat's answer; empty: the action has none
};

// The cycle's next action on the queue as it stands (`last`: before the
// action before).
Step NextStep(int index, const Queue& q, const Queue& last) {
  const std::string k = std::to_string(index);
  Step s{};
  s.after = q;
  switch (index % 9) {
    case 0:
      s = {"add", kAdd, platform::Utf8ToUtf16("fan" + k + "\tSong " + k), q, ""};
      s.after.push_back({"", "fan" + k, "Song " + k});
      s.chat = "@fan" + k + " added \"Song " + k + "\" at #" + std::to_string(s.after.size());
      return s;
    case 1:
      s = {"move", kMove, platform::Utf8ToUtf16(q.back().id + "\t2"), q, ""};
      s.after.insert(s.after.begin() + 1, q.back());
      s.after.pop_back();
      return s;
    case 2:
    case 8:
      s = {"next", kNext, platform::Utf8ToUtf16(q.front().id), q, ""};
      s.after.erase(s.after.begin());
      s.chat = "now playing \"" + s.after.front().song + "\" for " + s.after.front().viewer;
      return s;
    case 3:
      s = {"remove", kRemove, platform::Utf8ToUtf16(q[1].id), q, ""};
      s.after.erase(s.after.begin() + 1);
      s.chat = "removed #2 \"" + q[1].song + "\"";
      return s;
    case 4:
    case 6:
      return {"undo", kUndo, u"", last, ""};
    case 5:
      return {"clear", kClear, u"", {}, "the list is cleared"};
    default:
      s = {"add by hand", kAdd, platform::Utf8ToUtf16("\tTune " + k), q, ""};
      s.after.push_back({"", "local", "Tune " + k});
      return s;
  }
}

long Send(win::HWND engine, win::HWND reply, unsigned code, const std::u16string& payload) {
  std::u16string text = payload + u'\0';
  win::COPYDATASTRUCT data{code, static_cast<win::DWORD>(text.size() * 2), text.data()};
  return static_cast<long>(
      win::SendMessageW(engine, win::WM_COPYDATA, reply, reinterpret_cast<win::LPARAM>(&data)));
}

bool PumpUntil(const std::function<bool()>& done, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    win::PumpMessages();
    if (done()) return true;
    win::WaitForMessages(1);
  }
  return done();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void PrintRow(const std::string& name, std::vector<double> v, int missed) {
  std::sort(v.begin(), v.end());
  const auto over = std::count_if(v.begin(), v.end(), [](double x) { return x > kGoalMs; });
  if (v.empty()) {
    std::printf("%-13s %7d %9s %9s %9s %10s %7d\n", name.c_str(), 0, "-", "-", "-", "-", missed);
    return;
  }
  const double median =
      v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  std::printf("%-13s %7zu %9.1f %9.1f %9.1f %10ld %7d\n", name.c_str(), v.size(), v.front(), median,
              v.back(), static_cast<long>(over), missed);
}

int Usage() {
  std::fprintf(stderr,
               "usage: velnor_queue_latency [--cycles N] [--gap-ms MS] [--answer-gap-ms MS] "
               "[--csv FILE]\n");
  return 2;
}

}  // namespace

// Lines appended to the request file, each to a list cleared before it: from
// the append to the record holding the song and to the overlay's change.
int FileLatency(HostProcess& host, win::HWND engine, win::HWND window, Watcher& record,
                OverlayProbe& overlay, int lines, int gapMs) {
  std::vector<double> toRecord, toPixels, pixelsAfter;
  int missed = 0;
  for (int i = 0; i < lines; ++i) {
    Send(engine, window, kClear, u"");
    PumpUntil([&] { return RecordNow().find("#0#") == 0; }, kPathLimit);
    PumpUntil([] { return false; }, std::chrono::milliseconds(gapMs));
    const std::string song = "Filed " + std::to_string(i);
    overlay.Arm(overlay.Picture());
    const auto start = Clock::now();
    {
      std::ofstream out(host.Files().Requests(), std::ios::app);
      out << "viewer" << i << ": " << song << "\n";
    }
    std::optional<Clock::time_point> inRecord;
    std::optional<OverlayProbe::Change> change;
    PumpUntil(
        [&] {
          if (!inRecord) {
            inRecord = record.SeenAfter(start, [&](auto& v) { return v.find(song) != v.npos; });
          }
          if (!change) change = overlay.Changed();
          return inRecord && change;
        },
        kPathLimit);
    overlay.Disarm();
    if (!inRecord || !change) {
      ++missed;
      std::fprintf(stderr, "line %d: did not reach the %s within %lld s\n", i,
                   inRecord ? "overlay" : "record", static_cast<long long>(kPathLimit.count()));
      continue;
    }
    toRecord.push_back(Ms(*inRecord - start));
    toPixels.push_back(Ms(change->by - start));
    pixelsAfter.push_back(std::max(0.0, Ms(change->after - start)));
  }
  host.Quit();
  std::printf("%d lines appended to the request file; velnor-host at 30 fps; ms from the append\n",
              lines);
  std::printf("%-13s %7s %9s %9s %9s %10s %7s\n", "path", "samples", "min", "median", "max",
              "over 200ms", "missed");
  PrintRow("record", toRecord, missed);
  PrintRow("overlay", toPixels, missed);
  PrintRow("overlay-after", pixelsAfter, missed);
  PrintRow("snapshot", overlay.RoundTrips(), 0);
  return missed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  int cycles = 4, gapMs = 300, answerGapMs = 2100, fileLines = 0;
  std::string csv;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--cycles") {
      cycles = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--gap-ms") {
      gapMs = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--answer-gap-ms") {
      answerGapMs = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--csv") {
      csv = argv[++i];
    } else if (arg == "--file") {
      fileLines = std::max(1, std::atoi(argv[++i]));
    } else {
      return Usage();
    }
  }
  signal(SIGPIPE, SIG_IGN);

  IrcWorld irc("oauth:bench");
  if (!irc.Ready() || !irc.Join("viewer")) {
    std::fprintf(stderr, "the IRC server (ngircd) or its client (ii) did not start\n");
    return 1;
  }
  HostProcess host;
  host.WriteRequests(
      "小明: 晴天\nAlice: Bohemian Rhapsody\n阿杰: 青花瓷\nBob: Yesterday\n小红: 七里香\n");
  host.WriteSettings("[requests]\nfile = " + host.Files().Requests() +
                     "\n[chat]\nenabled = 1\nserver = 127.0.0.1\nport = " +
                     std::to_string(irc.Port()) + "\nnick = songbot\nchannel = #music\n");
  // A canvas that just holds the list (up to 7 songs at the default size), so
  // that a snapshot (a PNG of the canvas) costs the probe little; the plugin
  // draws what it always draws.
  velnor_test::WriteFile(host.Files().Scene(),
                         "{\"canvas\": {\"width\": 480, \"height\": 320}, \"sources\": "
                         "[{\"name\": \"songs\", \"class\": \"NebrinVelnor点歌插件\", "
                         "\"position\": [0, 0]}]}\n");
  if (!host.StartRun({"VELNOR_COMPANION_WINDOW=0", "VELNOR_CHAT_PASSWORD=oauth:bench"})) return 1;
  win::HWND engine = 0;
  if (!PumpUntil([&] { return (engine = win::FindWindowW(nullptr, u"CantorelQueue")) != 0; },
                 std::chrono::seconds(60)) ||
      !irc.WaitForChannel("viewer", "songbot", 60000)) {
    std::fprintf(stderr, "the engine did not start or join the channel:\n%s\n",
                 host.Output().c_str());
    return 1;
  }

  win::WNDCLASSW wc{};
  wc.lpfnWndProc = SnapshotProc;
  wc.hInstance = win::GetModuleHandleW(nullptr);
  wc.lpszClassName = u"Queue Latency";
  win::RegisterClassW(&wc);
  const win::HWND window = win::CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, 0, nullptr,
                                                wc.hInstance, nullptr);
  if (Send(engine, window, kSubscribe, u"") != 1 ||
      !PumpUntil(
          [&] { return !gSnapshots.empty() && Entries(gSnapshots.back().second).size() == 5; },
          std::chrono::seconds(20))) {
    std::fprintf(stderr, "no queue came back from the engine\n");
    return 1;
  }
  Queue queue = Entries(gSnapshots.back().second), last = queue;

  Watcher record(RecordNow);
  const std::string savedPath = host.SavedList();
  Watcher saved([&] { return SavedNow(savedPath); });
  Watcher chat([&] { return ChatNow(irc); });
  OverlayProbe overlay(host);
  const std::vector<std::string> paths = {"record", "saved", "chat",         "overlay",
                                          "window", "reply", "overlay-after"};
  std::vector<Sample> samples;
  std::map<std::string, int> missed;
  Clock::time_point lastAnswer{};

  if (fileLines > 0) return FileLatency(host, engine, window, record, overlay, fileLines, gapMs);

  for (int i = 0; i < cycles * 9; ++i) {
    const Step step = NextStep(i, queue, last);
    const std::string wantedRecord = RecordList(step.after), wantedSongs = Songs(step.after);
    if (!step.chat.empty()) {
      PumpUntil([&] { return Clock::now() >= lastAnswer + std::chrono::milliseconds(answerGapMs); },
                std::chrono::milliseconds(answerGapMs));
    }
    overlay.Arm(overlay.Picture());
    const auto start = Clock::now();
    if (!step.chat.empty()) lastAnswer = start;
    const long result = Send(engine, window, step.code, step.payload);
    const auto replied = Clock::now();
    if (result != 1) {
      std::fprintf(stderr, "action %d (%s) was answered %ld\n", i, step.name, result);
      return 1;
    }
    std::optional<Clock::time_point> seen[5];
    std::optional<OverlayProbe::Change> change;
    Queue shown;
    PumpUntil(
        [&] {
          if (!seen[0])
            seen[0] = record.SeenAfter(start, [&](auto& v) { return v == wantedRecord; });
          if (!seen[1]) seen[1] = saved.SeenAfter(start, [&](auto& v) { return v == wantedSongs; });
          if (!seen[2] && !step.chat.empty())
            seen[2] = chat.SeenAfter(start, [&](auto& v) { return v.find(step.chat) != v.npos; });
          if (!seen[3] && (change = overlay.Changed())) seen[3] = change->by;
          for (const auto& [when, text] : gSnapshots)
            if (!seen[4] && when >= start && Songs(Entries(text)) == wantedSongs) {
              seen[4] = when;
              shown = Entries(text);
            }
          return seen[0] && seen[1] && (seen[2] || step.chat.empty()) && seen[3] && seen[4];
        },
        kPathLimit);
    overlay.Disarm();
    for (int p = 0; p < 5; ++p) {
      if (p == 2 && step.chat.empty()) continue;
      if (seen[p]) {
        samples.push_back({paths[p], Ms(*seen[p] - start)});
      } else {
        ++missed[paths[p]];
        std::fprintf(stderr, "action %d (%s): %s did not follow within %lld s\n", i, step.name,
                     paths[p].c_str(), static_cast<long long>(kPathLimit.count()));
      }
    }
    samples.push_back({"reply", Ms(replied - start)});
    if (change) samples.push_back({"overlay-after", std::max(0.0, Ms(change->after - start))});
    last = queue;
    // The engine's ids for what was added or brought back.
    queue = shown.size() == step.after.size() ? shown : step.after;
    gSnapshots.clear();
    PumpUntil([] { return false; }, std::chrono::milliseconds(gapMs));
  }
  host.Quit();

  std::printf(
      "%d actions (%d cycles), %d ms apart, those that answer in the chat %d ms; velnor-host at "
      "30 fps; ms from the send\n",
      cycles * 9, cycles, gapMs, answerGapMs);
  std::printf("%-13s %7s %9s %9s %9s %10s %7s\n", "path", "samples", "min", "median", "max",
              "over 200ms", "missed");
  for (const std::string& p : paths) {
    std::vector<double> v;
    for (const Sample& s : samples)
      if (s.path == p) v.push_back(s.ms);
    PrintRow(p, v, missed[p]);
  }
  PrintRow("snapshot", overlay.RoundTrips(), 0);
  std::printf(
      "overlay: the first changed snapshot answered; overlay-after: the last unchanged one\n"
      "asked for (the pixels changed between); snapshot: one snapshot's round trip\n");
  if (!csv.empty()) {
    std::ofstream out(csv);
    out << "path,ms\n";
    for (const Sample& s : samples) out << s.path << "," << s.ms << "\n";
  }
  int allMissed = 0;
  for (const auto& [p, n] : missed) allMissed += n;
  return allMissed == 0 ? 0 : 1;
}
