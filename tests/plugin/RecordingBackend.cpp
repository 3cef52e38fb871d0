/*
 * Turns the host calls implemented here into lines of text appended to the shared events list, so
 * a test can check both what was said and in which order. Escaped keeps a text with line breaks to
 * a single event, and Of filters the list by kind without removing anything.
 */
#include "RecordingBackend.h"

#include <cstdio>

namespace {

std::string Escaped(const String& text) {
  std::string out;
  for (const char c : text.ToUtf8()) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool RecordingBackend::RegisterSourceClass(const RegisteredSourceClass& cls) {
  events.push_back("class " + Escaped(cls.className) + "|" + Escaped(cls.displayName));
  return true;
}

int RecordingBackend::MessageBox(const String& text, const String&, unsigned) {
  events.push_back("box " + Escaped(text));
  return 1;
}

int RecordingBackend::MessageBoxWithDetails(const String& text, const String& caption,
                                            unsigned flags, const String& details) {
  events.push_back("details " + Escaped(details));
  // MessageBox adds its own event, so one call leaves two: "details ..." and right after it "box
  // ...".
  return MessageBox(text, caption, flags);
}

void RecordingBackend::LogLine(HostLogLevel level, const String& line) {
  events.push_back((level == HostLogLevel::Warning ? "warning " : "log ") + Escaped(line));
}

void RecordingBackend::InitColorControl(void* moduleHandle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", moduleHandle);
  events.push_back(std::string("colorcontrol ") + text);
}

std::vector<std::string> RecordingBackend::Of(const std::string& kind) const {
  std::vector<std::string> found;
  // The space ends the kind, so "box" does not match an event starting "boxes".
  const std::string prefix = kind + " ";
  for (const std::string& event : events) {
    if (event.starts_with(prefix)) found.push_back(event.substr(prefix.size()));
  }
  return found;
}
