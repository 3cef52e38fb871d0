/*
 * Serves the plugins' calls without a window: it keeps the registered source classes and hotkeys,
 * makes CPU textures, passes sprites to the current canvas, and turns message boxes into text.
 * Classes are filed under currentPlugin_, which lets EndPlugin withdraw those of a plugin that is
 * not kept. Boxes and log lines share one mutex, which covers the log file and the blocks written
 * to standard error; the class and hotkey tables take no lock here.
 */
#include "HeadlessBackend.h"

#include <ctime>

#include "Locale.h"

namespace headless {

namespace {

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The lines of a text, "\r\n" and "\n" both ending a line.
std::vector<std::string> Lines(const std::string& text) {
  // Starts with one line, so an empty text gives one empty line and a closing newline adds
  // another.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    // In "a\r\nb" the "\r" is skipped and the "\n" ends the line, giving two lines and not three.
    // A "\r" on its own also ends a line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') {
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

}  // namespace

HeadlessBackend::HeadlessBackend(Options options) : options_(std::move(options)) {
  if (!options_.logPath.empty()) {
    // Opened for appending, so earlier runs stay in the log. If it fails, logFile_ stays null and
    // the writers skip the file.
    logFile_.reset(std::fopen(options_.logPath.c_str(), "a"));
    if (!logFile_ && options_.echoToStderr) {
      std::fprintf(stderr, "velnor-host: cannot open the log file %s\n", options_.logPath.c_str());
    }
  }
}

HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::EndPlugin(bool kept) {
  if (!kept) {
    // Must run before the name is cleared, as the name is what finds the entries.
    std::erase_if(classes_, [&](const SourceClass& c) { return c.plugin == currentPlugin_; });
  }
  currentPlugin_.clear();
}

// Returns a pointer into classes_, not a copy; do not hold it across a registration or EndPlugin.
const SourceClass* HeadlessBackend::FindClass(const String& className) const {
  for (const SourceClass& c : classes_) {
    if (c.info.className == className) return &c;
  }
  return nullptr;
}

Texture* HeadlessBackend::NewTexture(unsigned width, unsigned height, int colorFormat,
                                     const void* pixels, bool, bool) {
  if (colorFormat != GS_BGRA) return nullptr;
  return CpuTexture::Make(width, height, pixels);
}

void HeadlessBackend::DrawSprite(Texture* texture, uint32_t colour, float x1, float y1, float x2,
                                 float y2) {
  // A null texture, or one that is not a CpuTexture, gives null here, and the draw is dropped, as
  // it is while no canvas is set.
  auto* cpu = dynamic_cast<CpuTexture*>(texture);
  if (cpu && canvas_) canvas_->DrawSprite(*cpu, colour, x1, y1, x2, y2);
}

bool HeadlessBackend::RegisterSourceClass(const RegisteredSourceClass& cls) {
  // Names stay unique: the first registration keeps the name, so FindClass has one possible
  // answer.
  if (FindClass(cls.className)) {
    HostLog(HostLogLevel::Warning,
            "source class " + cls.className.ToUtf8() + " is already registered; refused");
    return false;
  }
  try {
    classes_.push_back(SourceClass{cls, currentPlugin_});
  } catch (...) {
    return false;
  }
  return true;
}

uint32_t HeadlessBackend::CreateHotkey(uint32_t keyCode, OBSHOTKEYPROC callback, uintptr_t param) {
  // 0 means "no hotkey" to the caller. Once the counter has come round to 0 it stays there and
  // further requests are refused, so ids are not reused.
  if (!callback || nextHotkeyId_ == 0) return 0;
  try {
    const uint32_t id = nextHotkeyId_++;
    hotkeys_[id] = Hotkey{keyCode, callback, param};
    return id;
  } catch (...) {
    return 0;
  }
}

void HeadlessBackend::DeleteHotkey(uint32_t hotkeyId) { hotkeys_.erase(hotkeyId); }

int HeadlessBackend::FireHotkeys(uint32_t keyCode, bool isDown) {
  // A callback may create or delete hotkeys: walk a snapshot of the ids and
  // skip the ones that are gone by the time their turn comes.
  std::vector<uint32_t> ids;
  try {
    for (const auto& [id, hk] : hotkeys_) {
      if (hk.keyCode == keyCode) ids.push_back(id);
    }
  } catch (...) {
    return 0;
  }
  int fired = 0;
  for (uint32_t id : ids) {
    const auto it = hotkeys_.find(id);
    if (it == hotkeys_.end()) continue;
    // A copy, because the callback may delete its own hotkey and so destroy the map entry. If
    // hotkeys 3 and 5 share a key and 3 deletes 5, only 3 fires and the result is 1.
    const Hotkey hk = it->second;
    hk.callback(id, hk.param, isDown);
    ++fired;
  }
  return fired;
}

int HeadlessBackend::MessageBox(const String& text, const String& caption, unsigned flags) {
  return MessageBoxWithDetails(text, caption, flags, String());
}

String HeadlessBackend::LocaleText(const String& key) {
  try {
    // The qualifier is needed: inside the class, the plain name would find this method and not the
    // free function.
    return String::FromUtf8(headless::LocaleText(key.ToUtf8(), UserLanguage()));
  } catch (...) {
    return String();
  }
}

int HeadlessBackend::MessageBoxWithDetails(const String& text, const String& caption, unsigned,
                                           const String& details) {
  try {
    ShowBox(text, caption, details);
  } catch (...) {
    // Out of memory: the box is lost, the host goes on.
  }
  return 1;  // OK: the headless host has no one to ask
}

void HeadlessBackend::ShowBox(const String& text, const String& caption, const String& details) {
  const std::string body = text.ToUtf8();
  const std::string title = caption.IsEmpty() ? std::string("message box") : caption.ToUtf8();
  const std::vector<std::string> lines = Lines(body);
  {
    // The mutex is not recursive, so nothing below may call HostLog or LogLine. Holding it
    // throughout keeps a box in one piece between log lines from other threads.
    std::lock_guard<std::mutex> lock(logMutex_);
    if (options_.echoToStderr) {
      std::string block = "+--- " + title + " ---\n";
      for (const std::string& l : lines) block += "| " + l + "\n";
      if (!details.IsEmpty()) {
        block += "+--- what happened, and what to do ---\n";
        for (const std::string& l : Lines(details.ToUtf8())) block += "| " + l + "\n";
      }
      block += "+---\n";
      std::fputs(block.c_str(), stderr);
      std::fflush(stderr);
    }
    if (!options_.messageLogPath.empty()) {
      // Opened for each box and closed at the end of this block, so the text is on file as soon as
      // the box is done.
      if (const UniqueFile f{std::fopen(options_.messageLogPath.c_str(), "a")}) {
        std::string block;
        for (const std::string& l : lines) block += l + "\n";
        block += "----\n";
        std::fputs(block.c_str(), f.get());
      }
    }
    if (logFile_) {
      const std::string stamp = Timestamp();
      for (const std::string& l : lines) {
        std::fprintf(logFile_.get(), "%s [box] %s\n", stamp.c_str(), l.c_str());
      }
      std::fflush(logFile_.get());
    }
  }
}

void HeadlessBackend::LogLine(HostLogLevel level, const String& line) {
  HostLog(level, line.ToUtf8());
}

void HeadlessBackend::HostLog(HostLogLevel level, const std::string& line) {
  // Swallows exceptions, so a log line that cannot be written does not fail the caller's work.
  try {
    WriteLog(level == HostLogLevel::Warning ? "warning" : "info", line);
  } catch (...) {
  }
}

void HeadlessBackend::WriteLog(const char* level, const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex_);
  const std::string stamp = Timestamp();
  // Only the file gets the time stamp. It is flushed after each line, so the line has left the
  // process's buffer even if a plugin crashes next.
  if (logFile_) {
    std::fprintf(logFile_.get(), "%s [%s] %s\n", stamp.c_str(), level, line.c_str());
    std::fflush(logFile_.get());
  }
  if (options_.echoToStderr) {
    std::fprintf(stderr, "[%s] %s\n", level, line.c_str());
  }
}

}  // namespace headless
