// The window layer's frames between processes: the input is the raw bytes a
// peer writes into this process's window socket, one connection per input.
// The listener must refuse what is malformed, and hand what is well formed
// to the owner thread (this one), whose instance window procedure runs it.
//
// Window values are random per process, so a window field of 1 to 6 names
// one of this process's windows (see window_proc.cpp for the six kinds);
// every other value goes as it is. WM_CLOSE is pointed at a window made for
// it, so that one input does not close the windows for all later ones.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "channels/InstanceRegistry.h"
#include "channels/InstanceWindows.h"
#include "platform/RuntimeDir.h"
#include "platform/Windows.h"
#include "plugin/ProcessState.h"

namespace {

constexpr int kTargets = 6;
constexpr size_t kWindowField = 8;
constexpr size_t kMessageField = 12;
constexpr size_t kLParamField = 24;
constexpr size_t kSizeField = 40;
constexpr size_t kHeaderBytes = 44;

uint32_t g_windows[kTargets] = {};
std::string g_socket;
XElement* g_element = nullptr;

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string FindOwnSocket() {
  const std::string folder = platform::RuntimeDirectory() + "/velnor-sockets";
  const std::string prefix = std::to_string(::getpid()) + "-";
  DIR* dir = ::opendir(folder.c_str());
  FUZZ_CHECK(dir != nullptr);
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
      found = folder + "/" + e->d_name;
  }
  ::closedir(dir);
  FUZZ_CHECK(!found.empty());
  return found;
}

void SetUp() {
  fuzz::SetUpPluginProcess();
  g_element = XElement::NewRoot(u"data");
  XElement* released = XElement::NewRoot(u"data");
  g_windows[0] = EnsureInstance(g_element);
  g_windows[1] = EnsureInstance(released);
  g_windows[2] = EnsureInstance(nullptr);
  g_windows[3] = EnsureInstance(g_element);
  RetireEntries(FindEntryByWindow(g_windows[3])->innerId);
  g_windows[4] = CreateInstanceWindow();
  g_windows[5] = 0x2468ACE1;
  XElement::Release(released);
  g_socket = FindOwnSocket();
}

// Sends the bytes on one connection and serves this thread's windows until
// the listener or the procedure has answered.
void Exchange(const std::vector<uint8_t>& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, g_socket.c_str(), g_socket.size() + 1);
  FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;  // the listener may drop a bad frame before it has all of it
    done += static_cast<size_t>(n);
  }
  // A sender that stops before its frame is whole has died mid-frame: its
  // end closes. One whole frame (and whatever follows it) is sent by a live
  // peer that waits for the answer; closing its end would say it gave up.
  const bool whole =
      bytes.size() >= kHeaderBytes && bytes.size() - kHeaderBytes >= Get32(&bytes[kSizeField]);
  if (!whole) ::shutdown(fd, SHUT_WR);
  unsigned char reply[64];
  size_t replied = 0;
  for (int waited = 0;; ++waited) {
    win::PumpMessages();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2) > 0) {
      const ssize_t n = ::recv(fd, reply + replied, sizeof reply - replied, MSG_DONTWAIT);
      if (n <= 0) break;
      replied += static_cast<size_t>(n);
      FUZZ_CHECK(replied <= 16);  // a reply is one 16-byte record
    }
    FUZZ_CHECK(waited < 10000);  // the listener never leaves a finished peer waiting
  }
  FUZZ_CHECK(replied == 0 || replied == 16);
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_socket.empty()) SetUp();
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t closeTarget = 0;
  if (size >= kWindowField + 4) {
    const uint32_t field = Get32(&bytes[kWindowField]);
    if (field >= 1 && field <= kTargets) Put32(&bytes[kWindowField], g_windows[field - 1]);
    if (size >= kMessageField + 4 && Get32(&bytes[kMessageField]) == win::WM_CLOSE) {
      closeTarget = CreateInstanceWindow();
      Put32(&bytes[kWindowField], closeTarget);
    }
  }
  // The encoding that earlier messages chose: the low bit of the lParam
  // field, which a WM_COPYDATA frame does not use.
  UsingAscii = size > kLParamField ? data[kLParamField] & 1 : 0;
  Exchange(bytes);
  if (closeTarget) win::DestroyWindow(closeTarget);
  for (int t = 0; t < 4; ++t) FindEntryByWindow(g_windows[t])->text.Clear();
  // Keys from name-and-value messages would pile up over a long run.
  while (g_element->NumItems() > 256) g_element->RemoveItem(g_element->ItemAt(0)->key.Array());
  return 0;
}
