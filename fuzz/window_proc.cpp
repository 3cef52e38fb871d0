// The instance window procedure: the input is a run of messages, as any
// process of the user may send them, each to one of: an entry with a live
// data element, an entry whose element the host has released, an entry made
// without an element, a retired entry, a window of the class without an
// entry, and a value that is no window. Payloads are in whichever encoding
// the messages before them chose.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "channels/InstanceRegistry.h"
#include "channels/InstanceWindows.h"
#include "platform/Windows.h"
#include "plugin/ProcessState.h"

namespace {

enum Target { kLive, kReleased, kNoElement, kRetired, kNoEntry, kNoWindow, kTargets };

uint32_t g_windows[kTargets] = {};
bool g_ready = false;

// Reads the input front to back; past its end every read gives zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint64_t Number(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(Byte()) << (8 * i);
    return v;
  }
  const uint8_t* Take(size_t wanted, size_t* got) {
    *got = std::min(wanted, size_ - at_);
    const uint8_t* p = data_ + at_;
    at_ += *got;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr uintptr_t kCodes[] = {0, 1, 2, 100, 101, 102, 103, 104, 199, 200, 201, 202, 203, 204};

void SendOne(Reader& in) {
  const uint32_t window = g_windows[in.Byte() % kTargets];
  const uint8_t kind = in.Byte();
  win::UINT message;
  switch (kind % 8) {
    case 4:
      message = MsgUseAscii;
      break;
    case 5:
      message = MsgUseUtf16;
      break;
    case 6:
      message = static_cast<win::UINT>(in.Number(4));
      break;
    default:
      message = win::WM_COPYDATA;
  }
  const win::WPARAM wParam = static_cast<win::WPARAM>(in.Number(1));
  if (message != win::WM_COPYDATA) {
    const win::LPARAM lParam = static_cast<win::LPARAM>(in.Number(1));
    InstanceWindowProc(window, message, wParam, lParam);
    return;
  }
  win::COPYDATASTRUCT record{};
  const uint8_t code = in.Byte();
  record.dwData = code < 0xF0 ? kCodes[code % std::size(kCodes)] : in.Number(8);
  size_t size = 0;
  const uint8_t* bytes = in.Take(in.Number(2) % 512, &size);
  // An exact-size copy, one byte off alignment on request, so that any read
  // outside the payload is caught.
  std::vector<uint8_t> block(size + 1);
  const size_t shift = (kind & 0x80) ? 1 : 0;
  if (size) std::memcpy(block.data() + shift, bytes, size);
  record.cbData = static_cast<win::DWORD>(size);
  record.lpData = (kind & 0x40) ? nullptr : block.data() + shift;
  if (kind & 0x20) {
    InstanceWindowProc(window, message, wParam, 0);  // no record at all
  } else {
    FUZZ_CHECK(
        InstanceWindowProc(window, message, wParam, reinterpret_cast<win::LPARAM>(&record)) == 0);
  }
}

void SetUp() {
  fuzz::SetUpPluginProcess();
  XElement* scratch = XElement::NewRoot(u"data");
  g_windows[kLive] = EnsureInstance(scratch);
  g_windows[kReleased] = EnsureInstance(scratch);
  g_windows[kNoElement] = EnsureInstance(nullptr);
  g_windows[kRetired] = EnsureInstance(scratch);
  RetireEntries(FindEntryByWindow(g_windows[kRetired])->innerId);
  g_windows[kNoEntry] = CreateInstanceWindow();
  g_windows[kNoWindow] = 0x13579BDF;
  XElement::Release(scratch);
  for (int t = 0; t < kNoEntry; ++t) FUZZ_CHECK(g_windows[t] != 0);
  g_ready = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_ready) SetUp();
  // Fresh elements for each input, so that keys do not pile up from one to
  // the next; the "released" entry's element is gone before any message.
  XElement* live = XElement::NewRoot(u"data");
  XElement* retired = XElement::NewRoot(u"data");
  XElement* released = XElement::NewRoot(u"data");
  FindEntryByWindow(g_windows[kLive])->data = XElementRef(live);
  FindEntryByWindow(g_windows[kRetired])->data = XElementRef(retired);
  FindEntryByWindow(g_windows[kReleased])->data = XElementRef(released);
  XElement::Release(released);
  UsingAscii = 0;

  Reader in(data, size);
  for (int messages = 0; in.More() && messages < 64; ++messages) {
    SendOne(in);
    FUZZ_CHECK(UsingAscii == 0 || UsingAscii == 1);
  }
  win::PumpMessages();  // whatever DefWindowProcW queued
  XElement::Release(live);
  XElement::Release(retired);
  for (int t = 0; t < kNoEntry; ++t) FindEntryByWindow(g_windows[t])->text.Clear();
  return 0;
}
