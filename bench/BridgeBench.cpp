// The OBS Studio bridge's own cost per frame: handing the whole frame to the
// host thread and its bookkeeping around the plugin's calls (the check
// whether an element changed, the recorded sprites, taking them for the
// draw), beside the same calls of the plugin made directly. libobs is not
// started: the hand-over and the bookkeeping do not need it.
#include <chrono>
#include <vector>

#include "Bench.h"
#include "Bridge.h"
#include "GoalTable.h"
#include "SongRecord.h"
#include "SourceType.h"
#include "source/OstvelThanksImage.h"

namespace {

constexpr float kFrameSeconds = 1.0f / 30.0f;

// Sources as the bridge keeps them, live in the bridge.
struct BridgeScene {
  explicit BridgeScene(int count) {
    for (int i = 0; i < count; ++i) {
      auto* s = new BridgeSource;
      s->root = XElement::NewRoot(u"overlay");
      s->plugin = CreateThanksImage(s->root->CreateElement(u"data"));
      Bridge::Instance().AddLive(s);
      sources.push_back(s);
    }
  }
  ~BridgeScene() {
    for (BridgeSource* s : sources) {
      Bridge::Instance().RemoveLive(s);
      delete s->plugin;
      XElement::Release(s->root);
      delete s;
    }
  }
  std::vector<BridgeSource*> sources;
};

void BridgeFrameBench(benchmark::State& state, int count, bool bridged) {
  HeldRecord record;
  record.Write(SettingsRecordText(0));
  BridgeScene scene(count);
  Bridge& bridge = Bridge::Instance();
  HostThread& thread = bridge.Thread();
  thread.Start(nullptr);
  // (There are no OBS settings here: what the bridge keeps of the element
  // goes nowhere, as it costs nothing while the element does not change.)
  thread.Run([&] {
    bridge.Frame(kFrameSeconds);
    bridge.Frame(kFrameSeconds);
  });
  bool late = false;
  for (auto _ : state) {
    if (bridged) {
      late |= !thread.RunFrame([&] { bridge.Frame(kFrameSeconds); }, std::chrono::seconds(1));
      bridge.ShowNextFrame();
      for (BridgeSource* s : scene.sources) benchmark::DoNotOptimize(s->draw.size());
    } else {
      for (BridgeSource* s : scene.sources) {
        s->plugin->PrepareFrame();
        s->plugin->AdvanceTime(33);
      }
      for (BridgeSource* s : scene.sources) s->plugin->DrawAt(Vect2{}, s->plugin->ReportSize());
    }
  }
  thread.Stop();
  if (late) state.SkipWithError("a frame missed its hand-over");
}

}  // namespace

void RegisterBridgeBenchmarks() {
  for (int count : {1, 8}) {
    const std::string sources = "sources:" + std::to_string(count);
    const std::string floor = "Floor/plugin_calls/" + sources;
    const std::string figure = "Bridge/frame/" + sources;
    AddBenchmark(floor, [=](benchmark::State& s) { BridgeFrameBench(s, count, false); });
    AddBenchmark(figure, [=](benchmark::State& s) { BridgeFrameBench(s, count, true); });
    Comparison c{figure, floor};
    c.maxAboveEach = 20e-6;
    c.each = count;
    Comparisons().push_back(c);
  }
}
