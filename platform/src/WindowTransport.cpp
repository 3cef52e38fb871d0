#include "WindowTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "WindowCopyData.h"
#include "platform/Diagnostics.h"
#include "platform/UniqueFd.h"

namespace win::detail {

namespace {

using platform::UniqueFd;

constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusNoWindow = 1;
constexpr uint32_t kStatusFailed = 2;
constexpr uint32_t kStatusBusy = 3;
constexpr uint32_t kMagic = 0x574E4C56;  // "VLNW"
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderBytes = 44;
constexpr size_t kReplyBytes = 16;
// Connections whose frame is being read: all together, and from one process.
// A sender writes its frame as soon as it is connected, so only a peer that
// holds its frame back on purpose fills these; when all are taken, the one
// that has waited longest makes room (see Listener::Accept).
constexpr size_t kMaxConnections = 64;
constexpr size_t kMaxConnectionsPerPeer = 8;
constexpr int64_t kFrameDeadlineMs = 10000;
constexpr int64_t kReportSpanMs = 1000;  // one line a kind in this span, then a count

// Numbers travel lowest byte first whatever the machine's own order: 0x0102 is written as 02 01.
void Put16(unsigned char* p, uint16_t v) {
  for (int i = 0; i < 2; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct Frame {
  uint16_t op = 0;
  HWND window = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  uintptr_t dwData = 0;
  DWORD cbData = 0;
};

// Checks a received header; the payload size it declares is bounded.
bool ParseHeader(const unsigned char* h, Frame& f) {
  if (Get32(h) != kMagic || Get16(h + 4) != kVersion) return false;
  f.op = Get16(h + 6);
  f.window = Get32(h + 8);
  f.message = Get32(h + 12);
  f.wParam = static_cast<WPARAM>(Get64(h + 16));
  f.lParam = static_cast<LPARAM>(Get64(h + 24));
  f.dwData = static_cast<uintptr_t>(Get64(h + 32));
  f.cbData = Get32(h + 40);
  if (f.op != kOpSend && f.op != kOpQuery) return false;
  if (f.window == 0 || f.cbData > kMaxPayload) return false;
  // Only a WM_COPYDATA send may carry a payload or dwData, so Deliver can ignore both for other
  // messages.
  if ((f.op == kOpQuery || f.message != WM_COPYDATA) && (f.cbData != 0 || f.dwData != 0)) {
    return false;
  }
  return true;
}

// The kernel supplies these credentials, not the frame. pid and uid are filled in even when the
// user differs, so that the caller can report them; if the lookup itself fails they stay as they
// were.
bool PeerIsSameUser(int fd, pid_t* pid, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *pid = cred.pid;
  *uid = cred.uid;
  return cred.uid == ::geteuid();
}

void Report(const char* text) { platform::ReportDiagnostic(text); }

// A line that a peer can make happen at will: told at most once in
// kReportSpanMs, the next one saying how many were not told meanwhile.
// Used by the listening thread only.
class RatedReport {
 public:
  explicit RatedReport(const char* text) : text_(text) {}
  void operator()(int64_t now) {
    if (told_ != 0 && now - told_ < kReportSpanMs) {
      ++untold_;
      return;
    }
    if (untold_ == 0) {
      Report(text_);
    } else {
      char line[256];
      std::snprintf(line, sizeof line, "%s (and %zu more not told)", text_, untold_);
      Report(line);
    }
    told_ = now == 0 ? 1 : now;
    untold_ = 0;
  }

 private:
  const char* text_;
  int64_t told_ = 0;
  size_t untold_ = 0;
};

// Sends a reply frame on a connection and closes it.
void ReplyAndClose(UniqueFd& fd, uint32_t status, LRESULT result) {
  unsigned char reply[kReplyBytes];
  Put32(reply, kMagic);
  Put32(reply + 4, status);
  Put64(reply + 8, static_cast<uint64_t>(result));
  // The reply is small and the socket's buffer in this direction is empty.
  (void)!::send(fd.Get(), reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
  fd.Reset();
}

// True while the sender at the other end still waits: one that gave up has
// closed its end, and nothing runs for nobody.
bool PeerStillWaits(const UniqueFd& fd) {
  pollfd p{fd.Get(), POLLRDHUP, 0};
  return !(::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
}

uint32_t StatusOf(DWORD error) {
  if (error == 0) return kStatusOk;
  return error == ERROR_INVALID_WINDOW_HANDLE ? kStatusNoWindow : kStatusFailed;
}

// A connection that is being read; it is closed when it goes, unless its
// descriptor was handed on to a task.
struct Connection {
  UniqueFd fd;
  pid_t peer = 0;
  std::vector<unsigned char> data;
  size_t want = kHeaderBytes;
  Frame frame;
  int64_t deadline = 0;
  bool dropped = false;  // made room for a newer one; closed by the next round
  QuotaShare share;      // a send's, from its header until its task is done
};

// The listening side of this process.
class Listener {
 public:
  static Listener& Get() {
    static Listener* listener = new Listener();  // lives until the process ends
    return *listener;
  }

  bool Ensure(const std::string& runtime, OwnerLookup ownerOf) {
    ownerOf_.store(ownerOf);
    std::string path = SocketPath(runtime, ::getpid(), ProcessToken());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
      Report("window layer: the runtime directory's path is too long for a socket");
      return false;
    }
    std::lock_guard lock(mutex_);
    if (pid_ != ::getpid()) {
      // A forked child: the sockets and the thread are its parent's; their
      // copies close here (no thread of the child uses them).
      sockets_.clear();
      connections_.clear();
      started_ = false;
      pid_ = ::getpid();
    }
    if (sockets_.count(runtime)) return true;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    ::unlink(path.c_str());
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.Get(), 64) != 0) {
      ::unlink(path.c_str());
      return false;
    }
    sockets_[runtime] = {std::move(fd), path};
    socketsOwner_ = pid_;
    if (!started_) {
      wakeFd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      std::thread([this] { Run(); }).detach();
      if (!exitHook_) std::atexit([] { Listener::Get().RemoveSockets(); });
      exitHook_ = true;
      started_ = true;
    } else {
      uint64_t one = 1;
      (void)!::write(wakeFd_.Get(), &one, sizeof one);
    }
    return true;
  }

  // At exit; a forked child that exits leaves its parent's sockets alone,
  // without touching the lock: a thread of the parent may have held it at
  // the fork, and the child has no copy of that thread to release it.
  void RemoveSockets() {
    if (socketsOwner_.load() != ::getpid()) return;
    std::lock_guard lock(mutex_);
    for (auto& [runtime, socket] : sockets_) ::unlink(socket.path.c_str());
  }

 private:
  struct Socket {
    UniqueFd fd;
    std::string path;
  };

  void ListenFds(std::vector<int>& fds) {
    std::lock_guard lock(mutex_);
    fds.clear();
    for (auto& [runtime, socket] : sockets_) fds.push_back(socket.fd.Get());
  }

  void Accept(int listenFd, std::vector<Connection>& connections) {
    for (;;) {
      UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) return;
      pid_t pid = 0;
      uid_t uid = 0;
      if (!PeerIsSameUser(fd.Get(), &pid, &uid)) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "window layer: refused a connection from user %u (process %d)",
                      static_cast<unsigned>(uid), static_cast<int>(pid));
        Report(line);
        continue;
      }
      const int64_t now = NowMs();
      Connection c;
      c.fd = std::move(fd);
      c.peer = pid;
      c.deadline = now + kFrameDeadlineMs;
      // A sender writes its frame as soon as it is connected: most frames are
      // whole here already and take no place among those being read, so a
      // burst of sends that piled up before this thread ran is not refused.
      if (Read(c)) continue;
      size_t open = 0, ofPeer = 0;
      Connection* oldest = nullptr;
      for (auto& other : connections) {
        if (other.dropped) continue;
        ++open;
        if (other.peer == pid) ++ofPeer;
        if (!oldest || other.deadline < oldest->deadline) oldest = &other;
      }
      if (ofPeer >= kMaxConnectionsPerPeer) {
        ReplyAndClose(c.fd, kStatusBusy, 0);
        refusedPerPeer_(now);
        continue;
      }
      if (open >= kMaxConnections && oldest) {
        // Marked, not erased: the round that called this still walks the
        // connections by the index of their poll entries.
        oldest->dropped = true;
        droppedOldest_(now);
      }
      connections.push_back(std::move(c));
    }
  }

  // Reads what is there; true when the connection is finished with: its fd
  // handed on or answered, or else to be closed.
  bool Read(Connection& c) {
    for (;;) {
      size_t have = c.data.size();
      c.data.resize(c.want);
      ssize_t n = ::recv(c.fd.Get(), c.data.data() + have, c.want - have, 0);
      if (n < 0) {
        c.data.resize(have);
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
      }
      c.data.resize(have + static_cast<size_t>(n));
      if (n == 0) {
        if (!c.data.empty()) droppedShort_(NowMs());
        return true;
      }
      if (c.data.size() < c.want) continue;
      if (c.want == kHeaderBytes) {
        if (!ParseHeader(c.data.data(), c.frame)) {
          droppedMalformed_(NowMs());
          return true;
        }
        // A send waits for its window from here on; beyond the bounds its
        // sender is answered at once, before its payload is read.
        if (c.frame.op == kOpSend && !c.share.Take(c.peer, c.frame.cbData)) {
          ReplyAndClose(c.fd, kStatusBusy, 0);
          return true;
        }
        c.want = kHeaderBytes + c.frame.cbData;
        if (c.data.size() < c.want) continue;
      }
      // One frame per connection: bytes beyond the declared size are a fault.
      unsigned char extra;
      if (::recv(c.fd.Get(), &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        droppedLong_(NowMs());
        return true;
      }
      Deliver(c);
      return true;
    }
  }

  void Deliver(Connection& c) {
    const Frame& f = c.frame;
    OwnerLookup ownerOf = ownerOf_.load();
    std::shared_ptr<ThreadQueue> owner = ownerOf ? ownerOf(f.window) : nullptr;
    if (f.op == kOpQuery || !owner) {
      ReplyAndClose(c.fd, owner ? kStatusOk : kStatusNoWindow, 0);
      return;
    }
    auto task = std::make_unique<Task>();
    task->window = f.window;
    task->message = f.message;
    task->wParam = f.wParam;
    task->lParam = f.lParam;
    if (f.message == WM_COPYDATA) {
      task->copyData = PackCopyData(f.dwData, c.data.data() + kHeaderBytes, f.cbData);
      task->lParam = 0;
    }
    // The claim and the reply share the connection; it closes once replied
    // to, or when the task goes.
    auto connection = std::make_shared<UniqueFd>(std::move(c.fd));
    task->claim = [connection] { return PeerStillWaits(*connection); };
    task->reply = [connection](LRESULT result, DWORD error) {
      ReplyAndClose(*connection, StatusOf(error), result);
    };
    task->share = std::move(c.share);
    owner->Push(std::move(task));
  }

  // The working lists are members, so that a forked child, which has no
  // copy of this thread, still sees them reachable.
  void Run() {
    for (;;) {
      ListenFds(listening_);
      fds_.clear();
      fds_.push_back({wakeFd_.Get(), POLLIN, 0});
      for (int fd : listening_) fds_.push_back({fd, POLLIN, 0});
      for (auto& c : connections_) fds_.push_back({c.fd.Get(), POLLIN, 0});
      int64_t now = NowMs();
      int timeout = -1;
      for (auto& c : connections_) {
        int64_t left = c.deadline - now;
        int ms = left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
        if (timeout < 0 || ms < timeout) timeout = ms;
      }
      if (::poll(fds_.data(), fds_.size(), timeout) < 0 && errno != EINTR) continue;
      if (fds_[0].revents) {
        uint64_t value;
        (void)!::read(wakeFd_.Get(), &value, sizeof value);
      }
      size_t index = 1;
      for (int fd : listening_) {
        if (fds_[index++].revents & POLLIN) Accept(fd, connections_);
      }
      now = NowMs();
      kept_.clear();
      size_t polled = fds_.size() - index;
      for (size_t i = 0; i < connections_.size(); ++i) {
        Connection& c = connections_[i];
        if (c.dropped) continue;
        bool ready = i < polled && fds_[index + i].revents != 0;
        if (ready && Read(c)) continue;
        if (now > c.deadline) {
          droppedLate_(now);
          continue;
        }
        kept_.push_back(std::move(c));
      }
      connections_.swap(kept_);
      kept_.clear();  // the connections finished with close here
    }
  }

  RatedReport refusedPerPeer_{
      "window layer: refused a connection of a process that has 8 frames being read already"};
  RatedReport droppedOldest_{
      "window layer: dropped the connection that waited longest for its frame, for a new one"};
  RatedReport droppedLate_{"window layer: dropped a connection that sent no whole frame in time"};
  RatedReport droppedShort_{"window layer: dropped a frame cut short"};
  RatedReport droppedMalformed_{"window layer: dropped a malformed frame"};
  RatedReport droppedLong_{"window layer: dropped a frame longer than it declared"};
  std::vector<int> listening_;
  std::vector<pollfd> fds_;
  std::vector<Connection> connections_;
  std::vector<Connection> kept_;
  std::mutex mutex_;
  std::map<std::string, Socket> sockets_;
  bool started_ = false;
  bool exitHook_ = false;
  pid_t pid_ = ::getpid();
  std::atomic<pid_t> socketsOwner_{0};  // the process whose sockets these are
  std::atomic<OwnerLookup> ownerOf_{nullptr};
  UniqueFd wakeFd_;
};

std::string MakeToken() {
  unsigned char bytes[8];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  char text[17];
  // Each call writes two digits and a zero that the next call overwrites; the last zero lands in
  // text[16], hence 17 characters for 16 digits.
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

bool SendAll(int fd, const std::vector<unsigned char>& data, int64_t deadline, ServeWait serve) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!serve(fd, POLLOUT, deadline)) {
        errno = ETIMEDOUT;
        return false;
      }
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

// The steady clock does not jump when the system time is set, so deadlines made from it stay
// valid.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string ProcessToken() {
  static std::mutex mutex;
  static pid_t owner = 0;
  static std::string token;
  std::lock_guard lock(mutex);
  // A forked child inherits the parent's token; the changed pid makes it draw a new one.
  if (owner != ::getpid()) {
    owner = ::getpid();
    token = MakeToken();
  }
  return token;
}

bool EnsureListening(const std::string& runtime, OwnerLookup ownerOf) {
  return Listener::Get().Ensure(runtime, ownerOf);
}

RemoteResult RemoteCall(const std::string& runtime, const DirectoryEntry& entry, uint16_t op,
                        UINT message, WPARAM wParam, LPARAM lParam, const COPYDATASTRUCT* data,
                        int timeoutMs, ServeWait serve, LRESULT* result) {
  int64_t deadline = NowMs() + timeoutMs;
  std::string path = SocketPath(runtime, entry.pid, entry.token);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return RemoteResult::kFailed;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!connection) return RemoteResult::kFailed;
  const int fd = connection.Get();

  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED || errno == ENOENT) {
      ::unlink(path.c_str());  // nobody listens: the process has gone
      return RemoteResult::kGone;
    }
    if (errno == EAGAIN) {  // the listener's backlog is full: try again shortly
      if (serve(-1, 0, std::min(deadline, NowMs() + 5)) || NowMs() >= deadline) {
        return RemoteResult::kTimeout;
      }
      continue;
    }
    return RemoteResult::kFailed;
  }
  pid_t peerPid = 0;
  uid_t peerUid = 0;
  if (!PeerIsSameUser(fd, &peerPid, &peerUid)) {
    Report("window layer: a window's socket belongs to another user; not sent");
    return RemoteResult::kFailed;
  }
  // The entry says which process serves the window; a socket served by
  // another one (a link to someone else's) would let that process pass for it.
  if (peerPid != entry.pid) {
    Report(
        "window layer: a window's socket is served by another process than its entry names; "
        "not sent");
    return RemoteResult::kFailed;
  }

  DWORD cbData = 0;
  if (op == kOpSend && message == WM_COPYDATA && data) cbData = data->cbData;
  std::vector<unsigned char> frame(kHeaderBytes + cbData);
  Put32(&frame[0], kMagic);
  Put16(&frame[4], kVersion);
  Put16(&frame[6], op);
  Put32(&frame[8], entry.window);
  Put32(&frame[12], message);
  bool copy = op == kOpSend && message == WM_COPYDATA;
  Put64(&frame[16], static_cast<uint64_t>(wParam));
  Put64(&frame[24], copy ? 0 : static_cast<uint64_t>(lParam));
  Put64(&frame[32], copy && data ? data->dwData : 0);
  Put32(&frame[40], cbData);
  if (cbData) std::memcpy(&frame[kHeaderBytes], data->lpData, cbData);
  unsigned char reply[kReplyBytes];
  size_t have = 0;
  if (!SendAll(fd, frame, deadline, serve)) {
    if (errno == ETIMEDOUT) return RemoteResult::kTimeout;
    // A receiver that refused the frame after its header has answered and
    // closed before the rest was written: the answer may still be read.
    while (have < sizeof reply) {
      ssize_t n = ::recv(fd, reply + have, sizeof reply - have, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return RemoteResult::kFailed;
      have += static_cast<size_t>(n);
    }
  }
  while (have < sizeof reply) {
    ssize_t n = ::recv(fd, reply + have, sizeof reply - have, 0);
    if (n > 0) {
      have += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return RemoteResult::kFailed;  // closed without an answer
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return RemoteResult::kFailed;
    if (!serve(fd, POLLIN, deadline)) return RemoteResult::kTimeout;
  }
  if (Get32(reply) != kMagic) return RemoteResult::kFailed;
  uint32_t status = Get32(reply + 4);
  if (status == kStatusNoWindow) return RemoteResult::kNoWindow;
  if (status == kStatusBusy) return RemoteResult::kBusy;
  if (status != kStatusOk) return RemoteResult::kFailed;
  if (result) *result = static_cast<LRESULT>(Get64(reply + 8));
  return RemoteResult::kOk;
}

}  // namespace win::detail
