// How the plugin's slots follow an OBS source's life:
//   create      -> the element, the class's create callback
//   load        -> the element takes what the source's private settings saved
//   each frame  -> the message pump, then for every source PrepareFrame and
//                  AdvanceTime, then DrawAt at (0, 0) in the reported size,
//                  recorded as the frame's sprites: one hand-over to the host
//                  thread for all sources (Bridge::Frame)
//   video_tick  -> whether the record's style came or went, for the properties
//   video_render-> the sprites of the frame shown (every source's of one
//                  frame, committed together, taken at libobs's tick)
//   get_width/height -> the far corner of those sprites (the drawn
//                  texture's size), rounded up
//   activate / deactivate -> OnSceneStart / OnSceneStop
//   update      -> the style properties that changed -> element, ReloadSettings
//   properties  -> the style properties and a button that hands the class's
//                  configure callback (the engine's settings form) to the host
//                  thread and returns
//   destroy     -> OnSceneStop when the source was never stopped, the destructor
// Every call runs on the host thread. The graphics thread waits for the
// frame's work only when it is late, 5 ms at most (Bridge::OnFrame), and
// never behind a call that may take long (the engine's settings form, a
// scene start that waits for the desktop platform): it draws the frame
// committed last, and scene start and stop are queued.
//
// Where a source's state lives. The settings of an OBS source are what its
// Properties dialog edits and compares (a dialog closed with changes in them
// asks whether to keep them), so they hold only what the streamer sets there:
// the style properties. Everything the plugin keeps in its element (the
// engine instance's id, the sizes it measures, what the engine and the shared
// record write) is kept in the source's private settings under kElementKey,
// which libobs saves and loads with the scene collection and no dialog shows.
// A loaded source gets its private settings only after its creation: every
// call first takes them over when they are new (TakeSavedElement).
#include "SourceType.h"

#include <algorithm>
#include <cmath>

#include "Bridge.h"
#include "ElementMirror.h"
#include "Locale.h"
#include "RecordStyle.h"

namespace {

constexpr const char* kElementKey = "velnor_element";
constexpr const char* kConfigureButton = "velnor_configure";
constexpr const char* kRecordStyleInfo = "velnor_record_style";
// How often a frame looks whether the record's style came or went.
constexpr auto kRecordLookInterval = std::chrono::seconds(1);

uint32_t ToPixels(float v) {
  if (!std::isfinite(v) || v <= 0.0f) return 0;
  if (v >= float(kMaxTextureSide)) return kMaxTextureSide;
  return static_cast<uint32_t>(std::ceil(v));
}

XElement* DataOf(const BridgeSource& s) { return s.root ? s.root->GetElement(u"data") : nullptr; }

// Host thread: runs fn with libobs's source, or with null once Destroy has
// let go of it, under the lock that Destroy takes to let go.
template <typename Fn>
auto WithSource(const BridgeSource& s, Fn fn) {
  std::lock_guard<std::mutex> lock(s.sourceMutex);
  return fn(s.source);
}

std::string NameOf(const BridgeSource& s) {
  return WithSource(s, [&](obs_source_t* source) {
    const char* name = source ? obs_source_get_name(source) : s.goneName.c_str();
    return std::string(name ? name : "");
  });
}

// Host thread, right after PrepareFrame: the plugin draws at its own size
// (DrawAt at the origin in the size it reports, so its texture lands at one
// texel per pixel), and what it drew becomes the frame's sprites and the
// size OBS Studio sees: the far corner of the sprites. A draw of nothing (no
// texture yet) is a source of size 0.
void RecordDraw(BridgeSource& s, DrawList& list, uint32_t& width, uint32_t& height) {
  Bridge& bridge = Bridge::Instance();
  bridge.Backend().SetDrawTarget(&list);
  s.plugin->DrawAt(Vect2{0.0f, 0.0f}, s.plugin->ReportSize());
  bridge.Backend().SetDrawTarget(nullptr);
  float right = 0.0f, bottom = 0.0f;
  for (const SpriteDraw& sprite : list) {
    right = std::max({right, sprite.x1, sprite.x2});
    bottom = std::max({bottom, sprite.y1, sprite.y2});
  }
  width = ToPixels(right);
  height = ToPixels(bottom);
}

// An engine instance belongs to one source: its window's messages land in one
// data element, and the destruction of either source would retire it for
// both. A source that comes with the instance of another live source (a copy
// of its saved state) leaves it and gets its own at its first scene start.
void KeepInstanceOwn(BridgeSource& s) {
  XElement* data = DataOf(s);
  if (!data) return;
  const String innerId = data->GetString(u"innerId", u"");
  if (innerId.IsEmpty()) return;
  for (const BridgeSource* other : Bridge::Instance().Live()) {
    const XElement* otherData = other == &s ? nullptr : DataOf(*other);
    if (!otherData || otherData->GetString(u"innerId", u"") != innerId) continue;
    data->RemoveItem(u"innerId");
    blog(LOG_INFO, "[velnor-music] '%s' came with the engine instance of '%s': it gets its own",
         NameOf(s).c_str(), NameOf(*other).c_str());
    return;
  }
}

bool PrivateSettingsShared(const BridgeSource& s) {
  const auto& live = Bridge::Instance().Live();
  return std::any_of(live.begin(), live.end(), [&](const BridgeSource* other) {
    return other != &s && other->kept == s.kept;
  });
}

// Host thread, first thing in every call: when the source's private
// settings hold an element this source did not keep there itself (a loaded
// source gets its saved ones right after its creation, a copy those of its
// original), the element takes what it holds, and the source keeps its
// element in an object of its own from now on (libobs shares the objects of
// copied settings between the copies).
void TakeSavedElement(BridgeSource& s) {
  obs_data_t* current = nullptr;
  const bool live = WithSource(s, [&](obs_source_t* source) {
    if (source) current = obs_source_get_private_settings(source);
    return source != nullptr;
  });
  // A source that libobs has let go of keeps what it held.
  if (!live) {
  } else if (current == s.kept) {
    obs_data_release(current);
  } else {
    obs_data_release(s.kept);
    s.kept = current;
  }
  if (!s.kept) return;
  if (PrivateSettingsShared(s)) {
    // One settings object for two live sources (a script that loaded one
    // saved state twice): the first keeps its element there, this one none.
    if (!s.keptElement) s.keptElement = obs_data_create();
    return;
  }
  obs_data_t* saved = obs_data_get_obj(s.kept, kElementKey);
  if (saved && saved != s.keptElement) {
    LoadElement(*s.root, saved);
    KeepInstanceOwn(s);
    obs_data_release(s.keptElement);
    s.keptElement = nullptr;
  }
  obs_data_release(saved);
  if (!s.keptElement) {
    s.keptElement = obs_data_create();
    obs_data_set_obj(s.kept, kElementKey, s.keptElement);
    s.keptRevision = ~uint64_t{0};  // written whole below
    KeepElement(s);
  }
}

bool IsStyleKey(const char* key) { return IsStylePropertyId(key); }

// Scene collections of earlier versions kept the element in the settings
// themselves: it moves to the private settings, and the style it holds
// becomes the style properties'.
void TakeLegacyElement(BridgeSource& s, obs_data_t* settings) {
  obs_data_t* legacy = obs_data_get_obj(settings, "data");
  if (!legacy) return;
  obs_data_release(legacy);
  LoadElement(*s.root, settings, IsStyleKey);
  std::vector<std::string> moved;
  for (obs_data_item_t* item = obs_data_first(settings); item; obs_data_item_next(&item)) {
    const char* name = obs_data_item_get_name(item);
    if (name && !IsStyleKey(name)) moved.emplace_back(name);
  }
  for (const std::string& name : moved) obs_data_erase(settings, name.c_str());
  if (const XElement* data = DataOf(s); data && s.cls->styled) StyleKeysToSettings(*data, settings);
}

const char* GetName(void* typeData) {
  const auto* cls = static_cast<const SourceClass*>(typeData);
  return cls->styled ? Text("SourceName") : cls->displayName.c_str();
}

void* Create(obs_data_t* settings, obs_source_t* source) {
  const auto* cls = static_cast<const SourceClass*>(obs_source_get_type_data(source));
  if (!cls) return nullptr;
  auto* s = new BridgeSource;
  s->cls = cls;
  s->source = source;
  Bridge& bridge = Bridge::Instance();
  bridge.Thread().Run([&] {
    const char* name = obs_source_get_name(source);
    s->root = XElement::NewRoot(String::FromUtf8(name ? name : "source").Array());
    if (!s->root) return;
    XElement* data = s->root->CreateElement(u"data");
    if (!data) return;
    TakeLegacyElement(*s, settings);
    if (cls->styled) {
      // A new source takes the style its settings were made with.
      s->style = StyleOfSettings(settings);
      WriteStyleChanges(*data, DefaultStyle(), s->style);
    }
    TakeSavedElement(*s);
    s->plugin = cls->reg.createProc(data);
    if (!s->plugin) return;
    KeepElement(*s);
    bridge.AddLive(s);
  });
  if (!s->plugin) {
    blog(LOG_WARNING, "[velnor-music] the plugin made no source of class '%s'",
         cls->displayName.c_str());
    bridge.Thread().Run([&] {
      XElement::Release(s->root);
      obs_data_release(s->keptElement);
      obs_data_release(s->kept);
    });
    delete s;
    return nullptr;
  }
  return s;
}

// libobs lets go of the source when this returns; the plugin's part goes on
// the host thread, at once, or behind the settings form when that holds the
// thread (the streamer may keep it open for long, and OBS Studio waits for
// its sources' destruction when it closes a scene collection or ends).
void Destroy(void* data) {
  auto* s = static_cast<BridgeSource*>(data);
  Bridge::Instance().StopShowing(s);  // the graphics thread lets go of it now
  {
    std::lock_guard<std::mutex> lock(s->sourceMutex);
    const char* name = obs_source_get_name(s->source);
    s->goneName = name ? name : "";
    s->source = nullptr;
  }
  auto release = [s] {
    s->draw.clear();
    delete s;
    ReleasePendingTextures();
  };
  Bridge& bridge = Bridge::Instance();
  const bool handed = bridge.Thread().RunOrPost([s, release, &bridge] {
    bridge.RemoveLive(s);
    RetirePluginPart(*s);
    obs_data_release(s->keptElement);
    s->keptElement = nullptr;
    obs_data_release(s->kept);
    s->kept = nullptr;
    release();
  });
  // The host thread has ended (the module is unloaded): the plugin's part
  // goes with the process.
  if (!handed) release();
}

uint32_t GetWidth(void* data) { return static_cast<BridgeSource*>(data)->width; }
uint32_t GetHeight(void* data) { return static_cast<BridgeSource*>(data)->height; }

void GetDefaults(void* typeData, obs_data_t* settings) {
  if (static_cast<const SourceClass*>(typeData)->styled) SetStyleDefaults(settings);
}

// What the streamer changed in the style properties reaches the element;
// what stayed as it was is not written again (the engine or the record may
// have written those keys since).
void Update(void* data, obs_data_t* settings) {
  auto* s = static_cast<BridgeSource*>(data);
  obs_data_addref(settings);
  Bridge::Instance().Thread().Post([s, settings] {
    if (s->plugin) {
      TakeSavedElement(*s);
      if (s->cls->styled) {
        const OverlayStyle next = StyleOfSettings(settings);
        WriteStyleChanges(*DataOf(*s), s->style, next);
        s->style = next;
      }
      s->plugin->ReloadSettings();
      KeepElement(*s);
    }
    obs_data_release(settings);
  });
}

void Load(void* data, obs_data_t* /*settings*/) {
  auto* s = static_cast<BridgeSource*>(data);
  Bridge::Instance().Thread().Post([s] {
    if (s->plugin) TakeSavedElement(*s);
  });
}

// Scene start wakes or launches the desktop platform with a message that
// waits for its answer: modal, so that frames go on meanwhile.
void Activate(void* data) {
  auto* s = static_cast<BridgeSource*>(data);
  Bridge::Instance().Thread().Post(
      [s] {
        if (!s->plugin || s->started) return;
        TakeSavedElement(*s);
        s->started = true;
        s->plugin->OnSceneStart();
        KeepElement(*s);
      },
      /*modal=*/true);
}

void Deactivate(void* data) {
  auto* s = static_cast<BridgeSource*>(data);
  Bridge::Instance().Thread().Post([s] {
    if (!s->plugin || !s->started) return;
    TakeSavedElement(*s);
    s->started = false;
    s->plugin->OnSceneStop();
    KeepElement(*s);
  });
}

// Graphics thread, about once a second: when the record's style comes or
// goes, an open Properties dialog is asked to show it.
void LookAtRecordStyle(BridgeSource& s) {
  if (!s.cls->styled) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < s.nextRecordLook) return;
  s.nextRecordLook = now + kRecordLookInterval;
  const bool carries = RecordCarriesStyle();
  if (carries == s.recordStyle) return;
  s.recordStyle = carries;
  obs_source_update_properties(s.source);
}

// The frame's work is handed over for every source at once (Bridge::Frame),
// before libobs ticks the sources.
void Tick(void* data, float /*seconds*/) { LookAtRecordStyle(*static_cast<BridgeSource*>(data)); }

// Every render of the frame (the program, the previews, a filter's texture)
// draws the sprites of the frame the bridge shows (Bridge::ShowNextFrame).
void Render(void* data, gs_effect_t* /*effect*/) {
  RenderDrawList(static_cast<BridgeSource*>(data)->draw);
}

void Save(void* data, obs_data_t* /*settings*/) {
  auto* s = static_cast<BridgeSource*>(data);
  Bridge::Instance().Thread().RunUnlessModal([&] {
    if (!s->plugin) return;
    TakeSavedElement(*s);
    KeepElement(*s);
  });
}

// Host thread: the engine's settings form for the source, which holds the
// thread until the streamer closes it; `held` keeps libobs's source alive
// until then.
void RunSettingsForm(BridgeSource* s, obs_source_t* held) {
  bool accepted = false;
  if (s->plugin) {
    TakeSavedElement(*s);
    accepted = s->cls->reg.configProc(s->root, 0);
  }
  const bool ended = Bridge::Instance().EndForm([&] {
    // Accepted settings take effect at once, as in every host.
    if (accepted && s->plugin) s->plugin->ReloadSettings();
    if (s->plugin) KeepElement(*s);
    blog(LOG_INFO, "[velnor-music] settings of '%s' %s", NameOf(*s).c_str(),
         accepted ? "accepted" : "not accepted");
  });
  if (ended) obs_source_release(held);
}

// libobs hands the button the clicked source's own data. The form stays
// open for as long as the streamer likes, so the click hands it to the host
// thread and returns: OBS Studio's window goes on working meanwhile. One
// form at a time; the source lives until its form has closed, wherever the
// streamer removes it meanwhile.
bool ConfigureClicked(obs_properties_t* /*props*/, obs_property_t* /*property*/, void* data) {
  auto* s = static_cast<BridgeSource*>(data);
  if (!s || !s->cls->reg.configProc) return false;
  Bridge& bridge = Bridge::Instance();
  if (!bridge.BeginForm()) {
    blog(LOG_INFO, "[velnor-music] the settings form is open already (or OBS Studio is ending)");
    return false;
  }
  obs_source_t* held = obs_source_get_ref(s->source);
  const bool handed =
      held && bridge.Thread().Post([s, held] { RunSettingsForm(s, held); }, /*modal=*/true);
  if (!handed) {
    bridge.EndForm([] {});
    obs_source_release(held);
  }
  return false;
}

// Reads nothing from the source but the record: showing the properties
// changes no settings.
obs_properties_t* GetProperties(void* data, void* typeData) {
  const auto* cls = static_cast<const SourceClass*>(typeData);
  obs_properties_t* props = obs_properties_create();
  if (cls->styled) {
    if (RecordCarriesStyle()) {
      obs_property_t* info =
          obs_properties_add_text(props, kRecordStyleInfo, Text("RecordStyle"), OBS_TEXT_INFO);
      obs_property_text_set_info_type(info, OBS_TEXT_INFO_WARNING);
    }
    AddStyleProperties(props);
  }
  if (data && cls->reg.configProc) {
    obs_properties_add_button(props, kConfigureButton, Text("Configure"), ConfigureClicked);
  }
  return props;
}

}  // namespace

void RetirePluginPart(BridgeSource& s) {
  // A source released right after it left the output may never see
  // deactivate; the engine still hears that its scene stopped.
  if (s.started) {
    s.plugin->OnSceneStop();
    s.started = false;
  }
  delete s.plugin;
  s.plugin = nullptr;
  XElement::Release(s.root);
  s.root = nullptr;
}

void KeepElement(BridgeSource& s) {
  if (!s.root || !s.keptElement || s.root->Revision() == s.keptRevision) return;
  StoreElement(*s.root, s.keptElement);
  s.keptRevision = s.root->Revision();
}

void PrepareSourceFrame(BridgeSource& s, uint32_t milliseconds) {
  if (!s.plugin) return;
  TakeSavedElement(s);
  s.plugin->PrepareFrame();
  s.plugin->AdvanceTime(milliseconds);
  KeepElement(s);
}

bool DrawSourceFrame(BridgeSource& s, DrawList& sprites, uint32_t& width, uint32_t& height) {
  if (!s.plugin) return false;
  RecordDraw(s, sprites, width, height);
  return true;
}

void RegisterSourceType(SourceClass& cls) {
  cls.styled = HasStyleProperties(cls.reg.className);
  obs_source_info& info = cls.info;
  info = obs_source_info{};
  info.id = cls.id.c_str();
  info.type = OBS_SOURCE_TYPE_INPUT;
  info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
  info.get_name = GetName;
  info.create = Create;
  info.destroy = Destroy;
  info.get_width = GetWidth;
  info.get_height = GetHeight;
  info.get_defaults2 = GetDefaults;
  info.update = Update;
  info.load = Load;
  info.activate = Activate;
  info.deactivate = Deactivate;
  info.video_tick = Tick;
  info.video_render = Render;
  info.save = Save;
  info.get_properties2 = GetProperties;
  info.icon_type = OBS_ICON_TYPE_TEXT;
  info.type_data = &cls;
  obs_register_source(&info);
}
