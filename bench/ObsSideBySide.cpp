// velnor_obs_bench: the overlay source beside OBS Studio's own FreeType 2 text
// source (text_ft2_source_v2, in Debian's obs-studio package), in one
// headless libobs process on a private Xvfb (Mesa llvmpipe), 1920 x 1080 at
// 30 fps. Both show the same song list in the same face at the same pixel
// size: 1, 20 or 63 lines, plain or outlined, unchanged or changing every
// frame, in 1 or 8 sources. Per row it prints the frame's time with our
// sources and with the peer's, each above the time of the empty frame, and
// their ratio, taken in the same repetition; the repetitions interleave the
// rows and alternate which source goes first. Then the memory each extra
// source costs, and the goals.
//
// A frame's time runs from the first tick callback of the frame (before the
// sources tick and before the bridge hands the frame over) to the moment a
// probe, the scene's last item, has read the rendered picture back, which
// waits for the GPU to finish what the sources drew.
//
// Usage: velnor_obs_bench [--reps N] [--frames N] [--rows FILTER] [--pictures DIR]
//                         [--only ours|peer]
//   --rows: only the rows whose name holds FILTER ("lines:63/outlined")
//   --only: one side alone (for a profiler); no ratios
//   --pictures: a PNG of every scene measured, to look at
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "ObsHarness.h"
#include "SongList.h"
#include "platform/Utf.h"

using namespace obstest;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kFps = 30;
// Our source type: the id the bridge gives the plugin's class "NebrinVelnor点歌插件".
constexpr const char* kOurs = "velnor_NebrinVelnor_70b9_6b4c_63d2_4ef6";
constexpr const char* kPeerId = "text_ft2_source_v2";
// The face our default 宋体 resolves to through the package's aliases.
constexpr const char* kFace = "Noto Serif CJK SC";
constexpr int kFontCell = 42;  // the record's font size: the cell height

using Clock = std::chrono::steady_clock;

//------------------------------------------------------------------------------
// Frame timing, shared with the graphics thread.
struct Timing {
  std::mutex mutex;
  Clock::time_point start;
  bool ticked = false;
  bool measuring = false;
  std::vector<double> frames;      // milliseconds
  std::function<void()> perFrame;  // the frame's change of text
  uint64_t probed = 0;             // frames the probe saw
  bool capture = false;            // the next probe keeps the picture
  Frame picture;
} timing;

void OnTick(void* /*param*/, float /*seconds*/) {
  std::lock_guard<std::mutex> lock(timing.mutex);
  timing.start = Clock::now();
  timing.ticked = true;
  if (timing.perFrame) timing.perFrame();
}

gs_stagesurf_t* probeStage = nullptr;

// Reads the frame drawn so far back, so that the GPU's work is done.
void ProbeRender(void* /*data*/, gs_effect_t* /*effect*/) {
  gs_texture_t* target = gs_get_render_target();
  if (target) {
    const uint32_t w = gs_texture_get_width(target), h = gs_texture_get_height(target);
    if (probeStage && (gs_stagesurface_get_width(probeStage) != w ||
                       gs_stagesurface_get_height(probeStage) != h)) {
      gs_stagesurface_destroy(probeStage);
      probeStage = nullptr;
    }
    if (!probeStage) probeStage = gs_stagesurface_create(w, h, gs_texture_get_color_format(target));
    uint8_t* data = nullptr;
    uint32_t linesize = 0;
    gs_stage_texture(probeStage, target);
    if (gs_stagesurface_map(probeStage, &data, &linesize)) {
      std::lock_guard<std::mutex> lock(timing.mutex);
      const gs_color_format format = gs_texture_get_color_format(target);
      if (timing.capture && (format == GS_RGBA || format == LIBOBS_GS_BGRA)) {
        // RGBA rows as the BGRA of a Frame.
        const bool swap = format == GS_RGBA;
        Frame& f = timing.picture;
        f.width = w;
        f.height = h;
        f.bgra.resize(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y) {
          const uint8_t* row = data + size_t(y) * linesize;
          for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &f.bgra[(size_t(y) * w + x) * 4];
            p[0] = row[x * 4 + (swap ? 2 : 0)];
            p[1] = row[x * 4 + 1];
            p[2] = row[x * 4 + (swap ? 0 : 2)];
            p[3] = row[x * 4 + 3];
          }
        }
        timing.capture = false;
      } else if (timing.capture) {
        std::fprintf(stderr, "velnor_obs_bench: no picture of colour format %d\n", int(format));
        timing.capture = false;
      }
      gs_stagesurface_unmap(probeStage);
    }
  }
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(timing.mutex);
  if (timing.ticked && timing.measuring) {
    timing.frames.push_back(std::chrono::duration<double, std::milli>(now - timing.start).count());
  }
  timing.ticked = false;
  ++timing.probed;
}

uint64_t Probed() {
  std::lock_guard<std::mutex> lock(timing.mutex);
  return timing.probed;
}

bool WaitProbed(uint64_t frames) {
  const uint64_t target = Probed() + frames;
  return WaitUntil([&] { return Probed() >= target; },
                   std::chrono::milliseconds(int64_t(frames) * 1000 + 10000));
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

long ResidentKiB() {
  malloc_trim(0);
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

//------------------------------------------------------------------------------
// What is measured.
enum class Kind { Ours, Peer, Empty };

struct Row {
  int lines;
  bool outlined;
  bool changing;
  int sources;
  int em = 0;  // the text's em size in pixels; 0: the one of our default cell (kFontCell)
  std::string Name() const {
    return "lines:" + std::to_string(lines) + (outlined ? "/outlined" : "/plain") +
           (changing ? "/changing" : "/unchanged") + "/sources:" + std::to_string(sources) +
           (em ? "/em:" + std::to_string(em) : "");
  }
};

struct Sample {
  double frameMs = -1;  // the fastest frame: the one least disturbed by the machine's other work
  double cpuMs = -1;    // process CPU time per frame
};

// The peer's text: the lines of the list, one "\n" between them.
std::string PeerText(int first, int lines) {
  std::string text = platform::Utf16ToUtf8(SongLines(first, lines));
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The face's cell height per em (winAscent + winDescent over unitsPerEm):
// our font size is the cell height, the peer's the em.
double CellPerEm() {
  double ratio = 42.0 / 29.0;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFace));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* file = nullptr;
  int index = 0;
  FT_Library library = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FT_Init_FreeType(&library) == 0) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FT_Face face = nullptr;
    if (FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) == 0) {
      const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      if (os2 && os2->usWinAscent + os2->usWinDescent > 0 && face->units_per_EM > 0) {
        ratio = double(os2->usWinAscent + os2->usWinDescent) / face->units_per_EM;
      }
      FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return ratio;
}

obs_data_t* PeerSettings(const std::string& text, bool outlined, int pixelSize) {
  obs_data_t* settings = obs_data_create();
  obs_data_t* font = obs_data_create();
  obs_data_set_string(font, "face", kFace);
  obs_data_set_string(font, "style", "Regular");
  obs_data_set_int(font, "size", pixelSize);
  obs_data_set_int(font, "flags", 0);
  obs_data_set_obj(settings, "font", font);
  obs_data_release(font);
  obs_data_set_string(settings, "text", text.c_str());
  obs_data_set_bool(settings, "outline", outlined);
  obs_data_set_bool(settings, "antialiasing", true);
  obs_data_set_bool(settings, "drop_shadow", false);
  // Our default text colour 0xFF9000, as libobs's ABGR.
  obs_data_set_int(settings, "color1", 0xFF0090FF);
  obs_data_set_int(settings, "color2", 0xFF0090FF);
  return settings;
}

class Bench {
 public:
  bool Start(std::string* error) {
    if (!tree_.Install(error)) return false;
    ObsSession::Video video;
    video.width = kWidth;
    video.height = kHeight;
    video.fps = kFps;
    video.rawFrames = false;
    video.beforeModule = [] {
      static const DrawingSourceKind kind{"velnor_bench_probe", "frame probe", 1, 1, ProbeRender};
      static obs_source_info probe = DrawingSourceInfo(kind);
      obs_register_source(&probe);
      obs_add_tick_callback(&OnTick, nullptr);
    };
    if (!obs_.Start(tree_, video, error)) return false;
    if (!record_.Ok()) {
      *error = "the shared record could not be made";
      return false;
    }
    if (!ObsSession::OpenSystemModule("text-freetype2", error)) return false;
    ours_ = kOurs;
    if (!obs_source_get_display_name(kOurs)) {
      *error = std::string("no source type ") + kOurs;
      return false;
    }
    cellPerEm_ = CellPerEm();
    peerSize_ = int(double(kFontCell) / cellPerEm_ + 0.5);
    return true;
  }

  void Stop() {
    obs_remove_tick_callback(&OnTick, nullptr);
    obs_enter_graphics();
    if (probeStage) gs_stagesurface_destroy(probeStage);
    probeStage = nullptr;
    obs_leave_graphics();
    obs_.Stop();
  }

  int PeerSize() const { return peerSize_; }
  // The row's sizes: the peer's em and our cell height.
  int PeerEm(const Row& row) const { return row.em ? row.em : peerSize_; }
  int OurCell(const Row& row) const {
    return row.em ? int(double(row.em) * cellPerEm_ + 0.5) : kFontCell;
  }

  // With a folder, every scene's settled picture goes there as a PNG.
  void KeepPictures(const std::string& folder) { pictures_ = folder; }

  // Builds the row's scene of that kind, lets it settle, measures `frames`
  // frames, and takes it down again.
  Sample Measure(Kind kind, const Row& row, int frames) {
    Scene scene = Build(kind, row);
    Sample sample;
    if (!Settle(kind, scene)) {
      Teardown(scene);
      return sample;
    }
    if (!pictures_.empty() && kind != Kind::Empty) {
      {
        std::lock_guard<std::mutex> lock(timing.mutex);
        timing.capture = true;
      }
      WaitProbed(2);
      std::lock_guard<std::mutex> lock(timing.mutex);
      std::string name = row.Name();
      std::replace(name.begin(), name.end(), '/', '_');
      WritePng(pictures_ + "/" + name + (kind == Kind::Ours ? "_ours" : "_peer") + ".png",
               timing.picture);
    }
    {
      std::lock_guard<std::mutex> lock(timing.mutex);
      timing.frames.clear();
      timing.measuring = true;
    }
    const double cpu = CpuSeconds();
    const uint64_t first = Probed();
    WaitProbed(uint64_t(frames));
    const double cpuSpent = CpuSeconds() - cpu;
    const uint64_t seen = Probed() - first;
    std::vector<double> times;
    {
      std::lock_guard<std::mutex> lock(timing.mutex);
      timing.measuring = false;
      times.swap(timing.frames);
    }
    sample.frameMs = times.empty() ? -1.0 : *std::min_element(times.begin(), times.end());
    if (seen > 0) sample.cpuMs = cpuSpent * 1000.0 / double(seen);
    Teardown(scene);
    return sample;
  }

  // Resident memory with one source of the row and with `count`, in one
  // scene: what each source past the first costs (KiB).
  double MemoryPerExtraSource(Kind kind, const Row& row, int count) {
    Row one = row;
    one.sources = 1;
    Scene scene = Build(kind, one);
    double perExtra = -1;
    if (Settle(kind, scene)) {
      const long withOne = ResidentKiB();
      for (int i = 1; i < count; ++i) AddSource(kind, row, scene, i);
      if (Settle(kind, scene)) perExtra = double(ResidentKiB() - withOne) / double(count - 1);
    }
    Teardown(scene);
    return perExtra;
  }

 private:
  struct Scene {
    obs_scene_t* scene = nullptr;
    obs_source_t* probe = nullptr;
    obs_sceneitem_t* probeItem = nullptr;
    std::vector<obs_source_t*> sources;
    std::vector<obs_sceneitem_t*> items;
    obs_data_t* texts[2] = {nullptr, nullptr};  // the peer's two texts
  };

  void AddSource(Kind kind, const Row& row, Scene& s, int index) {
    obs_source_t* source = nullptr;
    const std::string name = "source " + std::to_string(index);
    if (kind == Kind::Ours) {
      source = obs_source_create(ours_.c_str(), name.c_str(), nullptr, nullptr);
    } else {
      obs_data_t* settings = PeerSettings(PeerText(0, row.lines), row.outlined, PeerEm(row));
      source = obs_source_create(kPeerId, name.c_str(), settings, nullptr);
      obs_data_release(settings);
    }
    if (!source) return;
    obs_sceneitem_t* item = obs_scene_add(s.scene, source);
    obs_sceneitem_set_order(s.probeItem, OBS_ORDER_MOVE_TOP);  // the probe draws last
    vec2 at;
    vec2_set(&at, float(index * 200), 0.0f);
    obs_sceneitem_set_pos(item, &at);
    s.sources.push_back(source);
    s.items.push_back(item);
  }

  Scene Build(Kind kind, const Row& row) {
    Scene s;
    const std::u16string records[2] = {
        SettingsRecordText(0, row.lines, row.outlined, OurCell(row)),
        SettingsRecordText(1, row.lines, row.outlined, OurCell(row))};
    record_.Write(records[0]);
    s.scene = obs_scene_create_private("bench");
    s.probe = obs_source_create_private("velnor_bench_probe", "probe", nullptr);
    s.probeItem = obs_scene_add(s.scene, s.probe);
    if (kind != Kind::Empty) {
      for (int i = 0; i < row.sources; ++i) AddSource(kind, row, s, i);
    }
    if (kind == Kind::Peer && row.changing) {
      s.texts[0] = obs_data_create();
      s.texts[1] = obs_data_create();
      obs_data_set_string(s.texts[0], "text", PeerText(0, row.lines).c_str());
      obs_data_set_string(s.texts[1], "text", PeerText(1, row.lines).c_str());
    }
    if (row.changing && kind != Kind::Empty) {
      std::lock_guard<std::mutex> lock(timing.mutex);
      auto turn = std::make_shared<uint64_t>(0);
      if (kind == Kind::Ours) {
        timing.perFrame = [this, records, turn] { record_.Write(records[++*turn & 1]); };
      } else {
        std::vector<obs_source_t*> peers = s.sources;
        obs_data_t* a = s.texts[0];
        obs_data_t* b = s.texts[1];
        timing.perFrame = [peers, a, b, turn] {
          obs_data_t* text = ++*turn & 1 ? b : a;
          for (obs_source_t* p : peers) obs_source_update(p, text);
        };
      }
    }
    obs_set_output_source(0, obs_scene_get_source(s.scene));
    return s;
  }

  // Until every source has drawn (a size of its own) and then a second more.
  bool Settle(Kind kind, const Scene& s) {
    const bool drawn = WaitUntil([&] {
      if (!WaitProbed(1)) return false;
      if (kind == Kind::Empty) return true;
      for (obs_source_t* source : s.sources) {
        if (obs_source_get_width(source) <= 32 || obs_source_get_height(source) < 32) return false;
      }
      return true;
    });
    return drawn && WaitProbed(kFps);
  }

  void Teardown(Scene& s) {
    {
      std::lock_guard<std::mutex> lock(timing.mutex);
      timing.perFrame = nullptr;
    }
    obs_set_output_source(0, nullptr);
    obs_scene_release(s.scene);
    for (obs_source_t* source : s.sources) obs_source_release(source);
    obs_source_release(s.probe);
    for (obs_data_t* text : s.texts) obs_data_release(text);
    obs_wait_for_destroy_queue();
  }

  TestTree tree_;
  ObsSession obs_;
  SharedRecord record_;
  std::string ours_;
  std::string pictures_;
  int peerSize_ = 29;
  double cellPerEm_ = 42.0 / 29.0;
};

//------------------------------------------------------------------------------
// The table.
struct Goal {
  std::string row;
  double maxRatio;
  bool cpu;  // judged on the CPU ratio, else on the frame time's
};

struct RowResult {
  Row row;
  std::vector<double> ours, peer, empty, oursCpu, peerCpu, emptyCpu;  // one per repetition
  std::vector<double> ratio, wholeRatio, cpuRatio;
};

std::string Spread(const std::vector<double>& v, const char* format) {
  if (v.empty()) return "-";
  char text[96];
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  char lo[24], hi[24], mid[24];
  std::snprintf(mid, sizeof mid, format, Median(v));
  std::snprintf(lo, sizeof lo, format, s.front());
  std::snprintf(hi, sizeof hi, format, s.back());
  std::snprintf(text, sizeof text, "%s (%s-%s)", mid, lo, hi);
  return text;
}

double LoadAverage() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3, frames = 30;
  std::string filter, pictures, only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--pictures")) pictures = argv[i + 1];
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    if (!std::strcmp(argv[i], "--reps")) reps = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(5, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rows")) filter = argv[i + 1];
  }
  std::vector<RowResult> results;
  for (int sources : {1, 8}) {
    for (bool changing : {false, true}) {
      for (bool outlined : {false, true}) {
        for (int lines : {1, 8, 20, FullListSongs}) {
          RowResult r;
          r.row = Row{lines, outlined, changing, sources};
          if (filter.empty() || r.row.Name().find(filter) != std::string::npos) {
            results.push_back(r);
          }
        }
      }
    }
  }
  // The whole list changing at other sizes, one source.
  for (bool outlined : {false, true}) {
    for (int em : {24, 48, 96}) {
      RowResult r;
      r.row = Row{FullListSongs, outlined, true, 1, em};
      if (filter.empty() || r.row.Name().find(filter) != std::string::npos) results.push_back(r);
    }
  }

  Bench bench;
  bench.KeepPictures(pictures);
  std::string error;
  if (!bench.Start(&error)) {
    std::fprintf(stderr, "velnor_obs_bench: %s\n", error.c_str());
    bench.Stop();
    return 1;
  }
  std::printf(
      "canvas %ux%u at %u fps; peer: %s, %s %d px (our cell %d px); %d repetitions of %d "
      "frames per row; load average at the start %.2f\n",
      kWidth, kHeight, kFps, kPeerId, kFace, bench.PeerSize(), kFontCell, reps, frames,
      LoadAverage());
  const double loadStart = LoadAverage();
  for (int rep = 0; rep < reps; ++rep) {
    std::vector<double> empties, emptyCpus;
    const Row emptyRow{1, false, false, 1};
    auto measureEmpty = [&] {
      const Sample e = bench.Measure(Kind::Empty, emptyRow, frames);
      empties.push_back(e.frameMs);
      emptyCpus.push_back(e.cpuMs);
    };
    measureEmpty();
    for (size_t i = 0; i < results.size(); ++i) {
      RowResult& r = results[i];
      const bool oursFirst = (rep + i) % 2 == 0;
      Sample ours, peer;
      const bool doOurs = only != "peer", doPeer = only != "ours";
      if (oursFirst && doOurs) ours = bench.Measure(Kind::Ours, r.row, frames);
      if (doPeer) peer = bench.Measure(Kind::Peer, r.row, frames);
      if (!oursFirst && doOurs) ours = bench.Measure(Kind::Ours, r.row, frames);
      r.ours.push_back(ours.frameMs);
      r.peer.push_back(peer.frameMs);
      r.oursCpu.push_back(ours.cpuMs);
      r.peerCpu.push_back(peer.cpuMs);
      if (i % 6 == 5) measureEmpty();
      std::fprintf(stderr, "rep %d %-40s ours %7.3f ms  peer %7.3f ms\n", rep + 1,
                   r.row.Name().c_str(), ours.frameMs, peer.frameMs);
    }
    measureEmpty();
    const double empty = Median(empties), emptyCpu = Median(emptyCpus);
    for (RowResult& r : results) {
      const double o = r.ours.back(), p = r.peer.back();
      r.empty.push_back(empty);
      r.emptyCpu.push_back(emptyCpu);
      if (o > 0 && p > 0) {
        r.ratio.push_back((o - empty) / std::max(p - empty, 1e-3));
        r.wholeRatio.push_back(o / p);
      }
      if (r.oursCpu.back() > 0 && r.peerCpu.back() > 0) {
        r.cpuRatio.push_back((r.oursCpu.back() - emptyCpu) /
                             std::max(r.peerCpu.back() - emptyCpu, 1e-3));
      }
    }
  }

  // Memory: each source past the first, 63 lines outlined, unchanged.
  const Row memoryRow{FullListSongs, true, false, 8};
  std::vector<double> oursMemory, peerMemory;
  for (int rep = 0; rep < 2; ++rep) {
    if (rep % 2 == 0) oursMemory.push_back(bench.MemoryPerExtraSource(Kind::Ours, memoryRow, 8));
    peerMemory.push_back(bench.MemoryPerExtraSource(Kind::Peer, memoryRow, 8));
    if (rep % 2 == 1) oursMemory.push_back(bench.MemoryPerExtraSource(Kind::Ours, memoryRow, 8));
  }
  bench.Stop();

  // The CPU goals (process CPU per frame above the empty scene's, every
  // thread), and the frame-time goals met before.
  const std::vector<Goal> goals = {
      {"lines:1/plain/unchanged/sources:1", 1.0, true},
      {"lines:8/plain/unchanged/sources:1", 1.0, true},
      {"lines:63/plain/unchanged/sources:1", 1.0, true},
      {"lines:63/plain/unchanged/sources:8", 0.6, true},
      {"lines:63/plain/changing/sources:1/em:24", 0.8, true},
      {"lines:63/plain/changing/sources:1/em:48", 0.8, true},
      {"lines:63/plain/changing/sources:1/em:96", 0.8, true},
      {"lines:63/outlined/changing/sources:1", 0.5, true},
      {"lines:63/outlined/changing/sources:1/em:24", 0.5, true},
      {"lines:63/outlined/changing/sources:1/em:48", 0.5, true},
      {"lines:63/outlined/changing/sources:1/em:96", 0.5, true},
      {"lines:63/plain/unchanged/sources:1", 1.0, false},
      {"lines:63/outlined/unchanged/sources:1", 0.5, false},
      {"lines:63/outlined/unchanged/sources:8", 0.5, false},
      {"lines:63/plain/changing/sources:1", 1.0, false},
      {"lines:63/outlined/changing/sources:1", 0.8, false},
  };
  std::printf(
      "\nframe time above the empty frame (%s ms), median of the repetitions (lowest-"
      "highest)\n",
      results.empty() ? "-" : Spread(results[0].empty, "%.3f").c_str());
  std::printf("%-44s %24s %24s %22s %20s %24s %24s %20s  %-22s %s\n", "row", "ours ms", "peer ms",
              "ours/peer", "whole frames", "cpu ours ms", "cpu peer ms", "cpu ours/peer", "goal",
              "met");
  std::printf("%s\n", std::string(250, '-').c_str());
  int missed = 0;
  for (const RowResult& r : results) {
    std::vector<double> oursAbove, peerAbove;
    for (size_t i = 0; i < r.ours.size(); ++i) {
      oursAbove.push_back(r.ours[i] - r.empty[i]);
      peerAbove.push_back(r.peer[i] - r.empty[i]);
    }
    std::string goal, met;
    for (const Goal& g : goals) {
      if (g.row != r.row.Name()) continue;
      char text[24];
      std::snprintf(text, sizeof text, "%s%s<= %.1f", goal.empty() ? "" : ", ",
                    g.cpu ? "cpu " : "time ", g.maxRatio);
      goal += text;
      const std::vector<double>& ratios = g.cpu ? r.cpuRatio : r.ratio;
      const bool ok = !ratios.empty() && Median(ratios) <= g.maxRatio;
      met += std::string(met.empty() ? "" : ", ") + (ok ? "yes" : "NO");
      missed += !ok;
    }
    std::vector<double> oursCpuAbove, peerCpuAbove;
    for (size_t i = 0; i < r.oursCpu.size() && i < r.emptyCpu.size(); ++i) {
      oursCpuAbove.push_back(r.oursCpu[i] - r.emptyCpu[i]);
      peerCpuAbove.push_back(r.peerCpu[i] - r.emptyCpu[i]);
    }
    std::printf("%-44s %24s %24s %22s %20s %24s %24s %20s  %-22s %s\n", r.row.Name().c_str(),
                Spread(oursAbove, "%.3f").c_str(), Spread(peerAbove, "%.3f").c_str(),
                Spread(r.ratio, "%.2f").c_str(), Spread(r.wholeRatio, "%.2f").c_str(),
                Spread(oursCpuAbove, "%.3f").c_str(), Spread(peerCpuAbove, "%.3f").c_str(),
                Spread(r.cpuRatio, "%.2f").c_str(), goal.c_str(), met.c_str());
  }
  const double oursKiB = Median(oursMemory), peerKiB = Median(peerMemory);
  const bool memoryMet = oursKiB >= 0 && peerKiB >= 0 && oursKiB <= peerKiB;
  missed += !memoryMet;
  std::printf(
      "\nmemory per extra source (%s): ours %.1f MiB, peer %.1f MiB  goal: ours <= peer  "
      "%s\n",
      memoryRow.Name().c_str(), oursKiB / 1024.0, peerKiB / 1024.0, memoryMet ? "yes" : "NO");
  std::printf("load average at the start %.2f, at the end %.2f\n", loadStart, LoadAverage());
  std::printf("\n%d goal(s) not met\n", missed);
  return 0;
}
