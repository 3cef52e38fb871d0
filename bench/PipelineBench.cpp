// The per-frame path of the sources: PollSharedChannel of a full settings
// record and of an empty one, beside the bare open-map-copy-close of the
// record; PrepareFrame of 1 and of 8 sources over a record that stays the
// same and over one that changes every frame, beside the host's own copies.
#include <cstring>
#include <memory>
#include <vector>

#include <HostBackend.h>

#include "Bench.h"
#include "BenchHost.h"
#include "GoalTable.h"
#include "SongRecord.h"
#include "channels/SharedChannel.h"
#include "platform/SharedMemory.h"
#include "plugin/ProcessState.h"
#include "source/OstvelThanksImage.h"

namespace {

struct ElementDeleter {
  void operator()(XElement* e) const { XElement::Release(e); }
};
using Element = std::unique_ptr<XElement, ElementDeleter>;

void PollBench(benchmark::State& state, bool full) {
  HeldRecord record;
  if (!record.IsOpen()) {
    state.SkipWithError("the record could not be made");
    return;
  }
  if (full) {
    record.Write(SettingsRecordText(0));
  } else {
    record.Clear();
  }
  Element data(XElement::NewRoot(u"data"));
  PollSharedChannel(data.get(), nullptr);
  for (auto _ : state) PollSharedChannel(data.get(), nullptr);
  if (full && data->GetInt(u"fontSize") != 42) state.SkipWithError("the record was not applied");
  if (full && ListText.Length() == 0) state.SkipWithError("no song list");
}

// What every poll must do whatever it finds: open, map, copy, unmap, close.
void RecordAccessFloor(benchmark::State& state) {
  HeldRecord record;
  record.Write(SettingsRecordText(0));
  char16_t copy[SharedRecordBytes / sizeof(char16_t)];
  for (auto _ : state) {
    win::HANDLE mapping =
        win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                SharedRecordBytes, SharedRecordName);
    void* view = win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, SharedRecordBytes);
    std::memcpy(copy, view, SharedRecordBytes);
    benchmark::DoNotOptimize(copy);
    win::UnmapViewOfFile(view);
    win::CloseHandle(mapping);
  }
}

struct Scene {
  explicit Scene(int count) {
    for (int i = 0; i < count; ++i) {
      elements.emplace_back(XElement::NewRoot(u"data"));
      sources.push_back(CreateThanksImage(elements.back().get()));
    }
  }
  ~Scene() {
    for (ImageSource* source : sources) delete source;
  }
  void Frame() {
    const HostFrameScope frame;  // as the hosts prepare a frame's sources
    for (ImageSource* source : sources) source->PrepareFrame();
  }
  std::vector<Element> elements;
  std::vector<ImageSource*> sources;
};

void PrepareFrameBench(benchmark::State& state, int count, bool changing, int songs) {
  HeldRecord record;
  const std::u16string texts[2] = {SettingsRecordText(0, songs), SettingsRecordText(1, songs)};
  record.Write(texts[0]);
  Scene scene(count);
  scene.Frame();
  record.Write(texts[1]);
  scene.Frame();  // both texts seen once: glyphs warm, as after a few frames
  const int warnings = Backend().Warnings();
  size_t turn = 0;
  for (auto _ : state) {
    if (changing) record.Write(texts[turn++ & 1]);
    scene.Frame();
  }
  if (Backend().Warnings() != warnings) state.SkipWithError("the host got warnings");
  auto* first = static_cast<OstvelThanksImage*>(scene.sources[0]);
  if (!first->Slot().texture) state.SkipWithError("no texture");
  state.counters["width"] = first->Slot().width;
  state.counters["height"] = first->Slot().height;
}

// The texture size of the sources over a record of that many songs.
TextureSize FrameTextureSize(int songs) {
  HeldRecord record;
  record.Write(SettingsRecordText(0, songs));
  Scene scene(1);
  scene.Frame();
  const TextureSlot& slot = static_cast<OstvelThanksImage*>(scene.sources[0])->Slot();
  return {slot.width, slot.height};
}

// The host's copy of every source's pixels, each source its own buffers.
void HostCopiesFloor(benchmark::State& state, int count, TextureSize size) {
  const size_t bytes = static_cast<size_t>(size.width) * size.height * 4;
  std::vector<std::vector<char>> from(count, std::vector<char>(bytes, 1));
  std::vector<std::vector<char>> to(count, std::vector<char>(bytes, 0));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      std::memcpy(to[i].data(), from[i].data(), bytes);
      benchmark::DoNotOptimize(to[i].data());
    }
    benchmark::ClobberMemory();
  }
}

}  // namespace

void RegisterPipelineBenchmarks() {
  AddBenchmark("Floor/record_access", RecordAccessFloor);
  AddBenchmark("PollSharedChannel/full_record", [](benchmark::State& s) { PollBench(s, true); });
  AddBenchmark("PollSharedChannel/empty_record", [](benchmark::State& s) { PollBench(s, false); });
  Comparisons().push_back({"PollSharedChannel/full_record", "Floor/record_access", 1, 0.0, 20e-6});
  Comparisons().push_back({"PollSharedChannel/empty_record", "Floor/record_access"});

  struct Case {
    int sources, songs;
  };
  // The full list, and a shorter one whose host copies alone fit in 1 ms.
  for (const Case c : {Case{1, FullListSongs}, Case{8, FullListSongs}, Case{8, 20}}) {
    const TextureSize size = FrameTextureSize(c.songs);
    std::string name = "sources:" + std::to_string(c.sources);
    if (c.songs != FullListSongs) name += "/songs:" + std::to_string(c.songs);
    const std::string copies = "Floor/host_copies/" + name + "/" + std::to_string(size.width) +
                               "x" + std::to_string(size.height);
    AddBenchmark(copies, [=](benchmark::State& s) { HostCopiesFloor(s, c.sources, size); });
    AddBenchmark("PrepareFrame/" + name + "/unchanged_record",
                 [=](benchmark::State& s) { PrepareFrameBench(s, c.sources, false, c.songs); });
    AddBenchmark("PrepareFrame/" + name + "/changing_record",
                 [=](benchmark::State& s) { PrepareFrameBench(s, c.sources, true, c.songs); });
    Comparison unchanged{"PrepareFrame/" + name + "/unchanged_record", copies};
    if (c.sources == 8 && c.songs == FullListSongs) {
      unchanged.maxSeconds = 1e-3;
      unchanged.maxRatio = 0.2;  // the copies are no longer made
    }
    Comparisons().push_back(unchanged);
    Comparisons().push_back({"PrepareFrame/" + name + "/changing_record",
                             "Floor/raw_render/" + std::string("lines:") + std::to_string(c.songs),
                             c.sources});
  }
}
