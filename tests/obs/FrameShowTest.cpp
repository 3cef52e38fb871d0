// The frames the bridge shows: every source's sprites of one frame's work
// committed together and shown together, in order, each at least once; and
// the graphics thread's bounded wait for a late frame. No OBS Studio runs:
// the sources are stand-ins that show what a shared value held at their
// PrepareFrame, as the overlay shows the record.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "Bridge.h"
#include "HostThread.h"
#include "ObsHeaders.h"
#include "ObsTexture.h"
#include "SourceType.h"

namespace {

using namespace std::chrono_literals;

int shownValue = 0;  // what every stand-in shows from its next PrepareFrame on

class StandIn : public ImageSource {
 public:
  StandIn() : texture_(MakeObsTexture(32, 32, GS_BGRA, nullptr)) {}
  ~StandIn() override { delete texture_; }
  void PrepareFrame() override { width_ = shownValue; }
  void DrawAt(const Vect2& /*position*/, const Vect2& /*size*/) override {
    GS->DrawSprite(texture_, 0xFFFFFFFFu, 0.0f, 0.0f, float(width_), 10.0f);
  }
  Vect2 ReportSize() override { return Vect2{float(width_), 10.0f}; }

 private:
  Texture* texture_;
  int width_ = 0;
};

class FrameShow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHostBackend(&bridge.Backend());
    for (auto& s : sources) {
      s.plugin = new StandIn;
      bridge.AddLive(&s);
    }
  }
  // (RemoveLive also drops the sources' part of frames not yet shown.)
  void TearDown() override {
    for (auto& s : sources) {
      bridge.RemoveLive(&s);
      s.draw.clear();
      delete s.plugin;
    }
    SetHostBackend(nullptr);
  }
  // One frame's work with the value, on this thread (standing for the host's).
  void Work(int value) {
    shownValue = value;
    bridge.Frame(1.0f / 30.0f);
  }
  // Each source's size as the graphics thread sees it.
  std::vector<uint32_t> Widths() const {
    std::vector<uint32_t> w;
    for (const auto& s : sources) w.push_back(s.width);
    return w;
  }

  Bridge& bridge = Bridge::Instance();
  BridgeSource sources[3];
};

TEST_F(FrameShow, EverySourceShowsTheSameFrameAndEveryFrameInTurn) {
  Work(40);
  EXPECT_EQ(Widths(), std::vector<uint32_t>(3, 0u)) << "shown before the graphics thread took it";
  bridge.ShowNextFrame();
  EXPECT_EQ(Widths(), std::vector<uint32_t>(3, 40u));
  for (const auto& s : sources) {
    ASSERT_EQ(s.draw.size(), 1u);
    EXPECT_EQ(s.draw[0].x2, 40.0f);
  }

  // Two frames' work before the next show (the first came late): both are
  // shown, in order, and then the last one stays.
  Work(50);
  Work(60);
  for (uint32_t want : {50u, 60u, 60u}) {
    bridge.ShowNextFrame();
    EXPECT_EQ(Widths(), std::vector<uint32_t>(3, want));
  }

  // More than two waiting: the oldest is left out, never a mixture.
  Work(70);
  Work(80);
  Work(90);
  for (uint32_t want : {80u, 90u}) {
    bridge.ShowNextFrame();
    EXPECT_EQ(Widths(), std::vector<uint32_t>(3, want));
  }
}

TEST_F(FrameShow, ASourceLetGoOfIsNeverTouchedAgain) {
  Work(40);
  bridge.ShowNextFrame();
  Work(50);
  bridge.StopShowing(&sources[1]);  // libobs destroys it: its part of the frame goes
  bridge.ShowNextFrame();
  EXPECT_EQ(Widths(), (std::vector<uint32_t>{50u, 40u, 50u}));
  Work(60);  // (the host thread still has it live until its own removal runs)
  bridge.RemoveLive(&sources[1]);
  bridge.ShowNextFrame();
  EXPECT_EQ(Widths(), (std::vector<uint32_t>{60u, 40u, 60u}));
}

// The graphics thread waits for a late frame's work a bounded time only.
TEST(HostThread, WaitForFrameIsBoundedAndEndsWithTheFrame) {
  HostThread thread;
  thread.Start(nullptr);
  EXPECT_TRUE(thread.WaitForFrame(0ns)) << "no frame pending";
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  EXPECT_FALSE(thread.RunFrame(
      [&] {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return release; });
      },
      0ns));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(thread.WaitForFrame(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(thread.WaitForFrame(10s));
  thread.Stop();
}

}  // namespace
