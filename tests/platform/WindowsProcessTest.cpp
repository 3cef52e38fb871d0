// Windows reached from other processes: finding, sending, stale entries,
// bounded waits, refused peers and malformed frames.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Diagnostics.h"
#include "platform/Windows.h"

using namespace win;
using platform_test::Peer;

namespace {
std::atomic<bool> inForkedChild{false};
}  // namespace

// The leak checker's own exit pass can hang in a child forked from threads
// that held the sanitizer's locks; the children here check nothing of it.
extern "C" int __lsan_is_turned_off() { return inForkedChild ? 1 : 0; }

namespace {

constexpr UINT kCallBack = WM_USER + 7;  // the peer sends 1234 to the window in wParam
constexpr UINT kAnswer = 1234;

std::atomic<int> calls{0};

LRESULT LocalProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ++calls;
  if (message == kAnswer) return 4321;
  return DefWindowProcW(window, message, wParam, lParam);
}

std::mutex diagnosticsMutex;
std::vector<std::string> diagnostics;

void CollectDiagnostic(const char* line) {
  std::lock_guard lock(diagnosticsMutex);
  diagnostics.push_back(line);
}

bool Reported(const char* fragment) {
  std::lock_guard lock(diagnosticsMutex);
  for (auto& line : diagnostics) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

HWND ParseWindow(const std::string& line) {
  unsigned value = 0;
  return std::sscanf(line.c_str(), "hwnd %u", &value) == 1 ? value : 0;
}

std::string EntryName(HWND window) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x", window);
  return name;
}

class WindowsAcrossProcesses : public platform_test::PrivateRuntimeDir {
 protected:
  void SetUp() override {
    PrivateRuntimeDir::SetUp();
    calls = 0;
    {
      std::lock_guard lock(diagnosticsMutex);
      diagnostics.clear();
    }
    platform::SetDiagnosticSink(CollectDiagnostic);
    WNDCLASSW wc{};
    wc.lpfnWndProc = LocalProc;
    wc.lpszClassName = u"Local Class";
    RegisterClassW(&wc);
  }
  void TearDown() override {
    platform::SetDiagnosticSink(nullptr);
    unsetenv("VELNOR_SEND_TIMEOUT_MS");
    PrivateRuntimeDir::TearDown();
  }
  HWND MakeLocal() {
    return CreateWindowExW(0, u"Local Class", u"local", 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                           nullptr);
  }
  std::string SocketOfThisProcess() {
    std::string prefix = std::to_string(getpid()) + "-";
    for (auto& name : platform_test::ListDir(dir_ + "/velnor-sockets")) {
      if (name.rfind(prefix, 0) == 0) return dir_ + "/velnor-sockets/" + name;
    }
    return {};
  }
};

TEST_F(WindowsAcrossProcesses, FindByTitleInAnotherCaseAndSend) {
  Peer peer({"serve", "NebrinVelnor弹幕点歌系统"});
  HWND remote = ParseWindow(peer.ReadLine());
  ASSERT_NE(remote, 0u);
  EXPECT_EQ(FindWindowW(nullptr, u"NEBRINVELNOR弹幕点歌系统"), remote);
  EXPECT_TRUE(IsWindow(remote));

  std::u16string text = u"点歌 Ünïcode ok";
  COPYDATASTRUCT data{1, static_cast<DWORD>((text.size() + 1) * 2),
                      const_cast<char16_t*>(text.c_str())};
  EXPECT_EQ(SendMessageW(remote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)),
            static_cast<LRESULT>(data.cbData) + 1000);
  EXPECT_EQ(peer.ReadLine(), "copydata 1 " + std::to_string(data.cbData) + " 点歌 Ünïcode ok");

  COPYDATASTRUCT empty{203, 0, nullptr};
  EXPECT_EQ(SendMessageW(remote, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 1000);
  EXPECT_EQ(peer.ReadLine(), "copydata 203 0 ");

  EXPECT_EQ(SendMessageW(remote, 1129, 0, 0), 1129);
  EXPECT_EQ(peer.ReadLine(), "message 1129 0 0");
  EXPECT_EQ(SendMessageW(remote, 1030, 5, -2), 1033);
  EXPECT_EQ(peer.ReadLine(), "message 1030 5 -2");

  // The peer sends back into this thread while it waits for the answer.
  HWND local = MakeLocal();
  ASSERT_NE(local, 0u);
  EXPECT_EQ(SendMessageW(remote, kCallBack, local, 0), 4322);
  EXPECT_EQ(peer.ReadLine(), "callback 4321");

  SendMessageW(remote, WM_CLOSE, 0, 0);
  EXPECT_EQ(peer.ReadLine(), "quit 0");
  pid_t peerPid = peer.Pid();
  EXPECT_EQ(peer.Wait(), 0);
  // A peer that ends cleanly takes its entry and its socket with it.
  EXPECT_FALSE(platform_test::Exists(dir_ + "/velnor-windows/" + EntryName(remote)));
  for (auto& name : platform_test::ListDir(dir_ + "/velnor-sockets")) {
    EXPECT_NE(name.rfind(std::to_string(peerPid) + "-", 0), 0u) << name;
  }
  EXPECT_EQ(FindWindowW(nullptr, u"NebrinVelnor弹幕点歌系统"), 0u);
  EXPECT_FALSE(IsWindow(remote));
  DestroyWindow(local);
}

// Windows of one title in turn, each with the process that serves it: what a
// caller needs to pick the window of one process among look-alikes. An
// entry naming another process than the one at its socket is no window.
TEST_F(WindowsAcrossProcesses, WindowsOfOneTitleInTurnEachWithTheProcessThatServesIt) {
  Peer a({"serve", "Same Title"}), b({"serve", "Same Title"});
  const HWND wa = ParseWindow(a.ReadLine()), wb = ParseWindow(b.ReadLine());
  ASSERT_NE(wa, 0u);
  ASSERT_NE(wb, 0u);
  const HWND local = CreateWindowExW(0, u"Local Class", u"same title", 0, 0, 0, 0, 0, 0, nullptr,
                                     nullptr, nullptr);
  ASSERT_NE(local, 0u);
  std::map<HWND, DWORD> seen;
  for (HWND w = FindWindowExW(0, 0, nullptr, u"Same Title"); w != 0 && seen.size() < 10;
       w = FindWindowExW(0, w, nullptr, u"Same Title")) {
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(w, &pid), 0u);
    seen[w] = pid;
  }
  const std::map<HWND, DWORD> expected = {{wa, static_cast<DWORD>(a.Pid())},
                                          {wb, static_cast<DWORD>(b.Pid())},
                                          {local, static_cast<DWORD>(getpid())}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(FindWindowExW(local, 0, nullptr, u"Same Title"), 0u);  // no child windows

  // a's entry again under another value, naming b, with b's socket name a
  // link to a's socket: a would pass for b.
  const std::string head = platform_test::ReadFile(dir_ + "/velnor-windows/" + EntryName(wa));
  char token[17] = {};
  ASSERT_EQ(std::sscanf(head.c_str(), "VW1 %*d %16s", token), 1) << head;
  const std::string aPid = std::to_string(a.Pid()), bPid = std::to_string(b.Pid());
  std::string forged = head;
  forged.replace(4, aPid.size(), bPid);
  const HWND impostor = 0x7ffffff0;
  platform_test::WriteFile(dir_ + "/velnor-windows/" + EntryName(impostor), forged);
  const std::string sockets = dir_ + "/velnor-sockets/";
  ASSERT_EQ(symlink((sockets + aPid + "-" + token + ".sock").c_str(),
                    (sockets + bPid + "-" + token + ".sock").c_str()),
            0);
  DWORD pid = 1;
  EXPECT_EQ(GetWindowThreadProcessId(impostor, &pid), 0u);
  EXPECT_EQ(pid, 0u);
  EXPECT_EQ(SendMessageW(impostor, 1129, 0, 0), 0);
  EXPECT_TRUE(Reported("served by another process than its entry names"));
  std::string line;
  EXPECT_FALSE(a.ReadLine(line, 200)) << line;  // a got nothing
  DestroyWindow(local);
}

TEST_F(WindowsAcrossProcesses, EntriesOfAKilledProcessAreSkippedAndRemoved) {
  Peer first({"serve", "Stale One"});
  Peer second({"serve", "Stale Two"});
  HWND one = ParseWindow(first.ReadLine());
  HWND two = ParseWindow(second.ReadLine());
  ASSERT_NE(one, 0u);
  ASSERT_NE(two, 0u);
  first.Kill();
  first.Wait();
  second.Kill();
  second.Wait();
  std::string windows = dir_ + "/velnor-windows/";
  ASSERT_TRUE(platform_test::Exists(windows + EntryName(one)));
  ASSERT_TRUE(platform_test::Exists(windows + EntryName(two)));

  // A send fails at once, not after the wait for an answer.
  EXPECT_EQ(SendMessageW(one, 1129, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(platform_test::Exists(windows + EntryName(one)));

  EXPECT_EQ(FindWindowW(nullptr, u"stale two"), 0u);
  EXPECT_FALSE(platform_test::Exists(windows + EntryName(two)));

  // A live window with the same title is found past a stale one.
  Peer third({"serve", "Stale Two"});
  HWND three = ParseWindow(third.ReadLine());
  EXPECT_EQ(FindWindowW(nullptr, u"Stale Two"), three);
}

TEST_F(WindowsAcrossProcesses, AForkedChildThatExitsLeavesTheParentsWindowsListed) {
  HWND local = MakeLocal();
  ASSERT_NE(local, 0u);
  std::string socket = SocketOfThisProcess();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    inForkedChild = true;
    std::exit(0);  // runs the exit handlers in the child
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(platform_test::Exists(dir_ + "/velnor-windows/" + EntryName(local)));
  EXPECT_TRUE(platform_test::Exists(socket));
  DestroyWindow(local);
}

// A child forked while other threads hold the window layer's locks (the
// listener thread between frames, a thread looking windows up) must not wait
// for them at its exit: they are held by threads it has no copy of. Each
// child gets a few seconds; one that hangs is killed and counted.
TEST_F(WindowsAcrossProcesses, ForkedChildrenExitWhileOtherThreadsHoldTheLocks) {
  HWND local = MakeLocal();
  ASSERT_NE(local, 0u);
  const std::string socket = SocketOfThisProcess();
  std::atomic<bool> stop{false};
  // Each connection that closes at once makes the listener go round its loop.
  std::thread connector([&] {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    while (!stop) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::close(fd);
    }
  });
  std::thread finder([&] {
    while (!stop) IsWindow(local);
  });
  int hung = 0;
  for (int i = 0; i < 300 && hung == 0; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      inForkedChild = true;
      std::exit(0);  // runs the exit handlers in the child
    }
    int status = 0;
    pid_t done = 0;
    for (int wait = 0; wait < 5000 && done == 0; ++wait) {
      done = waitpid(child, &status, WNOHANG);
      if (done == 0) usleep(1000);
    }
    if (done == 0) {
      ++hung;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
  }
  stop = true;
  connector.join();
  finder.join();
  EXPECT_EQ(hung, 0);
  EXPECT_TRUE(platform_test::Exists(dir_ + "/velnor-windows/" + EntryName(local)));
  EXPECT_TRUE(platform_test::Exists(socket));
  DestroyWindow(local);
}

// A window procedure that checks each flood message's bytes.
std::atomic<int> floodRuns{0};
std::atomic<int> floodDamaged{0};
LRESULT FloodProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wParam, lParam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  const auto* bytes = static_cast<const unsigned char*>(data->lpData);
  for (DWORD i = 0; i < data->cbData; ++i) {
    if (bytes[i] != static_cast<unsigned char>(data->dwData)) {
      ++floodDamaged;
      break;
    }
  }
  ++floodRuns;
  return static_cast<LRESULT>(data->cbData) + 7;
}

size_t OpenDescriptors() { return platform_test::ListDir("/proc/self/fd").size(); }

struct Sent {
  int index = -1;
  long result = 0;
  unsigned error = 0;
};
Sent ParseSent(const std::string& line) {
  Sent s;
  std::sscanf(line.c_str(), "sent %d %ld %u", &s.index, &s.result, &s.error);
  return s;
}

// While the owner thread serves nothing, what one sending process and all of
// them together may have waiting is bounded (8 MiB and 32 messages each, 128
// messages in all): senders beyond a bound are refused at once, each waiting
// message holds one descriptor, and every message within the bounds runs,
// intact, once the thread serves again.
TEST_F(WindowsAcrossProcesses, WhatWaitsForABusyThreadIsBoundedAndTheRestRefusedAtOnce) {
  setenv("VELNOR_SEND_TIMEOUT_MS", "60000", 1);
  WNDCLASSW wc{};
  wc.lpfnWndProc = FloodProc;
  wc.lpszClassName = u"Flood Class";
  RegisterClassW(&wc);
  HWND window =
      CreateWindowExW(0, u"Flood Class", u"flood", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(window, 0u);
  const std::string target = std::to_string(window);

  struct Wave {
    int peers, count;
    size_t bytes;
    int waitingOfAPeer;  // at most
    int refused;         // of all the wave's sends
  };
  // 1 MiB messages: seven fit in a peer's 8 MiB. Small ones: 32 a peer. Five
  // peers of 32: the 128 of all peers together are taken by four of them.
  const Wave waves[] = {{1, 40, 1u << 20, 7, 33}, {1, 48, 16, 32, 16}, {5, 32, 16, 32, 32}};
  for (const Wave& wave : waves) {
    SCOPED_TRACE(std::to_string(wave.peers) + " x " + std::to_string(wave.count));
    floodRuns = 0;
    floodDamaged = 0;
    const size_t descriptors = OpenDescriptors();
    std::vector<std::unique_ptr<Peer>> peers;
    for (int p = 0; p < wave.peers; ++p) {
      peers.push_back(std::make_unique<Peer>(std::vector<std::string>{
          "flood", target, std::to_string(wave.count), std::to_string(wave.bytes)}));
      // Each waiting message holds its connection: the next peer starts
      // once this one's are here, so that no more are being read at once
      // than the layer reads (64).
      const size_t held = std::min<size_t>(128, wave.waitingOfAPeer * peers.size());
      for (int i = 0; i < 10000 && OpenDescriptors() < descriptors + 2 * peers.size() + held; ++i) {
        usleep(1000);
      }
    }
    // The refused are answered while this thread serves nothing.
    std::vector<int> refused(peers.size(), 0);
    int allRefused = 0;
    for (int round = 0; round < 3000 && allRefused < wave.refused; ++round) {
      for (size_t p = 0; p < peers.size(); ++p) {
        for (std::string line; peers[p]->ReadLine(line, 10);) {
          const Sent s = ParseSent(line);
          ASSERT_EQ(s.error, ERROR_NOT_ENOUGH_QUOTA) << "peer " << p << ": " << line;
          EXPECT_EQ(s.result, 0);
          ++refused[p];
          ++allRefused;
        }
      }
    }
    ASSERT_EQ(allRefused, wave.refused);
    const int waiting = wave.peers * wave.count - wave.refused;
    // Two pipes to each peer, and one connection per waiting message.
    EXPECT_LE(OpenDescriptors(), descriptors + 2 * peers.size() + waiting + 4);
    EXPECT_EQ(floodRuns, 0);

    for (int i = 0; i < 30000 && floodRuns < waiting; ++i) {
      WaitForMessages(1);
      PumpMessages();
    }
    EXPECT_EQ(floodRuns, waiting);
    EXPECT_EQ(floodDamaged, 0);
    for (size_t p = 0; p < peers.size(); ++p) {
      EXPECT_LE(wave.count - refused[p], wave.waitingOfAPeer) << "peer " << p;
      for (int i = refused[p]; i < wave.count; ++i) {
        const Sent s = ParseSent(peers[p]->ReadLine());
        EXPECT_EQ(s.result, static_cast<long>(wave.bytes) + 7) << "peer " << p;
      }
      EXPECT_EQ(peers[p]->Wait(), 0);
    }
  }
  DestroyWindow(window);
}

// An entry names its process's socket by pid and token; a token that is not
// 16 hex digits could name another file, which a send to a gone process
// would remove. Such entries, and heads not written as the layer writes
// them, are not windows.
TEST_F(WindowsAcrossProcesses, EntriesWithATokenThatIsNoTokenAreNotWindows) {
  const std::string victim = dir_ + "/victim123.sock";
  platform_test::WriteFile(victim, "mine");
  ASSERT_EQ(mkdir((dir_ + "/velnor-sockets").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir_ + "/velnor-sockets/1-").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir_ + "/velnor-windows").c_str(), 0700), 0);
  // Process 1 is always there, so the entries are not taken for stale ones.
  const char* heads[] = {
      "VW1 1 /../../victim123 1 0 9",    // a path: its socket would be the victim
      "VW1 1 0123456789ABCDEF 1 0 9",    // upper case
      "VW1 1 0123456789abcdeg 1 0 9",    // not hex
      "VW1 +1 0123456789abcdef 1 0 9",   // a sign
      "VW1 1 0123456789abcdef 2 0 9",    // neither top level nor not
      "VW1 1 0123456789abcdef 1 0 9 x",  // something after the head
  };
  HWND value = 0x4000000;
  for (const char* head : heads) {
    platform_test::WriteFile(dir_ + "/velnor-windows/" + EntryName(++value),
                             std::string(head) + "\nBad Token");
    EXPECT_EQ(FindWindowW(nullptr, u"Bad Token"), 0u) << head;
    EXPECT_FALSE(IsWindow(value)) << head;
    EXPECT_EQ(SendMessageW(value, 1129, 0, 0), 0);
  }
  EXPECT_EQ(platform_test::ReadFile(victim), "mine");
}

TEST_F(WindowsAcrossProcesses, AWindowThatNeverAnswersTimesOut) {
  setenv("VELNOR_SEND_TIMEOUT_MS", "300", 1);
  Peer peer({"hang", "Hung Window"});
  HWND remote = ParseWindow(peer.ReadLine());
  ASSERT_NE(remote, 0u);
  EXPECT_EQ(FindWindowW(nullptr, u"hung window"), remote);  // its process still answers queries
  EXPECT_EQ(SendMessageW(remote, 1230, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
}

// Raw frames, laid out as the window layer's wire format says.
std::vector<unsigned char> Frame(uint32_t magic, uint16_t op, HWND window, UINT message,
                                 uint32_t cbData, size_t payloadBytes) {
  std::vector<unsigned char> f(44 + payloadBytes, 0);
  auto put = [&](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put(0, magic, 4);
  put(4, 1, 2);
  put(6, op, 2);
  put(8, window, 4);
  put(12, message, 4);
  put(16, 21, 8);
  put(40, cbData, 4);
  return f;
}

int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Bytes of the answer, pumping this thread's messages meanwhile; empty
// when the other end closed without one.
std::string Answer(int fd) {
  std::string got;
  for (int rounds = 0; rounds < 600; ++rounds) {
    PumpMessages();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[64];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return got;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// Every connection is closed once dropped or answered: the peer sees its
// end closed, and no descriptor of this process stays behind.
TEST_F(WindowsAcrossProcesses, MalformedFramesAreDroppedAndGoodOnesAnswered) {
  HWND local = MakeLocal();
  ASSERT_NE(local, 0u);
  std::string socket = SocketOfThisProcess();
  ASSERT_FALSE(socket.empty());
  const size_t descriptors = OpenDescriptors();

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"bad magic", Frame(0x12345678, 1, local, kAnswer, 0, 0)},
      {"unknown operation", Frame(0x574E4C56, 9, local, kAnswer, 0, 0)},
      {"payload on a plain message", Frame(0x574E4C56, 1, local, kAnswer, 4, 4)},
      {"payload cut short", Frame(0x574E4C56, 1, local, WM_COPYDATA, 100, 10)},
      {"payload beyond the bound", Frame(0x574E4C56, 1, local, WM_COPYDATA, 2u << 20, 0)},
      {"more bytes than declared", Frame(0x574E4C56, 1, local, WM_COPYDATA, 2, 6)},
      {"header cut short", std::vector<unsigned char>(20, 0x56)},
  };
  for (auto& c : cases) {
    int fd = Connect(socket);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(Answer(fd), "") << c.what;
    close(fd);
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.what;
  }
  EXPECT_EQ(calls.load(), 0);
  EXPECT_TRUE(Reported("dropped"));

  auto good = Frame(0x574E4C56, 1, local, kAnswer, 0, 0);
  int fd = Connect(socket);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, good.data(), good.size(), MSG_NOSIGNAL), 44);
  std::string reply = Answer(fd);
  close(fd);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  ASSERT_EQ(reply.size(), 16u);
  EXPECT_EQ(reply[4], 0);  // done
  EXPECT_EQ(static_cast<unsigned char>(reply[8]) | (static_cast<unsigned char>(reply[9]) << 8),
            4321);
  EXPECT_EQ(calls.load(), 1);
  DestroyWindow(local);
}

// Processes that connect and send half a header, then hold their
// connections: one process with 80 of them, and ten with eight each (more
// than the listener reads at once). A sender of another process is still
// answered at once, and the holders are told apart in rate-limited lines.
TEST_F(WindowsAcrossProcesses, HalfSentConnectionsDoNotShutOtherSendersOut) {
  HWND local = MakeLocal();
  ASSERT_NE(local, 0u);
  const std::string socket = SocketOfThisProcess();
  ASSERT_FALSE(socket.empty());
  const auto good = Frame(0x574E4C56, 1, local, kAnswer, 0, 0);
  struct Case {
    int processes;
    int connections;
    const char* reported;
  };
  for (const Case& c :
       {Case{1, 80, "8 frames being read already"}, Case{10, 8, "waited longest for its frame"}}) {
    std::vector<pid_t> holders;
    std::vector<int> held;  // each holder's pipe: a byte once it holds all
    for (int p = 0; p < c.processes; ++p) {
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        inForkedChild = true;
        ::close(ready[0]);
        for (int i = 0; i < c.connections; ++i) {
          int fd = Connect(socket);
          if (fd >= 0) (void)!send(fd, good.data(), 10, MSG_NOSIGNAL);
        }
        (void)!write(ready[1], "x", 1);
        pause();  // holds them until killed
        _exit(0);
      }
      ::close(ready[1]);
      holders.push_back(pid);
      held.push_back(ready[0]);
    }
    for (int fd : held) {
      char byte;
      EXPECT_EQ(read(fd, &byte, 1), 1);
      close(fd);
    }
    for (int round = 0; round < 3; ++round) {
      int fd = Connect(socket);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(send(fd, good.data(), good.size(), MSG_NOSIGNAL), 44);
      const std::string reply = Answer(fd);
      close(fd);
      ASSERT_EQ(reply.size(), 16u) << c.processes << " holders, round " << round;
      EXPECT_EQ(reply[4], 0) << c.processes << " holders, round " << round;  // done, not refused
    }
    for (pid_t pid : holders) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(Reported(c.reported)) << c.reported;
  }
  // Each kind of line was told once a second at most, not once a connection.
  std::lock_guard lock(diagnosticsMutex);
  EXPECT_LT(diagnostics.size(), 10u) << [] {
    std::string all;
    for (auto& line : diagnostics) all += line + "\n";
    return all;
  }();
  DestroyWindow(local);
}

TEST_F(WindowsAcrossProcesses, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  HWND local = MakeLocal();
  ASSERT_NE(local, 0u);
  std::string socket = SocketOfThisProcess();
  ASSERT_FALSE(socket.empty());
  // Let the other user reach the socket, so that the peer check is what
  // refuses it.
  chmod(dir_.c_str(), 0711);
  chmod((dir_ + "/velnor-sockets").c_str(), 0711);
  chmod(socket.c_str(), 0666);

  auto frame = Frame(0x574E4C56, 1, local, kAnswer, 0, 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = Connect(socket);
    if (fd < 0) _exit(2);
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char byte;
    _exit(recv(fd, &byte, 1, 0) <= 0 ? 0 : 1);  // closed (or reset) without an answer
  }
  int status = 0;
  for (;;) {
    PumpMessages();
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    usleep(10000);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  PumpMessages();
  EXPECT_EQ(calls.load(), 0);
  EXPECT_TRUE(Reported("refused a connection from user 65534"));
  DestroyWindow(local);
}

}  // namespace
