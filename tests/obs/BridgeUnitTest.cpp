// The bridge's own rules, without a running OBS Studio: source type ids, key
// codes, the element kept in OBS settings, the style properties.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ElementMirror.h"
#include "HostThread.h"
#include "KeyCodes.h"
#include "ObsHeaders.h"
#include "ObsTexture.h"
#include "QtDialog.h"
#include "RecordStyle.h"
#include "SourceId.h"
#include "StyleProperties.h"

namespace {

TEST(SourceTypeId, IsAsciiStableAndOneToOne) {
  const struct {
    const char16_t* name;
    const char* id;
  } cases[] = {
      {u"NebrinVelnor点歌插件", "velnor_NebrinVelnor_70b9_6b4c_63d2_4ef6"},
      {u"Text", "velnor_Text"},
      {u"a_b", "velnor_a_005fb"},  // a literal "_" cannot pose as an escape
      {u"a b/c", "velnor_a_0020b_002fc"},
      {u"", "velnor_"},
  };
  for (const auto& c : cases) EXPECT_EQ(SourceTypeId(String(c.name)), c.id);
  EXPECT_NE(SourceTypeId(String(u"a_005fb")), SourceTypeId(String(u"a_b")));
}

TEST(KeyCodes, VirtualKeysAndHotkeyControlModifiers) {
  const struct {
    uint32_t code;
    bool bound;
    obs_key_t key;
    uint32_t modifiers;
  } cases[] = {
      {0x78, true, OBS_KEY_F9, 0},
      {0x41, true, OBS_KEY_A, 0},
      {0x35, true, OBS_KEY_5, 0},
      {0x61, true, OBS_KEY_NUM1, 0},
      {0x87, true, OBS_KEY_F24, 0},
      {0x20, true, OBS_KEY_SPACE, 0},
      {0x178, true, OBS_KEY_F9, INTERACT_SHIFT_KEY},
      {0x278, true, OBS_KEY_F9, INTERACT_CONTROL_KEY},
      {0x441, true, OBS_KEY_A, INTERACT_ALT_KEY},
      {0x841, true, OBS_KEY_A, 0},  // the extended-key flag means nothing here
      {0x00, false, OBS_KEY_NONE, 0},
      {0xFF, false, OBS_KEY_NONE, 0},
      {0x10078, false, OBS_KEY_NONE, 0},  // not a hotkey-control value
  };
  for (const auto& c : cases) {
    obs_key_combination_t combo{};
    EXPECT_EQ(KeyCombinationForKeyCode(c.code, &combo), c.bound) << std::hex << c.code;
    if (!c.bound) continue;
    EXPECT_EQ(combo.key, c.key) << std::hex << c.code;
    EXPECT_EQ(combo.modifiers, c.modifiers) << std::hex << c.code;
  }
}

// An element written into OBS settings, through their JSON text and back,
// keeps every value with its type; a changed element changes the settings,
// removed values included.
TEST(ElementMirror, SurvivesTheJsonOfASceneCollection) {
  XElement* root = XElement::NewRoot(u"overlay");
  root->SetFloat(u"cx", 300.5f);
  XElement* data = root->CreateElement(u"data");
  data->SetString(u"font", u"宋体");
  data->SetInt(u"color", int(0xFFFF9000));
  data->SetFloat(u"baseSizeCY", 42.0f);
  data->SetString(u"innerId", u"-12345");
  data->SetString(u"gone", u"x");

  obs_data_t* settings = obs_data_create();
  StoreElement(*root, settings);
  data->RemoveItem(u"gone");
  StoreElement(*root, settings);
  obs_data_t* reloaded = obs_data_create_from_json(obs_data_get_json(settings));
  obs_data_release(settings);

  XElement* back = XElement::NewRoot(u"overlay");
  LoadElement(*back, reloaded);
  obs_data_release(reloaded);
  XElement* backData = back->GetElement(u"data");
  ASSERT_NE(backData, nullptr);
  EXPECT_EQ(back->GetFloat(u"cx"), 300.5f);
  EXPECT_EQ(backData->GetString(u"font"), String(u"宋体"));
  EXPECT_EQ(backData->GetInt(u"color"), int(0xFFFF9000));
  EXPECT_EQ(backData->GetFloat(u"baseSizeCY"), 42.0f);
  EXPECT_EQ(backData->GetString(u"innerId"), String(u"-12345"));
  EXPECT_FALSE(backData->HasItem(u"gone"));
  // Types as stored: the float stays a float although its value is whole.
  for (size_t i = 0; i < backData->NumItems(); ++i) {
    const XElement::Item* item = backData->ItemAt(i);
    if (item->key == u"baseSizeCY") {
      EXPECT_EQ(item->type, XElement::ValueType::Float);
    }
    if (item->key == u"color") {
      EXPECT_EQ(item->type, XElement::ValueType::Int);
    }
  }
  XElement::Release(back);
  XElement::Release(root);
}

// The plugin writes the record's style into every source when the record
// holds "Set|" and at least thirteen values; the properties say so then.
TEST(RecordStyle, ASettingsRecordOfFourteenFieldsCarriesAStyle) {
  const struct {
    const char16_t* text;
    bool carries;
  } cases[] = {
      {u"Set|宋体|30|-16711936|100|-16777216|100|1|0|0|1|2|-65536|100", true},
      {u"Set|宋体|30|-16711936|100|-16777216|100|1|0|0|1|2|-65536|100|0|#1#\r\nA", true},
      {u"Set|宋体|30|-16711936|100|-16777216|100|1|0|0|1|2|-65536", false},  // 13 fields
      {u"Set||30|-16711936|100|-16777216|100|1|0|0|1|2|-65536|100", false},  // bars run together
      {u"Set|", false},
      {u"set|宋体|30|-16711936|100|-16777216|100|1|0|0|1|2|-65536|100", false},
      {u"#2#\r\nA|B|C|D|E|F|G|H|I|J|K|L|M|N", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecordTextCarriesStyle(c.text), c.carries) << String(c.text).ToUtf8();
}

// A change in the properties writes the keys that changed and no other, so
// that what the engine wrote meanwhile stays; OBS Studio's colours are
// 0xAABBGGRR, the element's 0xAARRGGBB; values out of range are clamped.
TEST(StyleProperties, OnlyWhatChangedReachesTheElement) {
  XElement* data = XElement::NewRoot(u"data");
  data->SetInt(u"color", int(0xFF123456));  // written by the engine
  obs_data_t* settings = obs_data_create();
  SetStyleDefaults(settings);
  const OverlayStyle opened = StyleOfSettings(settings);
  EXPECT_EQ(opened, DefaultStyle());
  WriteStyleChanges(*data, opened, StyleOfSettings(settings));
  EXPECT_EQ(data->NumItems(), 1u);

  obs_data_set_int(settings, "bk_color", 0xFFFF0000);  // blue
  obs_data_set_int(settings, "bk_opacity", 250);
  obs_data_t* font =
      obs_data_create_from_json(R"({"face": "Noto Sans CJK SC", "size": 30, "flags": 5})");
  obs_data_set_obj(settings, "font", font);
  obs_data_release(font);
  WriteStyleChanges(*data, opened, StyleOfSettings(settings));
  EXPECT_EQ(data->GetInt(u"color"), int(0xFF123456));
  EXPECT_EQ(data->GetInt(u"backgroundColor"), int(0xFF0000FF));
  EXPECT_EQ(data->GetInt(u"backgroundOpacity"), 100);
  EXPECT_EQ(data->GetString(u"font"), String(u"Noto Sans CJK SC"));
  EXPECT_EQ(data->GetInt(u"fontSize"), 30);
  EXPECT_EQ(data->GetInt(u"bold"), 1);
  EXPECT_EQ(data->GetInt(u"underline"), 1);
  EXPECT_FALSE(data->HasItem(u"italic"));
  EXPECT_FALSE(data->HasItem(u"textOpacity"));
  obs_data_release(settings);
  XElement::Release(data);
}
}  // namespace

namespace {

// The one host thread: calls run there in order, a call made from the thread
// itself runs at once, and frame work skips while a modal call holds it.
TEST(HostThread, SerialisesCallsAndNeverWaitsBehindAModalCall) {
  HostThread thread;
  int pumps = 0;
  thread.Start([&] { ++pumps; });
  std::thread::id hostId;
  std::vector<int> order;
  thread.Run([&] {
    hostId = std::this_thread::get_id();
    thread.Run([&] { order.push_back(1); });   // nested: inline, no deadlock
    thread.Post([&] { order.push_back(3); });  // queued behind this call
    order.push_back(2);
  });
  thread.Run([&] { order.push_back(4); });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_NE(hostId, std::this_thread::get_id());

  std::mutex m;
  std::condition_variable cv;
  bool modalStarted = false, release = false;
  std::thread ui([&] {
    thread.Run(
        [&] {
          std::unique_lock<std::mutex> lock(m);
          modalStarted = true;
          cv.notify_all();
          cv.wait(lock, [&] { return release; });
        },
        /*modal=*/true);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return modalStarted; });
  }
  bool ran = false;
  EXPECT_FALSE(thread.RunUnlessModal([&] { ran = true; }));
  EXPECT_FALSE(ran);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  ui.join();
  EXPECT_TRUE(thread.RunUnlessModal([&] { ran = true; }));
  EXPECT_TRUE(ran);
  thread.Run([&] { EXPECT_EQ(std::this_thread::get_id(), hostId); });
  thread.Stop();
  EXPECT_GT(pumps, 0);
}

}  // namespace

namespace {

// The frame's work: runs on the host thread; while any call holds the thread
// the graphics thread gives up at the deadline, and no second frame task is
// queued behind the late one, which then runs once; behind a modal call no
// frame task is queued at all.
TEST(HostThread, FrameWorkNeverWaitsPastItsDeadlineNorPilesUp) {
  using namespace std::chrono_literals;
  HostThread thread;
  thread.Start(nullptr);
  std::thread::id ranOn;
  EXPECT_TRUE(thread.RunFrame([&] { ranOn = std::this_thread::get_id(); }, 10s));
  EXPECT_NE(ranOn, std::this_thread::get_id());

  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  auto hold = [&] {
    std::unique_lock<std::mutex> lock(m);
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  auto waitHolding = [&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return holding; });
  };
  auto letGo = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      release = true;
    }
    cv.notify_all();
  };

  // A long call (not marked modal) holds the thread.
  thread.Post(hold);
  waitHolding();
  std::atomic<int> frames{0};
  EXPECT_FALSE(thread.RunFrame([&] { ++frames; }, 20ms));  // late: given up
  EXPECT_FALSE(thread.RunFrame([&] { ++frames; }, 10s));   // the late one still pending
  letGo();
  thread.Run([] {});
  EXPECT_EQ(frames, 1);  // the late frame ran once, afterwards
  EXPECT_TRUE(thread.RunFrame([&] { ++frames; }, 10s));
  EXPECT_EQ(frames, 2);

  // A modal call: no frame task is taken while it runs.
  holding = release = false;
  std::thread ui([&] { thread.Run(hold, /*modal=*/true); });
  waitHolding();
  EXPECT_FALSE(thread.RunFrame([&] { ++frames; }, 10s));
  letGo();
  ui.join();
  thread.Run([] {});
  EXPECT_EQ(frames, 2);
  thread.Stop();
}

// Behind a modal call (the settings form): RunOrPost queues the task behind
// it and returns, WaitForModal gives up at its limit, and Leave ends the
// thread without waiting for the call (at the host's exit): what was queued
// never runs, and nothing more is taken.
TEST(HostThread, RunOrPostAndLeaveNeverWaitBehindAModalCall) {
  using namespace std::chrono_literals;
  // Never destroyed, as the bridge's: a thread that is left may still be
  // finishing its call when the test ends.
  static auto* thread = new HostThread;
  thread->Start(nullptr);
  std::mutex m;
  std::condition_variable cv;
  int holding = 0, released = 0, finished = 0;
  auto hold = [&] {
    std::unique_lock<std::mutex> lock(m);
    const int mine = ++holding;
    cv.notify_all();
    cv.wait(lock, [&] { return released >= mine; });
    ++finished;
    cv.notify_all();
  };
  auto waitFor = [&](int& counter, int value) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return counter >= value; });
  };
  auto letGo = [&] {
    std::lock_guard<std::mutex> lock(m);
    ++released;
    cv.notify_all();
  };

  bool ran = false;
  EXPECT_TRUE(thread->RunOrPost([&] { ran = true; }));
  EXPECT_TRUE(ran);  // nothing modal: it ran before the call returned
  EXPECT_TRUE(thread->WaitForModal(0ms));

  ASSERT_TRUE(thread->Post(hold, /*modal=*/true));
  waitFor(holding, 1);
  std::atomic<bool> behind{false};
  EXPECT_TRUE(thread->RunOrPost([&] { behind = true; }));
  EXPECT_FALSE(thread->WaitForModal(20ms));
  EXPECT_FALSE(behind);
  letGo();
  EXPECT_TRUE(thread->WaitForModal(60s));
  thread->Run([] {});
  EXPECT_TRUE(behind);

  ASSERT_TRUE(thread->Post(hold, /*modal=*/true));
  waitFor(holding, 2);
  std::atomic<bool> dropped{false};
  ASSERT_TRUE(thread->Post([&] { dropped = true; }));
  thread->Leave();
  EXPECT_FALSE(thread->Post([&] { dropped = true; }));
  EXPECT_FALSE(thread->RunOrPost([&] { dropped = true; }));
  thread->Run([&] { dropped = true; });  // returns at once, runs nothing
  letGo();
  waitFor(finished, 2);
  EXPECT_FALSE(dropped);
}

// Textures handed one picture share one copy of it (one buffer, one gs
// texture); a texture handed the picture it holds copies nothing; and a
// texture whose picture changes never changes what another shows.
TEST(ObsTexture, SharesOnePictureAndNeverShowsAnothersChange) {
  constexpr unsigned w = 4, h = 2;
  auto picture = [](uint8_t value) { return std::vector<uint8_t>(w * h * 4, value); };
  const std::vector<uint8_t> a = picture(1), b = picture(2), c = picture(3);
  const uint64_t idA = NewFrameId(), idB = NewFrameId();
  auto make = [&](const std::vector<uint8_t>& px, uint64_t id) {
    AnnounceFrame(px.data(), id);
    return std::unique_ptr<ObsTexture>(
        static_cast<ObsTexture*>(MakeObsTexture(w, h, GS_BGRA, px.data())));
  };
  auto upload = [](ObsTexture& t, const std::vector<uint8_t>& px, uint64_t id) {
    if (id) AnnounceFrame(px.data(), id);
    t.UploadPixels(px.data(), GS_IMAGEFORMAT_BGRA, w * 4);
  };

  auto first = make(a, idA);
  auto second = make(a, idA);
  auto third = make(a, 0);  // not announced: a copy of its own
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->Pixels(), second->Pixels());
  EXPECT_NE(third->Pixels(), first->Pixels());

  // A new picture for the first: the second still shows the old one.
  upload(*first, b, idB);
  EXPECT_NE(first->Pixels(), second->Pixels());
  EXPECT_EQ(first->Pixels()->Snapshot(), b);
  EXPECT_EQ(second->Pixels()->Snapshot(), a);
  // The second gets it too: they share again, without a copy.
  upload(*second, b, idB);
  EXPECT_EQ(first->Pixels(), second->Pixels());

  // Announced as the picture held: nothing is copied (the bytes differ here
  // only to show that; a plugin announces a picture only with its pixels).
  upload(*first, c, idB);
  EXPECT_EQ(first->Pixels()->Snapshot(), b);
  // Not announced: copied, and only into the texture handed them.
  upload(*first, c, 0);
  EXPECT_EQ(first->Pixels()->Snapshot(), c);
  EXPECT_EQ(second->Pixels()->Snapshot(), b);
  // The same id with another size is not that picture.
  AnnounceFrame(b.data(), idB);
  std::unique_ptr<Texture> other(MakeObsTexture(w, h / 2, GS_BGRA, b.data()));
  EXPECT_NE(static_cast<ObsTexture*>(other.get())->Pixels(), second->Pixels());

  // A released texture leaves the others' pixels as they were.
  first.reset();
  second.reset();
  EXPECT_EQ(third->Pixels()->Snapshot(), a);
  ReleaseSpareTextures();
}

}  // namespace

namespace {

// The ink bands hold every texel within one of ink, never overlap, stay in
// the picture, and leave out the rows and the gaps between words where no
// ink is near.
TEST(ObsTexture, InkBandsCoverTheInkAndItsReachOnly) {
  constexpr unsigned w = 40, h = 12;
  const struct {
    const char* name;
    std::vector<std::pair<unsigned, unsigned>> ink;  // texels (x, y) with alpha
    size_t bands;
  } cases[] = {
      {"nothing", {}, 0},
      {"one texel", {{20, 6}}, 1},
      {"corners", {{0, 0}, {w - 1, h - 1}}, 2},
      {"two words on a line", {{2, 3}, {3, 4}, {4, 3}, {30, 3}, {31, 4}}, 2},
      {"a word's letters close together", {{2, 3}, {6, 3}, {10, 4}}, 1},
      {"two lines", {{5, 1}, {6, 1}, {5, 9}, {8, 10}}, 2},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> picture(w * h * 4, 0);
    for (auto [x, y] : c.ink) picture[(y * w + x) * 4 + 3] = 200;
    const std::vector<TexelRect> bands = InkBands(picture.data(), w, h);
    EXPECT_EQ(bands.size(), c.bands) << c.name;
    auto inside = [&](unsigned x, unsigned y) {
      int n = 0;
      for (const TexelRect& b : bands) n += x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
      return n;
    };
    size_t covered = 0;
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        EXPECT_LE(inside(x, y), 1) << c.name << ": bands overlap at " << x << "," << y;
        covered += inside(x, y);
      }
    }
    for (auto [x, y] : c.ink) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = int(x) + dx, ny = int(y) + dy;
          if (nx < 0 || ny < 0 || nx >= int(w) || ny >= int(h)) continue;
          EXPECT_EQ(inside(unsigned(nx), unsigned(ny)), 1) << c.name << ": " << nx << "," << ny;
        }
      }
    }
    EXPECT_LT(covered, size_t(w) * h / 2) << c.name << ": far more than the ink's reach";
  }
}

// A picture of one colour is kept as its alpha; one of several colours as it
// is; both show exactly what was handed over where there is ink.
TEST(ObsTexture, OneColouredPicturesKeepTheirAlphaAndShowTheSame) {
  constexpr unsigned w = 6, h = 2;  // rows of alpha not a multiple of 4 bytes
  auto texel = [](uint32_t argb) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &argb, 4);
    return b;
  };
  std::vector<uint8_t> plain, outlined;
  for (unsigned i = 0; i < w * h; ++i) {
    const uint32_t a = (i * 37) % 256;
    const std::vector<uint8_t> p = texel(a ? (a << 24 | 0xFF9000u) : 0x00123456u);
    const std::vector<uint8_t> o = texel(a ? (a << 24 | (i % 3 ? 0xFF9000u : 0x000000u)) : 0u);
    plain.insert(plain.end(), p.begin(), p.end());
    outlined.insert(outlined.end(), o.begin(), o.end());
  }
  for (const auto* picture : {&plain, &outlined}) {
    std::unique_ptr<Texture> t(MakeObsTexture(w, h, GS_BGRA, picture->data()));
    const std::vector<uint8_t> shown = static_cast<ObsTexture*>(t.get())->Pixels()->Snapshot();
    ASSERT_EQ(shown.size(), picture->size());
    for (size_t i = 0; i < shown.size(); i += 4) {
      if ((*picture)[i + 3] == 0) {
        EXPECT_EQ(shown[i + 3], 0) << i / 4;  // no ink: nothing drawn, whatever its colour bits
      } else {
        EXPECT_EQ(std::memcmp(&shown[i], &(*picture)[i], 4), 0) << i / 4;
      }
    }
  }
}

// A process without Qt (headless libobs, velnor-host) gets no box from the
// Qt path and no Qt loaded by trying it.
TEST(QtDialog, NoQtIsLoadedIntoAProcessWithoutOne) {
  ASSERT_FALSE(QtWidgetsInProcess());
  SetQtDialogFolder(OBS_TEST_STAGE_LIB);
  EXPECT_FALSE(ShowQtDialog("VelnorMusic", "text", "details"));
  EXPECT_EQ(dlopen("libQt5Core.so.5", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(dlopen("libVelnorObsDialogs.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

}  // namespace
