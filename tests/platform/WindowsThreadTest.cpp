// Windows, classes and messages inside one process.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Windows.h"

using namespace win;

namespace {

// Both numbers lie above WM_USER, so they cannot collide with WM_COPYDATA or WM_DESTROY in the
// switch of TestProc.
constexpr UINT kEcho = WM_USER + 1;  // returns wParam * 2
constexpr UINT kAsk = WM_USER + 2;   // sends kEcho to the window in wParam, returns its answer + 1

// Atomic because TestProc runs on whichever thread owns the window, while the test thread reads
// and resets the counters.
std::atomic<int> calls{0};
std::atomic<int> destroys{0};
std::thread::id lastThread;
// Guards lastThread and the last* fields below. Tests take it too before they read what TestProc
// stored.
std::mutex lastMutex;
std::string lastPayload;
const void* lastPointer = nullptr;
DWORD lastSize = 0;
uintptr_t lastCode = 0;

LRESULT TestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ++calls;
  {
    // Released before the switch: WM_COPYDATA locks it again, and kAsk may serve a nested message
    // on this thread while it waits. The mutex is not recursive, so holding it on would deadlock.
    std::lock_guard lock(lastMutex);
    lastThread = std::this_thread::get_id();
  }
  switch (message) {
    case kEcho:
      return static_cast<LRESULT>(wParam * 2);
    case kAsk:
      // The nested kEcho gives 21 * 2 = 42, so a complete round trip returns 43.
      return SendMessageW(static_cast<HWND>(wParam), kEcho, 21, 0) + 1;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      std::lock_guard lock(lastMutex);
      // The address is kept only to be compared with the sender's. The content is copied below, so
      // tests never read through this pointer.
      lastPointer = data->lpData;
      lastSize = data->cbData;
      lastCode = data->dwData;
      // The explicit length keeps zero bytes: "copy me" sent with its terminator is stored as 8
      // bytes.
      lastPayload.assign(static_cast<const char*>(data->lpData), data->cbData);
      return 77;
    }
    case WM_DESTROY:
      ++destroys;
      PostQuitMessage(3);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

class WindowsInProcess : public platform_test::PrivateRuntimeDir {
 protected:
  void SetUp() override {
    PrivateRuntimeDir::SetUp();
    calls = 0;
    destroys = 0;
    PeekQuitMessage(nullptr);  // left by an earlier test in this process
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = TestProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"Test Class";
    // The result is ignored because a duplicate registration fails and leaves the earlier one,
    // with the same procedure, in force. After a test that unregistered the class, this call
    // brings it back.
    RegisterClassW(&wc);  // may exist from an earlier test of this process
  }
  // The window belongs to the calling thread, which must serve its messages. Returns 0 on failure,
  // so callers check before use.
  static HWND Make(const char16_t* title = u"Test Window") {
    return CreateWindowExW(0, u"Test Class", title, WS_OVERLAPPEDWINDOW_SCROLL, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, 0, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  }
  // Names that begin with a dot are left out, so with one live window the list has exactly one
  // entry.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (auto& n : platform_test::ListDir(dir_ + "/velnor-windows")) {
      if (n[0] != '.') names.push_back(n);
    }
    return names;
  }
};

// A thread that owns a window and serves it until told to stop.
class OwnerThread {
 public:
  explicit OwnerThread(bool pump = true) : pump_(pump) {
    // Started in the body and not in the initialiser list, because Run uses mutex_, ready_ and the
    // flags, which are declared after thread_ and would not be constructed yet.
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    // Returns only once Run has published its result, so Window() can be read without the lock
    // afterwards. Testing failed_ as well keeps a failed creation from blocking here forever.
    ready_.wait(lock, [this] { return window_ != 0 || failed_; });
  }
  ~OwnerThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      // Also frees a thread that was built with pump = false and never released. Without it the
      // join below would not return.
      release_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }
  HWND Window() const { return window_; }
  std::thread::id Id() const { return thread_.get_id(); }
  // Lets a thread that does not pump go on to pump.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    ready_.notify_all();
  }
  int Pumped() const { return pumped_; }

 private:
  void Run() {
    // Created on this thread, not in the constructor, so that this thread is the owner and sends
    // from the test thread have to cross over.
    HWND w =
        CreateWindowExW(0, u"Test Class", u"Owned", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    {
      std::lock_guard lock(mutex_);
      window_ = w;
      failed_ = w == 0;
    }
    ready_.notify_all();
    if (!pump_) {
      std::unique_lock lock(mutex_);
      // Until release_ is set the thread sleeps without serving messages, which is what makes a
      // send to its window time out.
      ready_.wait(lock, [this] { return release_; });
    }
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) break;
      }
      // The wait has a limit because ready_ does not wake it: stop_ is noticed on the next round.
      if (WaitForMessages(20)) pumped_ += PumpMessages();
    }
    pumped_ += PumpMessages();
  }

  bool pump_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  HWND window_ = 0;
  bool failed_ = false;
  bool stop_ = false;
  bool release_ = false;
  std::atomic<int> pumped_{0};
};

TEST_F(WindowsInProcess, ClassesAreRegisteredOnceAndKeptWhileWindowsLive) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"TEST CLASS";  // class names ignore case
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  wc.lpszClassName = u"";
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterClassW(nullptr), 0);

  EXPECT_EQ(CreateWindowExW(0, u"No Such Class", u"x", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

  HWND a = Make();
  HWND b = Make();
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  // The earlier registration stands: its procedure serves the windows.
  EXPECT_EQ(SendMessageW(a, kEcho, 4, 0), 8);
  // Refused while a and b exist. The same call succeeds once both are destroyed, and a third call
  // finds no class left.
  EXPECT_EQ(UnregisterClassW(u"Test Class", nullptr), 0);
  EXPECT_TRUE(DestroyWindow(a));
  EXPECT_TRUE(DestroyWindow(b));
  EXPECT_TRUE(UnregisterClassW(u"Test Class", nullptr));
  EXPECT_EQ(UnregisterClassW(u"Test Class", nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"user32.dll"), nullptr);
  EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);
  EXPECT_NE(LoadCursorW(nullptr, IDC_CROSS), nullptr);
  EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr);
}

TEST_F(WindowsInProcess, DestroyAndCloseEndTheWindowAndPostQuit) {
  HWND w = Make();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(Entries().size(), 1u);              // reserved in the user's window directory
  EXPECT_EQ(SendMessageW(w, kEcho, 5, 0), 10);  // same thread: a direct call
  EXPECT_FALSE(WaitForMessages(0));

  // TestProc has no case for WM_CLOSE, so it reaches DefWindowProcW. The destruction sends
  // WM_DESTROY back to TestProc, which counts it and posts quit code 3.
  EXPECT_EQ(SendMessageW(w, WM_CLOSE, 0, 0), 0);  // DefWindowProcW destroys it
  EXPECT_EQ(destroys.load(), 1);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(WaitForMessages(0));  // the quit message waits
  int code = -1;
  EXPECT_TRUE(PeekQuitMessage(&code));
  EXPECT_EQ(code, 3);
  // The first successful peek removed the quit message, so a second one finds nothing.
  EXPECT_FALSE(PeekQuitMessage(&code));

  EXPECT_EQ(SendMessageW(w, kEcho, 5, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_EQ(SendMessageW(0, kEcho, 5, 0), 0);
}

TEST_F(WindowsInProcess, FindWindowIgnoresCase) {
  HWND latin = Make(u"MessageFormCantorel");
  HWND han = Make(u"NebrinVelnor弹幕点歌系统");
  ASSERT_NE(latin, 0u);
  ASSERT_NE(han, 0u);
  EXPECT_EQ(FindWindowW(nullptr, u"messageformcantorel"), latin);
  EXPECT_EQ(FindWindowW(nullptr, u"NEBRINVELNOR弹幕点歌系统"), han);
  EXPECT_EQ(FindWindowW(u"test class", u"MessageFormCantorel"), latin);
  EXPECT_EQ(FindWindowW(u"Other Class", u"MessageFormCantorel"), 0u);
  // One letter short of the title: the whole title has to match, not a prefix.
  EXPECT_EQ(FindWindowW(nullptr, u"MessageFormCantore"), 0u);
  DestroyWindow(latin);
  EXPECT_EQ(FindWindowW(nullptr, u"MessageFormCantorel"), 0u);
  DestroyWindow(han);
}

TEST_F(WindowsInProcess, SendToAnotherThreadRunsOnTheOwnerWithACopiedPayload) {
  OwnerThread owner;
  ASSERT_NE(owner.Window(), 0u);
  EXPECT_EQ(SendMessageW(owner.Window(), kEcho, 8, 0), 16);
  {
    std::lock_guard lock(lastMutex);
    EXPECT_EQ(lastThread, owner.Id());
  }

  char payload[] = "copy me";
  COPYDATASTRUCT data{203, sizeof payload, payload};
  EXPECT_EQ(SendMessageW(owner.Window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 77);
  {
    std::lock_guard lock(lastMutex);
    EXPECT_EQ(lastCode, 203u);
    EXPECT_EQ(lastSize, sizeof payload);
    EXPECT_EQ(lastPayload, std::string(payload, sizeof payload));
    // Both threads share one address space, so the sender's pointer would have worked. A different
    // address shows that the owner was given its own copy.
    EXPECT_NE(lastPointer, static_cast<const void*>(payload));
  }
  COPYDATASTRUCT empty{1, 0, nullptr};
  EXPECT_EQ(SendMessageW(owner.Window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 77);
  {
    std::lock_guard lock(lastMutex);
    EXPECT_EQ(lastSize, 0u);
    EXPECT_TRUE(lastPayload.empty());
  }
  // A null structure is refused before TestProc can answer, or the result would be 77.
  EXPECT_EQ(SendMessageW(owner.Window(), WM_COPYDATA, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(WindowsInProcess, TwoThreadsSendingToEachOtherBothGetAnswers) {
  // Neither thread pumps: each is served while it waits in its own send.
  HWND windows[2] = {};
  LRESULT results[2] = {};
  std::mutex m;
  std::condition_variable cv;
  int made = 0;
  auto body = [&](int self) {
    HWND mine = Make(u"peer thread");
    {
      std::lock_guard lock(m);
      windows[self] = mine;
      ++made;
    }
    cv.notify_all();
    {
      std::unique_lock lock(m);
      // Neither thread sends before both windows exist. Otherwise windows[1 - self] could still be
      // 0.
      cv.wait(lock, [&] { return made == 2; });
    }
    // Ask the other thread's window, which asks this thread's window back.
    results[self] = SendMessageW(windows[1 - self], kAsk, mine, 0);
    DestroyWindow(mine);
  };
  std::thread a(body, 0), b(body, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], 43);
  EXPECT_EQ(results[1], 43);
}

TEST_F(WindowsInProcess, AnOwnerThatDoesNotPumpTimesOutTheSend) {
  // Shortens the wait for this test and has to be set before the send.
  setenv("VELNOR_SEND_TIMEOUT_MS", "200", 1);
  OwnerThread owner(false);
  ASSERT_NE(owner.Window(), 0u);
  // Counting starts here, so calls made while the window was created do not matter.
  calls = 0;
  EXPECT_EQ(SendMessageW(owner.Window(), kEcho, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  unsetenv("VELNOR_SEND_TIMEOUT_MS");
  owner.Release();
  // Once it pumps, it answers; the message that timed out is not run late.
  EXPECT_EQ(SendMessageW(owner.Window(), kEcho, 2, 0), 4);
  // Only the second kEcho may have run. A count of 2 would mean that the timed-out message was
  // still delivered.
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(WindowsInProcess, WindowsEndWithTheirThread) {
  HWND w = 0;
  // The join makes w readable here and ensures that the owner has ended before the handle is
  // tested.
  std::thread([&] { w = Make(u"short lived"); }).join();
  ASSERT_NE(w, 0u);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(SendMessageW(w, kEcho, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(FindWindowW(nullptr, u"short lived"), 0u);
}

}  // namespace
