// The soak: velnor-host renders 100 000 frames as fast as it can with four
// overlay sources, while one process rewrites the shared record with random
// valid and invalid texts as fast as it can and another sends random window
// messages to the instance windows from several threads.
//
// Passes when the host ends normally, its memory stops growing once it has
// warmed up (the highest resident size of the last quarter of the frames is
// at most kGrowthAllowanceKiB above the highest of the second quarter), and
// the record the writer left last, a
// valid one put in place 1000 frames before the end, is what the last frame
// shows: the final picture equals that of a fresh host rendering the saved
// scene over the same record.
//
// Frames are counted from outside: a frame's first poll opens the record's
// file (the frame's other sources apply that copy), which inotify reports;
// the plugin's answers to messages open it too, so the count runs ahead of
// the frames and the final record comes in time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FaultSupport.h"

namespace {

using namespace faults;

constexpr long kSources = 4;
// Caches (fonts, glyph strokes, the allocator's arenas) fill during the first
// quarter and go on rising slowly for a while, by a few MiB; samples of one
// quarter differ by about 5 MiB on a busy machine. A leak of 170 bytes per
// record poll goes beyond this allowance in half of the run.
constexpr long kGrowthAllowanceKiB = 32 * 1024;

// VELNOR_SOAK_FRAMES shortens the run while working on it.
long Frames() {
  const char* text = std::getenv("VELNOR_SOAK_FRAMES");
  return text ? std::max(4000L, std::atol(text)) : 100000L;
}

// In the writer's one layout of a settings record (see SoakWriter.cpp).
const char kFinalRecord[] =
    "Set|Liberation Sans|+14|-00016711936|+100|-00016777216|+100|0|0|0|0|2|-00016777216|+100|+00|"
    "#2#\r\nsoak final A\r\nsoak final B\r\n";

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(Soak, HundredThousandFramesUnderRandomRecordsAndMessages) {
  const long kFrames = Frames();
  const long kFinalAt = kFrames - 1000;
  HostFolder folder(Engine::kFault, false, kSources);
  const std::vector<std::string> env = [&] {
    auto e = folder.Environment();
    e.push_back("VELNOR_FAULT_ENGINE=quiet");
    return e;
  }();
  WriteFile(folder.Path("final.txt"), kFinalRecord);
  ChildProcess writer({VELNOR_SOAK_WRITER, folder.Path("final.txt")},
                      ChildIn(folder.dir.Path(), env, folder.Path("writer.out")));
  ASSERT_TRUE(WaitForText(folder.Path("writer.out"), "ready"));

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (folder.Runtime() + "/ForCantorelCSWrite.shm").c_str(),
                              IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE),
            0);

  ChildProcess host(
      HostCommand({"render", "--frames", std::to_string(kFrames), "--out", "final.png"}),
      ChildIn(folder.dir.Path(), env, folder.Path("host.out")));
  ASSERT_TRUE(host.Started());

  // The instance windows, as the engine was told of them at scene start.
  for (int i = 0; i < 6000 && Lines(ReadFile(folder.Path("engine.windows"))).size() < kSources;
       ++i) {
    usleep(10000);
  }
  std::vector<std::string> messengerArgs{VELNOR_SOAK_MESSENGER};
  for (const std::string& w : Lines(ReadFile(folder.Path("engine.windows")))) {
    messengerArgs.push_back(w);
  }
  ASSERT_EQ(messengerArgs.size(), 1u + kSources);
  auto messenger = std::make_unique<ChildProcess>(
      messengerArgs, ChildIn(folder.dir.Path(), env, folder.Path("messenger.out")));

  // Count polls and sample the host's memory until it ends.
  long opens = 0;
  bool overflowed = false, finalWritten = false;
  std::vector<std::pair<long, long>> samples;  // (frame, resident KiB)
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd p{watch, POLLIN, 0};
    ::poll(&p, 1, 20);
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_OPEN) ++opens;
        if (event->mask & IN_Q_OVERFLOW) overflowed = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    const long frame = opens;
    const long rss = ResidentKiB(host.Pid());
    if (rss < 0) break;  // the host has ended
    samples.emplace_back(frame, rss);
    if (!finalWritten && frame >= kFinalAt) {
      messenger->CloseInput();  // its threads finish the sends under way
      EXPECT_EQ(messenger->Wait(), 0);
      ASSERT_TRUE(writer.WriteLine("stop"));
      ASSERT_TRUE(WaitForText(folder.Path("writer.out"), "held"));
      finalWritten = true;
    }
  }
  ASSERT_EQ(host.Wait(), 0) << ReadFile(folder.Path("host.out"));
  ::close(watch);
  ASSERT_FALSE(overflowed);
  ASSERT_TRUE(finalWritten) << "frames counted: " << opens;

  {
    std::ofstream series(folder.Path("rss.txt"));
    for (const auto& [frame, rss] : samples) series << frame << ' ' << rss << '\n';
  }
  // Memory: after the first quarter's warm-up, the second quarter of the
  // frames against the last. Samples taken once every frame has run belong to
  // the shutdown (the picture written, the scene stopped and saved, the
  // runtime unloaded), not to any quarter.
  long firstPeak = 0, secondPeak = 0, lastPeak = 0;
  for (const auto& [frame, rss] : samples) {
    if (frame < kFrames / 4) firstPeak = std::max(firstPeak, rss);
    if (frame >= kFrames / 4 && frame < kFrames / 2) secondPeak = std::max(secondPeak, rss);
    if (frame >= kFrames * 3 / 4 && frame < kFrames) lastPeak = std::max(lastPeak, rss);
  }
  ASSERT_GT(secondPeak, 0);
  EXPECT_LE(lastPeak, secondPeak + kGrowthAllowanceKiB)
      << "second quarter " << secondPeak << " KiB, last quarter " << lastPeak << " KiB";

  // The last valid record is what the last frame showed.
  ChildProcess reference(HostCommand({"render", "--frames", "2", "--out", "reference.png"}),
                         ChildIn(folder.dir.Path(), env, folder.Path("reference.out")));
  ASSERT_EQ(reference.Wait(), 0) << ReadFile(folder.Path("reference.out"));
  const Picture last = ReadPng(folder.Path("final.png"));
  const Picture fresh = ReadPng(folder.Path("reference.png"));
  ASSERT_EQ(last.width, 320);
  // The saved scene holds the final record's style (the list is checked by
  // the picture: its colours may be the random ones that messages switch on).
  const std::string saved = ReadFile(folder.Path("scene.json"));
  EXPECT_NE(saved.find(R"("fontSize": 14)"), std::string::npos);
  EXPECT_NE(saved.find(R"("color": -16711936)"), std::string::npos);
  EXPECT_TRUE(last.rgb == fresh.rgb);
  writer.CloseInput();
  EXPECT_EQ(writer.Wait(), 0);
  if (const char* keep = std::getenv("VELNOR_SOAK_KEEP")) {
    std::filesystem::copy(folder.dir.Path(), keep, std::filesystem::copy_options::recursive);
  }

  const std::string held = Lines(ReadFile(folder.Path("writer.out"))).back();
  const std::string sent = ReadFile(folder.Path("messenger.out"));
  std::printf("soak: %ld record polls (%ld frames), writer %s, messenger %s", opens, opens,
              held.c_str(), sent.c_str());
  std::printf(
      "soak: resident size, highest of the first quarter %ld KiB, of the second %ld KiB, of the "
      "last %ld KiB\n",
      firstPeak, secondPeak, lastPeak);
  RecordProperty("frames", std::to_string(opens));
  RecordProperty("rss_first_quarter_kib", std::to_string(firstPeak));
  RecordProperty("rss_second_quarter_kib", std::to_string(secondPeak));
  RecordProperty("rss_last_quarter_kib", std::to_string(lastPeak));
}

}  // namespace
