#include "ObsBackend.h"

#include <atomic>
#include <string>

#include "DesktopDialog.h"
#include "KeyCodes.h"
#include "Locale.h"
#include "QtDialog.h"

namespace {

// The back-end that hotkey callbacks of libobs reach; null once it is gone.
std::atomic<ObsBackend*> hotkeyTarget{nullptr};

constexpr const char* kHotkeyName = "velnor_music.companion_hotkey";

// Trailing line breaks are cut because blog ends each line itself.
std::string LogText(const String& line) {
  std::string text = line.ToUtf8();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

ObsBackend::ObsBackend(HostThread& thread) : thread_(thread) { hotkeyTarget = this; }

ObsBackend::~ObsBackend() {
  ObsBackend* self = this;
  // Clears the pointer only if it still names this object, so a back-end constructed later stays
  // reachable.
  hotkeyTarget.compare_exchange_strong(self, nullptr);
}

Texture* ObsBackend::NewTexture(unsigned width, unsigned height, int colorFormat,
                                const void* pixels, bool /*buildMipMaps*/, bool /*isStatic*/) {
  return MakeObsTexture(width, height, colorFormat, pixels);
}

void ObsBackend::DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                            float y2) {
  // Without a draw target no source is drawing, and the sprite is dropped.
  if (!drawTarget_ || !texture) return;
  auto* obsTexture = dynamic_cast<ObsTexture*>(texture);
  if (!obsTexture) return;
  drawTarget_->push_back(SpriteDraw{obsTexture->Pixels(), colour, x1, y1, x2, y2});
}

bool ObsBackend::RegisterSourceClass(const RegisteredSourceClass& cls) {
  if (cls.className.IsEmpty() || !cls.createProc) return false;
  // Checked against all accepted names, not just pending_, so a repeat is still noticed after the
  // first class has been taken.
  for (const String& name : classNames_) {
    if (name == cls.className) {
      blog(LOG_WARNING, "[velnor-music] source class '%s' registered twice; the second is ignored",
           cls.className.ToUtf8().c_str());
      return false;
    }
  }
  classNames_.push_back(cls.className);
  pending_.push_back(cls);
  return true;
}

std::vector<RegisteredSourceClass> ObsBackend::TakeRegisteredClasses() {
  std::vector<RegisteredSourceClass> out;
  // The swap leaves pending_ empty, so a class is handed out once.
  out.swap(pending_);
  return out;
}

void ObsBackend::OnObsHotkey(void* data, obs_hotkey_id /*id*/, obs_hotkey_t* /*hotkey*/,
                             bool pressed) {
  // libobs calls this with its hotkey lock held: never wait for the host
  // thread here (it may be registering a hotkey at this moment).
  ObsBackend* backend = hotkeyTarget.load();
  if (!backend) return;
  // The pointer argument carries the id itself, not an address, so an event for a deleted hotkey
  // finds no entry instead of touching freed memory.
  const auto hotkeyId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
  backend->thread_.Post(
      [backend, hotkeyId, pressed] { backend->DispatchHotkey(hotkeyId, pressed); });
}

void ObsBackend::DispatchHotkey(uint32_t hotkeyId, bool pressed) {
  auto it = hotkeys_.find(hotkeyId);
  if (it == hotkeys_.end()) return;  // deleted while the event was on its way
  it->second.callback(hotkeyId, it->second.param, pressed);
}

uint32_t ObsBackend::CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) {
  if (!callback) return 0;
  uint32_t id = nextHotkeyId_++;
  // 0 is the failure answer, so it is skipped when the counter wraps: after 4294967295 comes 1.
  if (id == 0) id = nextHotkeyId_++;
  const obs_hotkey_id obsId =
      obs_hotkey_register_frontend(kHotkeyName, Text("CompanionHotkey"), &ObsBackend::OnObsHotkey,
                                   reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  if (obsId == OBS_INVALID_HOTKEY_ID) return 0;
  obs_key_combination_t combination{};
  if (KeyCombinationForKeyCode(keyCode, &combination)) {
    // A failed translation is not an error: the hotkey exists either way and the plugin gets a
    // valid id.
    obs_hotkey_load_bindings(obsId, &combination, 1);
  } else {
    blog(LOG_WARNING,
         "[velnor-music] key code %u has no key in OBS Studio; bind the hotkey in Settings, "
         "Hotkeys",
         keyCode);
  }
  // An event fired before this entry exists is only posted, so it runs after this call and finds
  // it.
  hotkeys_[id] = Hotkey{obsId, callback, param};
  return id;
}

void ObsBackend::DeleteHotkey(uint32_t hotkeyId) {
  auto it = hotkeys_.find(hotkeyId);
  if (it == hotkeys_.end()) return;
  obs_hotkey_unregister(it->second.obsId);
  hotkeys_.erase(it);
}

void ObsBackend::ForgetHotkeys() { hotkeys_.clear(); }

int ObsBackend::MessageBox(const String& text, const String& caption, unsigned flags) {
  return MessageBoxWithDetails(text, caption, flags, String());
}

// The details are in the log already (the plugin logs them as it gives them).
int ObsBackend::MessageBoxWithDetails(const String& text, const String& caption, unsigned /*flags*/,
                                      const String& details) {
  const std::string body = LogText(text);
  const std::string title = LogText(caption);
  if (title.empty()) {
    blog(LOG_WARNING, "[velnor-music] message box: %s", body.c_str());
  } else {
    blog(LOG_WARNING, "[velnor-music] message box (%s): %s", title.c_str(), body.c_str());
  }
  // OBS Studio's Qt is in the process from its start on, before its main
  // window is known (the plugin's load boxes come then): the box is queued on
  // its UI thread and shows once that runs.
  const bool qt = QtWidgetsInProcess();
  if (!qt && !DesktopApplicationRuns()) return 1;
  auto plain = [](std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  };
  const std::string shownText = plain(body);
  const std::string shownDetails = details.IsEmpty() ? std::string() : plain(LogText(details));
  // OBS Studio's own toolkit first; a dialog program where its Qt is not
  // there to draw with.
  if (qt &&
      ShowQtDialog(title.empty() ? std::string("OBS Studio") : title, shownText, shownDetails)) {
    return 1;
  }
  if (!DesktopApplicationRuns()) return 1;
  std::string shown = shownText;
  if (!shownDetails.empty()) shown += "\n\n" + shownDetails;
  if (!ShowDesktopDialog(shown, title)) {
    blog(LOG_INFO, "[velnor-music] no dialog program (zenity or kdialog) to show the box with");
  }
  return 1;
}

String ObsBackend::LocaleText(const String& key) {
  const std::string k = key.ToUtf8();
  const char* text = Text(k.c_str());
  // Text answers with the key itself when it finds nothing, which becomes an empty string here. A
  // text equal to its key therefore counts as missing too.
  return text == k || !text ? String() : String::FromUtf8(text);
}

void ObsBackend::LogLine(HostLogLevel level, const String& line) {
  // The line is passed as an argument, so a percent sign in it is not read as a format.
  blog(level == HostLogLevel::Warning ? LOG_WARNING : LOG_INFO, "[velnor-music] %s",
       LogText(line).c_str());
}
