// The shared record: the input is the 2048 bytes another process left in
// "ForCantorelCSWrite". This process holds the record like the engine does
// and writes the bytes into it; one PollSharedChannel then opens, copies and
// parses it like a frame does, into a fresh data element and ListText.
#include <cstring>

#include "FuzzSupport.h"
#include "channels/SharedChannel.h"
#include "platform/SharedMemory.h"
#include "plugin/ProcessState.h"
#include "velnor_test/RecordingBackend.h"

namespace {

velnor_test::RecordingBackend* g_backend = nullptr;
void* g_view = nullptr;

// Lines of ListText: each one ends with "\r\n" and holds no line break or NUL.
size_t CheckedListLines() {
  const std::u16string_view text = ListText.View();
  size_t lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(u"\r\n", start);
    FUZZ_CHECK(end != std::u16string_view::npos);
    for (size_t i = start; i < end; ++i) {
      FUZZ_CHECK(text[i] != u'\r' && text[i] != u'\n' && text[i] != u'\0');
    }
    FUZZ_CHECK(end > start);  // splitting drops empty lines
    ++lines;
    start = end + 2;
  }
  return lines;
}

bool IsPollKey(std::u16string_view key) {
  static const char16_t* const kKeys[] = {
      u"font",           u"fontSize",        u"color",
      u"textOpacity",    u"backgroundColor", u"backgroundOpacity",
      u"bold",           u"italic",          u"underline",
      u"outline",        u"outlineSize",     u"outlineColor",
      u"outlineOpacity", u"hotkey"};
  for (const char16_t* k : kKeys) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_backend = &fuzz::SetUpPluginProcess();
  win::HANDLE mapping =
      win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                              static_cast<win::DWORD>(SharedRecordBytes), SharedRecordName);
  FUZZ_CHECK(mapping != nullptr);
  g_view = win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, SharedRecordBytes);
  FUZZ_CHECK(g_view != nullptr);
  return 0;  // the mapping is held for the life of the process, like the engine's
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_view) LLVMFuzzerInitialize(nullptr, nullptr);
  std::memset(g_view, 0, SharedRecordBytes);
  if (size > SharedRecordBytes) size = SharedRecordBytes;
  if (size) std::memcpy(g_view, data, size);

  XElement* element = XElement::NewRoot(u"data");
  FUZZ_CHECK(element != nullptr);
  PollSharedChannel(element, nullptr);

  FUZZ_CHECK(CheckedListLines() <= 63);  // the header and 63 songs fill the line places
  FUZZ_CHECK(g_backend->LiveHotkeys() <= 1);
  FUZZ_CHECK((HotkeyId != 0) == (g_backend->LiveHotkeys() == 1));
  // The poll writes only the style keys and "hotkey": the face as text, the rest as numbers.
  for (size_t i = 0; i < element->NumItems(); ++i) {
    const XElement::Item* item = element->ItemAt(i);
    const bool isFont = item->key.View() == u"font";
    FUZZ_CHECK(IsPollKey(item->key.View()));
    FUZZ_CHECK((item->type == XElement::ValueType::Text) == isFont);
  }
  XElement::Release(element);
  return 0;
}
