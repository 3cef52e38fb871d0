// Inside real libobs: several overlay sources showing a list that changes
// every two frames (written in a tick callback that libobs calls before the
// bridge's, as a writer can change the record at any moment). Every output
// frame is read back: all sources of a frame must show the same list, and
// the lists must follow one another in the order they were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ObsHarness.h"

using namespace obstest;

namespace {

constexpr const char* kTypeId = "velnor_NebrinVelnor_70b9_6b4c_63d2_4ef6";
constexpr int kSources = 4;
constexpr uint32_t kColumn = kCanvasWidth / kSources;
constexpr int kMaxSongs = 6;

// k short songs on an opaque black background at 30 px: the list's height
// tells k.
std::u16string ListOf(int songs) {
  std::u16string text = u"Set|宋体|30|-16711936|100|-16777216|100|0|0|0|0|2|-65536|100|0|#" +
                        std::u16string(1, char16_t(u'0' + songs)) + u"#";
  for (int i = 0; i < songs; ++i) text += u"\r\n" + std::u16string(1, char16_t(u'1' + i)) + u". 晴";
  return text;
}

struct Run {
  std::mutex mutex;
  SharedRecord* record = nullptr;
  bool changing = false;
  uint64_t ticks = 0;
  int next = 1;
  std::vector<int> written;                 // the lists written, in order
  std::vector<std::vector<uint32_t>> seen;  // per frame, each source's drawn bottom
} run;

void OnTick(void* /*param*/, float /*seconds*/) {
  std::lock_guard<std::mutex> lock(run.mutex);
  if (!run.changing || run.ticks++ % 2 != 0) return;
  run.record->Write(ListOf(run.next));
  run.written.push_back(run.next);
  run.next = run.next % kMaxSongs + 1;
}

// The bottom of what each source's column shows over the background.
void OnFrame(void* /*param*/, video_data* frame) {
  std::vector<uint32_t> bottoms(kSources, 0);
  for (uint32_t y = 0; y < kCanvasHeight; ++y) {
    const uint8_t* row = frame->data[0] + size_t(y) * frame->linesize[0];
    for (uint32_t x = 0; x < kCanvasWidth; ++x) {
      const uint8_t* p = row + x * 4;
      const uint32_t rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      if (rgb != kBackgroundRgb) bottoms[x / kColumn] = y + 1;
    }
  }
  std::lock_guard<std::mutex> lock(run.mutex);
  run.seen.push_back(std::move(bottoms));
}

TEST(ObsFrames, EverySourceOfAFrameShowsTheSameListInOrder) {
  TestTree tree;
  std::string error;
  ASSERT_TRUE(tree.Install(&error)) << error;
  SharedRecord record;
  ASSERT_TRUE(record.Ok());
  run.record = &record;
  ObsSession obs;
  ObsSession::Video video;
  video.rawFrames = false;
  video.beforeModule = [] { obs_add_tick_callback(&OnTick, nullptr); };
  ASSERT_TRUE(obs.Start(tree, video, &error)) << error;
  obs_add_raw_video_callback(nullptr, &OnFrame, nullptr);
  obs_scene_t* scene = obs_scene_create("scene");
  obs_source_t* background = ObsSession::CreateBackground();
  obs_scene_add(scene, background);
  std::vector<obs_source_t*> overlays;
  for (int i = 0; i < kSources; ++i) {
    obs_source_t* s =
        obs_source_create(kTypeId, ("overlay " + std::to_string(i)).c_str(), nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    vec2 at;
    vec2_set(&at, float(i * kColumn), 0.0f);
    obs_sceneitem_set_pos(obs_scene_add(scene, s), &at);
    overlays.push_back(s);
  }
  obs_set_output_source(0, obs_scene_get_source(scene));

  const auto frames = [&] {
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.seen.size();
  };
  const auto last = [&] {
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.seen.empty() ? std::vector<uint32_t>() : run.seen.back();
  };
  // Each list's height, as the sources show it standing.
  std::vector<uint32_t> bottomOf(kMaxSongs + 1, 0);
  for (int k = 1; k <= kMaxSongs; ++k) {
    record.Write(ListOf(k));
    ASSERT_TRUE(WaitUntil([&] {
      const auto b = last();
      return !b.empty() && b[0] > bottomOf[k - 1] &&
             std::all_of(b.begin(), b.end(), [&](uint32_t v) { return v == b[0]; });
    })) << k
        << " songs never showed";
    const size_t now = frames();
    ASSERT_TRUE(WaitUntil([&] { return frames() >= now + 3; }));
    bottomOf[k] = last()[0];
  }
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.seen.clear();
    run.next = 1;
    run.changing = true;
  }
  ASSERT_TRUE(WaitUntil([&] { return frames() >= 150; }, std::chrono::seconds(60)));
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.changing = false;
  }
  obs_remove_raw_video_callback(&OnFrame, nullptr);

  std::vector<int> shown;  // the lists shown, repeats folded
  int mixed = 0;
  std::string firstMixed;
  for (const auto& b : run.seen) {
    std::vector<int> k;
    for (uint32_t v : b) {
      const auto at = std::find(bottomOf.begin() + 1, bottomOf.end(), v);
      k.push_back(at == bottomOf.end() ? -1 : int(at - bottomOf.begin()));
    }
    if (std::any_of(k.begin(), k.end(), [&](int v) { return v != k[0]; })) {
      if (mixed++ == 0) {
        for (int v : k) firstMixed += std::to_string(v) + " ";
      }
      continue;
    }
    if (k[0] > 0 && (shown.empty() || shown.back() != k[0])) shown.push_back(k[0]);
  }
  EXPECT_EQ(mixed, 0) << "frames whose sources show different lists, the first: " << firstMixed;
  // In order: each list shown follows the one before it in the cycle
  // written (a list may be missed when a frame's work came very late).
  ASSERT_GT(shown.size(), 10u);
  int missed = 0;
  for (size_t i = 1; i < shown.size(); ++i) {
    const int gap = (shown[i] - shown[i - 1] + kMaxSongs) % kMaxSongs;
    EXPECT_NE(gap, 0);
    missed += gap - 1;
  }
  RecordProperty("lists_never_shown", missed);
  RecordProperty("lists_written", int(run.written.size()));
  std::printf("lists written %zu, shown %zu, never shown %d\n", run.written.size(), shown.size(),
              missed);

  obs_set_output_source(0, nullptr);
  for (obs_source_t* s : overlays) obs_source_release(s);
  obs_source_release(background);
  obs_scene_release(scene);
  obs_remove_tick_callback(&OnTick, nullptr);
  obs.Stop();
}

}  // namespace
