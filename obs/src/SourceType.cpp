// How the plugin's slots follow an OBS source's life:
//   create      -> the element (settings -> element), the class's create callback
//   each frame  -> the message pump, then for every source PrepareFrame and
//                  AdvanceTime, then DrawAt at (0, 0) in the reported size,
//                  recorded as the frame's sprites: one hand-over to the host
//                  thread for all sources (Bridge::Frame)
//   video_render-> the newest recorded sprites
//   get_width/height -> the far corner of the recorded sprites (the drawn
//                  texture's size), rounded up
//   activate / deactivate -> OnSceneStart / OnSceneStop
//   update      -> settings -> element, ReloadSettings
//   properties  -> a button that runs the class's configure callback
//   destroy     -> OnSceneStop when the source was never stopped, the destructor
// Every call runs on the host thread; after each one the element is written
// back into the source's settings (after a frame only when it changed). The
// graphics thread never waits for the host thread longer than a deadline,
// nor behind a call that may take long (the engine's settings form, a scene
// start that waits for the desktop platform): meanwhile the frame draws the
// last sprites, and scene start and stop are queued.
#include "SourceType.h"

#include <algorithm>
#include <cmath>

#include "Bridge.h"
#include "ElementMirror.h"

namespace {

constexpr const char* kConfigureButton = "velnor_configure";
constexpr const char* kConfigureLabel = "点歌设置 (song-request settings)";

uint32_t ToPixels(float v) {
  if (!std::isfinite(v) || v <= 0.0f) return 0;
  if (v >= float(kMaxTextureSide)) return kMaxTextureSide;
  return static_cast<uint32_t>(std::ceil(v));
}

// Host thread, right after PrepareFrame: the plugin draws at its own size
// (DrawAt at the origin in the size it reports, so its texture lands at one
// texel per pixel), and what it drew becomes the frame's sprites and the
// size OBS Studio sees: the far corner of the sprites. A draw of nothing (no
// texture yet) is a source of size 0.
void RecordDraw(BridgeSource& s, DrawList& list) {
  Bridge& bridge = Bridge::Instance();
  bridge.Backend().SetDrawTarget(&list);
  s.plugin->DrawAt(Vect2{0.0f, 0.0f}, s.plugin->ReportSize());
  bridge.Backend().SetDrawTarget(nullptr);
  float right = 0.0f, bottom = 0.0f;
  for (const SpriteDraw& sprite : list) {
    right = std::max({right, sprite.x1, sprite.x2});
    bottom = std::max({bottom, sprite.y1, sprite.y2});
  }
  s.width = ToPixels(right);
  s.height = ToPixels(bottom);
}

const char* GetName(void* typeData) {
  return static_cast<const SourceClass*>(typeData)->displayName.c_str();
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
    LoadElement(*s->root, settings);
    XElement* data = s->root->GetElement(u"data");
    if (!data) data = s->root->CreateElement(u"data");
    s->plugin = cls->reg.createProc(data);
    if (!s->plugin) {
      XElement::Release(s->root);
      s->root = nullptr;
      return;
    }
    MirrorToSettings(*s);
    bridge.AddLive(s);
  });
  if (!s->plugin) {
    blog(LOG_WARNING, "[velnor-music] the plugin made no source of class '%s'",
         cls->displayName.c_str());
    delete s;
    return nullptr;
  }
  return s;
}

void Destroy(void* data) {
  auto* s = static_cast<BridgeSource*>(data);
  Bridge& bridge = Bridge::Instance();
  bridge.Thread().Run([&] {
    // A source released right after it left the output may never see
    // deactivate; the engine still hears that its scene stopped.
    if (s->started) {
      s->plugin->OnSceneStop();
      s->started = false;
    }
    bridge.RemoveLive(s);
    delete s->plugin;
    s->plugin = nullptr;
    XElement::Release(s->root);
    s->root = nullptr;
  });
  s->draw.clear();
  delete s;
  ReleasePendingTextures();
}

uint32_t GetWidth(void* data) { return static_cast<BridgeSource*>(data)->width; }
uint32_t GetHeight(void* data) { return static_cast<BridgeSource*>(data)->height; }

void Update(void* data, obs_data_t* settings) {
  auto* s = static_cast<BridgeSource*>(data);
  obs_data_addref(settings);
  Bridge::Instance().Thread().Post([s, settings] {
    if (s->plugin) {
      LoadElement(*s->root, settings);
      s->plugin->ReloadSettings();
      MirrorToSettings(*s);
    }
    obs_data_release(settings);
  });
}

// Scene start wakes or launches the desktop platform with a message that
// waits for its answer: modal, so that frames go on meanwhile.
void Activate(void* data) {
  auto* s = static_cast<BridgeSource*>(data);
  Bridge::Instance().Thread().Post(
      [s] {
        if (!s->plugin || s->started) return;
        s->started = true;
        s->plugin->OnSceneStart();
        MirrorToSettings(*s);
      },
      /*modal=*/true);
}

void Deactivate(void* data) {
  auto* s = static_cast<BridgeSource*>(data);
  Bridge::Instance().Thread().Post([s] {
    if (!s->plugin || !s->started) return;
    s->started = false;
    s->plugin->OnSceneStop();
    MirrorToSettings(*s);
  });
}

// The frame's work is handed over for every source at once (Bridge::Frame),
// before libobs ticks the sources. A source that libobs ticks also gets its
// deferred updates applied, so the callback stays, with nothing to do.
void Tick(void* /*data*/, float /*seconds*/) {}

// Every render of the frame (the program, the previews, a filter's texture)
// draws the newest sprites that a frame recorded.
void Render(void* data, gs_effect_t* /*effect*/) {
  auto* s = static_cast<BridgeSource*>(data);
  {
    std::lock_guard<std::mutex> lock(s->drawMutex);
    if (s->drawn) {
      s->draw = std::move(s->nextDraw);
      s->nextDraw.clear();
      s->drawn = false;
    }
  }
  RenderDrawList(s->draw);
}

void Save(void* data, obs_data_t* /*settings*/) {
  auto* s = static_cast<BridgeSource*>(data);
  Bridge::Instance().Thread().RunUnlessModal([&] {
    if (s->plugin) MirrorToSettings(*s);
  });
}

// libobs hands the button the clicked source's own data.
bool ConfigureClicked(obs_properties_t* /*props*/, obs_property_t* /*property*/, void* data) {
  auto* s = static_cast<BridgeSource*>(data);
  if (!s || !s->cls->reg.configProc) return false;
  bool accepted = false;
  Bridge::Instance().Thread().Run(
      [&] {
        if (!s->plugin) return;
        accepted = s->cls->reg.configProc(s->root, 0);
        // Accepted settings take effect at once, as in every host.
        if (accepted) s->plugin->ReloadSettings();
        MirrorToSettings(*s);
      },
      /*modal=*/true);
  blog(LOG_INFO, "[velnor-music] settings of '%s' %s", obs_source_get_name(s->source),
       accepted ? "accepted" : "not accepted");
  return false;
}

obs_properties_t* GetProperties(void* data) {
  auto* s = static_cast<BridgeSource*>(data);
  obs_properties_t* props = obs_properties_create();
  if (s && s->cls->reg.configProc) {
    obs_properties_add_button(props, kConfigureButton, kConfigureLabel, ConfigureClicked);
  }
  return props;
}

}  // namespace

void MirrorToSettings(BridgeSource& s) {
  if (!s.root) return;
  obs_data_t* settings = obs_source_get_settings(s.source);
  if (!settings) return;
  // Settings that changed since the last write come from OBS Studio: an
  // update whose callback libobs delivers only at the source's next tick.
  // They go into the element first, so that this write never undoes them.
  const char* before = obs_data_get_json(settings);
  if (before && !s.mirroredJson.empty() && s.mirroredJson != before) {
    LoadElement(*s.root, settings);
  }
  StoreElement(*s.root, settings);
  const char* after = obs_data_get_json(settings);
  s.mirroredJson = after ? after : "";
  obs_data_release(settings);
  s.mirrored = s.root->Revision();
}

void PrepareSourceFrame(BridgeSource& s, uint32_t milliseconds) {
  if (!s.plugin) return;
  s.plugin->PrepareFrame();
  s.plugin->AdvanceTime(milliseconds);
  if (s.root && s.root->Revision() != s.mirrored) MirrorToSettings(s);
}

void DrawSourceFrame(BridgeSource& s) {
  if (!s.plugin) return;
  DrawList list;
  RecordDraw(s, list);
  std::lock_guard<std::mutex> lock(s.drawMutex);
  s.nextDraw = std::move(list);
  s.drawn = true;
}

void RegisterSourceType(SourceClass& cls) {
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
  info.update = Update;
  info.activate = Activate;
  info.deactivate = Deactivate;
  info.video_tick = Tick;
  info.video_render = Render;
  info.save = Save;
  info.get_properties = GetProperties;
  info.icon_type = OBS_ICON_TYPE_TEXT;
  info.type_data = &cls;
  obs_register_source(&info);
}
