// The CLR hosting layer on the real Mono runtime with real assemblies, loaded
// from a shared module as the plugin is.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClrTestModule.h"
#include "velnor_test/ChildProcess.h"
#include "velnor_test/Files.h"
#include "velnor_test/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using velnor_test::ReadFile;
using win::DWORD;
using win::HRESULT;

// The paths come in as macros that must expand to string literals.
const std::string kModulePath = VELNOR_CLR_TEST_MODULE;
const std::string kProbePath = VELNOR_CLR_PROBE;
const std::string kAssemblyPath = VELNOR_CLR_TEST_ASSEMBLY;
const std::string kReplaceableV1 = VELNOR_CLR_REPLACEABLE_V1;
const std::string kReplaceableV2 = VELNOR_CLR_REPLACEABLE_V2;
constexpr const char16_t* kType = u"VelnorTest.Engine";

// Turns each byte into one UTF-16 unit, which is right only for ASCII. A path with other
// characters would be garbled, so text beyond ASCII is written as u"" literals instead.
std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Hashes UTF-16 units, not bytes, and wraps modulo 2^32. The managed Echo method returns its hash
// of the text as its result, so equal values mean that the text arrived unchanged. A character
// outside the basic plane, such as the emoji, counts as two units.
uint32_t Fnv1a(const std::u16string& text) {
  uint32_t hash = 2166136261u;
  for (char16_t c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

// Guards diagnostics, because tests call the host from several native threads and a report may
// arrive on any of them.
std::mutex diagnosticsMutex;
std::vector<std::string> diagnostics;

// Stores a copy, so nothing depends on the pointer after the return. A free function, because the
// sink is a plain function pointer.
void CollectDiagnostic(const char* line) {
  std::lock_guard lock(diagnosticsMutex);
  diagnostics.emplace_back(line);
}

// Ends each report with a newline, which lets a test count single-line reports by counting
// newlines.
std::string AllDiagnostics() {
  std::lock_guard lock(diagnosticsMutex);
  std::string all;
  for (const auto& line : diagnostics) all += line + "\n";
  return all;
}

void ClearDiagnostics() {
  std::lock_guard lock(diagnosticsMutex);
  diagnostics.clear();
}

// Runs the probe program with extra environment ("NAME=value" entries); its
// exit status.
int RunProbe(const std::string& scenario, const std::vector<std::string>& extraEnvironment) {
  velnor_test::ChildOptions options;
  for (const std::string& entry : extraEnvironment) {
    // Splits at the first '=', so a value may contain more of them. Each entry must have one:
    // without it, the whole entry would become both name and value.
    const size_t equals = entry.find('=');
    options.env[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  velnor_test::ChildProcess probe({kProbePath, kModulePath, scenario, kAssemblyPath}, options);
  if (!probe.Started()) return -1;
  const int code = probe.Wait();
  // A death by signal becomes 128 plus the signal number, so an abort with signal 6 gives 134. A
  // crash therefore cannot pass for exit status 0, and -1 means that the probe never started.
  return probe.TermSignal() ? 128 + probe.TermSignal() : code;
}

// One runtime host per process, as in the plugin; each test starts and stops
// it, so every test runs in a fresh engine domain.
class ClrHostTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this function, so host stays null and SetUp has to check it. The
  // three interfaces are obtained in a chain, each from the one before, and are kept for the whole
  // suite.
  static void SetUpTestSuite() {
    suiteDir = std::make_unique<velnor_test::TempDir>("clr-test");
    // Set before the module is loaded, so that its code finds the private folder from the start.
    setenv("VELNOR_RUNTIME_DIR", suiteDir->Path().c_str(), 1);

    module = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto getter = reinterpret_cast<ClrTestApiGetter>(dlsym(module, VELNOR_CLR_TEST_API_SYMBOL));
    ASSERT_NE(getter, nullptr);
    api = getter();
    // Installed before the first hosting call, so that reports from the steps below are collected
    // too.
    api->SetDiagnosticSink(&CollectDiagnostic);

    void* out = nullptr;
    ASSERT_EQ(api->CLRCreateInstance(win::CLSID_CLRMetaHost, win::IID_ICLRMetaHost, &out),
              win::S_OK);
    metaHost = static_cast<win::ICLRMetaHost*>(out);
    ASSERT_EQ(metaHost->GetRuntime(u"v4.0.30319", win::IID_ICLRRuntimeInfo, &out), win::S_OK);
    runtimeInfo = static_cast<win::ICLRRuntimeInfo*>(out);
    ASSERT_EQ(runtimeInfo->GetInterface(win::CLSID_CLRRuntimeHost, win::IID_ICLRRuntimeHost, &out),
              win::S_OK);
    host = static_cast<win::ICLRRuntimeHost*>(out);
  }

  static void TearDownTestSuite() {
    // Released in the reverse order of creation. Each pointer is tested because the suite setup
    // may have stopped halfway.
    if (host) host->Release();
    if (runtimeInfo) runtimeInfo->Release();
    if (metaHost) metaHost->Release();
    host = nullptr;
    runtimeInfo = nullptr;
    metaHost = nullptr;
    if (api) api->SetDiagnosticSink(nullptr);
    suiteDir.reset();
  }

  void SetUp() override {
    ASSERT_NE(host, nullptr);
    scratchDir = std::make_unique<velnor_test::TempDir>("clr-case");
    scratch = scratchDir->Path();
    ClearDiagnostics();
    // S_OK and not S_FALSE: the host must have been stopped by the test before, or this test would
    // inherit its domain.
    ASSERT_EQ(host->Start(), win::S_OK);
  }

  void TearDown() override {
    // The result is ignored, as a test may have stopped the host itself. Stopping comes before the
    // scratch folder is deleted, because the domain may have loaded assemblies from it.
    if (host) host->Stop();
    scratchDir.reset();
  }

  // Returns the raw HRESULT for tests that expect a failure. Temporaries passed as strings live
  // until the full call expression ends, so the c_str() pointers stay valid throughout.
  static HRESULT Call(const char16_t* method, const std::u16string& argument, DWORD* result,
                      const char16_t* type = kType,
                      const std::u16string& assembly = Widen(kAssemblyPath)) {
    return host->ExecuteInDefaultAppDomain(assembly.c_str(), type, method, argument.c_str(),
                                           result);
  }

  static DWORD CallOk(const char16_t* method, const std::u16string& argument = u"") {
    // A marker that shows up in the failure message when the call never wrote a result.
    DWORD result = 0xDEADBEEF;
    const HRESULT hr = Call(method, argument, &result);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(hr, win::S_OK) << AllDiagnostics();
    return result;
  }

  // Static members are shared by the whole suite, since the process has one runtime host. The
  // scratch folder below is made anew for each test.
  static inline void* module = nullptr;
  static inline const ClrTestApi* api = nullptr;
  static inline win::ICLRMetaHost* metaHost = nullptr;
  static inline win::ICLRRuntimeInfo* runtimeInfo = nullptr;
  static inline win::ICLRRuntimeHost* host = nullptr;
  static inline std::unique_ptr<velnor_test::TempDir> suiteDir;
  std::unique_ptr<velnor_test::TempDir> scratchDir;
  fs::path scratch;
};

TEST_F(ClrHostTest, TextSurvivesBothWays) {
  const std::u16string text = u"点歌：周杰伦《晴天》 🎵 ok";
  const fs::path file = scratch / "echo.txt";
  // The argument is the output path, a newline and the text. The hash checks what managed code
  // received, and the file read next checks what it wrote as UTF-8.
  EXPECT_EQ(CallOk(u"Echo", Widen(file.string()) + u"\n" + text), Fnv1a(text));
  EXPECT_EQ(ReadFile(file), "点歌：周杰伦《晴天》 🎵 ok");

  // Managed text coming back: an exception message in the diagnostic sink.
  DWORD result = 0;
  EXPECT_EQ(Call(u"Throw", u"歌曲不存在", &result), win::COR_E_EXCEPTION);
  EXPECT_NE(AllDiagnostics().find("歌曲不存在"), std::string::npos) << AllDiagnostics();
}

TEST_F(ClrHostTest, NullArgumentArrivesAsNull) {
  DWORD result = 0;
  const std::u16string assembly = Widen(kAssemblyPath);
  // Calls the host directly because Call takes a string reference and cannot pass null.
  EXPECT_EQ(host->ExecuteInDefaultAppDomain(assembly.c_str(), kType, u"IsNull", nullptr, &result),
            win::S_OK);
  EXPECT_EQ(result, 1u);
}

TEST_F(ClrHostTest, RelativeAssemblyPathsResolveAgainstTheCurrentDirectory) {
  const fs::path previous = fs::current_path();
  fs::create_directories(scratch / "plugins" / "VelnorMusic");
  fs::copy_file(kAssemblyPath, scratch / "plugins" / "VelnorMusic" / "Engine.dll");
  fs::current_path(scratch);
  // Without this setting, relative paths count from the current directory, which was changed to
  // the scratch folder above.
  unsetenv("VELNOR_BASE_DIR");
  DWORD result = 0;
  for (const char16_t* path :
       {u"plugins/VelnorMusic/Engine.dll", u".\\plugins\\VelnorMusic\\Engine.dll"}) {
    // The same copy is reached with slashes and with backslashes. EXPECT lets the test go on after
    // a failure, so the current directory is still restored.
    EXPECT_EQ(Call(u"Overloaded", u"", &result, kType, path), win::S_OK) << AllDiagnostics();
    EXPECT_EQ(result, 2u);
  }
  fs::current_path(previous);
}

TEST_F(ClrHostTest, EngineDomainIsBasedInTheHostFolder) {
  const fs::path previous = fs::current_path();
  const fs::path hostFolder = scratch / "host";
  fs::create_directories(hostFolder);
  const fs::path out = scratch / "base.txt";
  struct Case {
    const char* baseDirSetting;  // null: unset, the current directory counts
    fs::path expected;
  };
  fs::current_path(scratch);
  for (const Case& c : {Case{nullptr, scratch}, Case{hostFolder.c_str(), hostFolder}}) {
    if (c.baseDirSetting) {
      setenv("VELNOR_BASE_DIR", c.baseDirSetting, 1);
    } else {
      unsetenv("VELNOR_BASE_DIR");
    }
    // Each case needs a new domain, as the running one was made before the setting changed.
    ASSERT_EQ(host->Stop(), win::S_OK);
    ASSERT_EQ(host->Start(), win::S_OK);
    CallOk(u"BaseDirectory", Widen(out.string()));
    // The reported folder may end in slashes, which are stripped for the comparison. The size
    // check keeps a bare "/" from becoming empty.
    std::string base = ReadFile(out);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    EXPECT_EQ(base, c.expected.string());
  }
  unsetenv("VELNOR_BASE_DIR");
  fs::current_path(previous);
}

TEST_F(ClrHostTest, OverloadWithTheEntrySignatureIsChosen) { EXPECT_EQ(CallOk(u"Overloaded"), 2u); }

TEST_F(ClrHostTest, ManagedExceptionIsAFailureWithItsText) {
  DWORD result = 12345;
  EXPECT_EQ(Call(u"Throw", u"boom", &result), win::COR_E_EXCEPTION);
  // A managed exception leaves the caller's result as it was.
  EXPECT_EQ(result, 12345u);
  const std::string text = AllDiagnostics();
  EXPECT_NE(text.find("System.InvalidOperationException: boom"), std::string::npos) << text;
  EXPECT_NE(text.find("VelnorTest.Engine.Throw"), std::string::npos) << text;  // stack trace
  EXPECT_EQ(CallOk(u"Count"), 1u);  // the process and the domain go on
}

TEST_F(ClrHostTest, ExceptionOnAManagedBackgroundThreadDoesNotEndTheProcess) {
  EXPECT_EQ(CallOk(u"ThrowInBackground"), 7u);
  EXPECT_EQ(CallOk(u"Count"), 1u);
}

struct ResolutionCase {
  const char* what;
  std::string assembly;
  const char16_t* type;
  const char16_t* method;
  HRESULT expected;
};

TEST_F(ClrHostTest, ResolutionFailuresLeaveTheResultAlone) {
  const fs::path notCil = scratch / "notes.dll";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // host opens it.
  std::ofstream(notCil) << "not an assembly";
  const std::vector<ResolutionCase> cases = {
      {"missing assembly", (scratch / "absent.dll").string(), kType, u"Count",
       win::COR_E_FILENOTFOUND},
      {"not an assembly", notCil.string(), kType, u"Count", win::COR_E_FILENOTFOUND},
      {"missing type", kAssemblyPath, u"VelnorTest.Absent", u"Count", win::COR_E_TYPELOAD},
      {"type without its namespace", kAssemblyPath, u"Engine", u"Count", win::COR_E_TYPELOAD},
      {"missing method", kAssemblyPath, kType, u"Absent", win::COR_E_MISSINGMETHOD},
      {"long result", kAssemblyPath, kType, u"WrongReturn", win::COR_E_MISSINGMETHOD},
      {"no result", kAssemblyPath, kType, u"NoReturn", win::COR_E_MISSINGMETHOD},
      {"int parameter", kAssemblyPath, kType, u"WrongParameter", win::COR_E_MISSINGMETHOD},
      {"two parameters", kAssemblyPath, kType, u"TwoParameters", win::COR_E_MISSINGMETHOD},
      {"no parameters", kAssemblyPath, kType, u"NoParameters", win::COR_E_MISSINGMETHOD},
      {"by-reference parameter", kAssemblyPath, kType, u"ByRef", win::COR_E_MISSINGMETHOD},
      {"instance method", kAssemblyPath, kType, u"Instance", win::COR_E_MISSINGMETHOD},
      {"private method", kAssemblyPath, kType, u"Hidden", win::COR_E_MISSINGMETHOD},
  };
  for (const auto& c : cases) {
    // A marker no case may overwrite: callers can rely on their result being untouched when a call
    // fails.
    DWORD result = 4242;
    // Twice: a failure is not cached as a success, nor reported twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(Call(c.method, u"x", &result, c.type, Widen(c.assembly)), c.expected) << c.what;
    }
    EXPECT_EQ(result, 4242u) << c.what;
  }
  const std::string text = AllDiagnostics();
  EXPECT_NE(text.find((scratch / "absent.dll").string()), std::string::npos) << text;
  // 13 cases called twice make 26 failures but only 13 lines, one for each case. This holds only
  // while each report fits on one line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(cases.size())) << text;
  EXPECT_EQ(CallOk(u"Count"), 1u);
}

TEST_F(ClrHostTest, BadArgumentsAreRefused) {
  DWORD result = 0;
  const std::u16string assembly = Widen(kAssemblyPath);
  // The four calls set one required pointer to null each. The argument string is not among them,
  // because null is a valid value there.
  EXPECT_EQ(host->ExecuteInDefaultAppDomain(nullptr, kType, u"Count", u"", &result),
            win::E_POINTER);
  EXPECT_EQ(host->ExecuteInDefaultAppDomain(assembly.c_str(), nullptr, u"Count", u"", &result),
            win::E_POINTER);
  EXPECT_EQ(host->ExecuteInDefaultAppDomain(assembly.c_str(), kType, nullptr, u"", &result),
            win::E_POINTER);
  EXPECT_EQ(host->ExecuteInDefaultAppDomain(assembly.c_str(), kType, u"Count", u"", nullptr),
            win::E_POINTER);
  // Starts as a non-null value, so the null found afterwards must have been written by the failing
  // call.
  void* out = &out;
  EXPECT_EQ(metaHost->GetRuntime(u"v4.0.30319", win::IID_ICLRRuntimeHost, &out),
            win::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = &out;
  EXPECT_EQ(runtimeInfo->GetInterface(win::CLSID_CLRMetaHost, win::IID_ICLRRuntimeHost, &out),
            win::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(api->CLRCreateInstance(win::CLSID_CLRRuntimeHost, win::IID_ICLRMetaHost, &out),
            win::E_NOINTERFACE);
}

TEST_F(ClrHostTest, StartAndStopStates) {
  // SetUp has already started the host. Starts are not counted: a single Stop ends it after this
  // second Start.
  EXPECT_EQ(host->Start(), win::S_FALSE);
  EXPECT_EQ(host->Stop(), win::S_OK);
  EXPECT_EQ(host->Stop(), win::S_FALSE);
  DWORD result = 99;
  EXPECT_EQ(Call(u"Count", u"", &result), win::HOST_E_CLRNOTAVAILABLE);
  EXPECT_EQ(result, 99u);
  EXPECT_EQ(host->Start(), win::S_OK);
  EXPECT_EQ(CallOk(u"Count"), 1u);
}

TEST_F(ClrHostTest, EveryStartGivesAFreshDomain) {
  // Count goes up within a domain and begins again at 1 in a new one. Each cycle reads 1 and then
  // 2, so a domain that survived the restart would show 3.
  for (int cycle = 0; cycle < 25; ++cycle) {
    EXPECT_EQ(CallOk(u"Count"), 1u) << "cycle " << cycle;
    EXPECT_EQ(CallOk(u"Count"), 2u) << "cycle " << cycle;
    ASSERT_EQ(host->Stop(), win::S_OK);
    ASSERT_EQ(host->Start(), win::S_OK);
  }
}

TEST_F(ClrHostTest, AssemblyReplacedBetweenStopAndStartIsPickedUp) {
  const fs::path installed = scratch / "Replaceable.dll";
  fs::copy_file(kReplaceableV1, installed);
  DWORD result = 0;
  EXPECT_EQ(Call(u"Version", u"", &result, u"VelnorTest.Replaceable", Widen(installed.string())),
            win::S_OK);
  EXPECT_EQ(result, 1u);
  ASSERT_EQ(host->Stop(), win::S_OK);

  const fs::path staged = scratch / "Replaceable.dll.new";
  fs::copy_file(kReplaceableV2, staged);
  // The rename puts a new file under the name instead of writing into the old one, so a mapping of
  // the first version that is still open would not change under its reader.
  fs::rename(staged, installed);
  ASSERT_EQ(host->Start(), win::S_OK);
  EXPECT_EQ(Call(u"Version", u"", &result, u"VelnorTest.Replaceable", Widen(installed.string())),
            win::S_OK);
  EXPECT_EQ(result, 2u);
}

TEST_F(ClrHostTest, CallsFromOtherNativeThreads) {
  // A thread that was never attached, and one that exits after its call.
  DWORD fromThread = 0;
  HRESULT hr = win::E_FAIL;
  // The join comes before hr and fromThread are read, so these plain variables need no lock.
  std::thread([&] { hr = Call(u"Count", u"", &fromThread); }).join();
  EXPECT_EQ(hr, win::S_OK) << AllDiagnostics();
  EXPECT_EQ(fromThread, 1u);

  // Several at once, with the host thread.
  constexpr int kThreads = 4, kCallsEach = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCallsEach; ++i) {
        DWORD ignored = 0;
        // Counted in an atomic and checked after the joins, since four threads may fail at the
        // same moment.
        if (Call(u"Count", u"", &ignored) != win::S_OK) ++failures;
      }
    });
  }
  for (int i = 0; i < kCallsEach; ++i) CallOk(u"Count");
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // One earlier call, 5 * 50 from the four threads and this one, and this call itself: 1 + 250 + 1
  // = 252. A lost increment would give less.
  EXPECT_EQ(CallOk(u"Count"), 1u + (kThreads + 1) * kCallsEach + 1);

  // A managed exception on another native thread is reported there too.
  std::thread([&] { hr = Call(u"Throw", u"far away", &fromThread); }).join();
  EXPECT_EQ(hr, win::COR_E_EXCEPTION);
  EXPECT_NE(AllDiagnostics().find("far away"), std::string::npos);
}

TEST_F(ClrHostTest, StopFromAnotherThreadThenStartAgain) {
  EXPECT_EQ(CallOk(u"Count"), 1u);
  HRESULT stopped = win::E_FAIL, started = win::E_FAIL;
  std::thread([&] {
    stopped = host->Stop();
    started = host->Start();
  }).join();
  EXPECT_EQ(stopped, win::S_OK);
  EXPECT_EQ(started, win::S_OK);
  // Back at 1, so the restart on the other thread also replaced the domain that this thread uses.
  EXPECT_EQ(CallOk(u"Count"), 1u);
}

TEST_F(ClrHostTest, RuntimeModuleStaysMappedAfterItsLastUserIsClosed) {
  ASSERT_EQ(dlclose(module), 0);
  module = nullptr;
  // RTLD_NOLOAD returns a handle only if the library is already mapped, so the check cannot load
  // it by itself. A handle found this way holds a reference, which is given back at the end.
  void* platform = dlopen(VELNOR_PLATFORM_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(platform, nullptr);
  // host still points into the layer, so this call works only while its code stays mapped.
  EXPECT_EQ(CallOk(u"Count"), 1u);
  // The later tests reach the layer through the test module again.
  module = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr);
  // Fetched again because the old table belonged to the module that was closed.
  api = reinterpret_cast<ClrTestApiGetter>(dlsym(module, VELNOR_CLR_TEST_API_SYMBOL))();
  if (platform) dlclose(platform);
}

TEST_F(ClrHostTest, PInvokeReachesTheModuleExports) {
  EXPECT_EQ(CallOk(u"ProcessId"), static_cast<DWORD>(getpid()));
}

// What the test window received.
struct WindowLog {
  // Guards the fields below, which the window procedure writes and the test reads.
  std::mutex mutex;
  uintptr_t dwData = 0;
  std::u16string payload;
  win::WPARAM wParam = 0;
  win::LPARAM lParam = 0;
  // Both nested results start as the opposite of what the test expects, so it fails if the handler
  // never ran.
  HRESULT nestedStop = win::S_OK;
  HRESULT nestedCall = win::E_FAIL;
};
WindowLog windowLog;
// The window procedure is a plain function and cannot see the fixture, so the test hands it the
// interface and the host through these globals before it creates the window.
const ClrTestApi* windowApi = nullptr;
win::ICLRRuntimeHost* windowHost = nullptr;

win::LRESULT TestWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                            win::LPARAM lParam) {
  // Held for the whole handler, including the nested engine calls of message 1030. These must not
  // send to this window, as that would lock the same mutex twice on one thread.
  std::lock_guard lock(windowLog.mutex);
  if (message == win::WM_COPYDATA) {
    const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
    windowLog.dwData = data->dwData;
    // cbData counts bytes and assign wants units: the 5 units of the test text arrive as 10 bytes.
    // The expected value has no terminator, so the sender must not count one.
    windowLog.payload.assign(static_cast<const char16_t*>(data->lpData),
                             data->cbData / sizeof(char16_t));
    return 77;
  }
  if (message == 1029) {
    windowLog.wParam = wParam;
    windowLog.lParam = lParam;
    return 88;
  }
  if (message == 1030) {
    // Called back from inside an engine call on this thread: a nested call
    // works, a Stop is refused (the engine's domain is on this stack).
    windowLog.nestedStop = windowHost->Stop();
    DWORD count = 0;
    const std::u16string assembly = Widen(kAssemblyPath);
    windowLog.nestedCall =
        windowHost->ExecuteInDefaultAppDomain(assembly.c_str(), kType, u"Count", u"", &count);
    return static_cast<win::LRESULT>(count);
  }
  return windowApi->DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(ClrHostTest, PInvokeWindowMessagesFromManagedCode) {
  windowApi = api;
  windowHost = host;
  win::WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &TestWindowProc;
  windowClass.lpszClassName = u"VelnorClrTestWindow";
  ASSERT_NE(api->RegisterClassW(&windowClass), 0);
  // The process id keeps the title unique, so another run of this test at the same time cannot be
  // found by mistake.
  const std::u16string title = u"VelnorClrTest 窗口 " + Widen(std::to_string(getpid()));
  const win::HWND window = api->CreateWindowExW(0, u"VelnorClrTestWindow", title.c_str(), 0, 0, 0,
                                                0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(window, 0u);

  // From the window's own thread, found by its title in another case.
  std::u16string otherCase = u"velnorclrtest 窗口 " + Widen(std::to_string(getpid()));
  EXPECT_EQ(CallOk(u"SendCopyData", otherCase + u"\n" + u"点歌 ok"), 77u);
  {
    std::lock_guard lock(windowLog.mutex);
    EXPECT_EQ(windowLog.dwData, 203u);
    EXPECT_EQ(windowLog.payload, u"点歌 ok");
  }

  // From a managed background thread while the owner pumps its messages.
  std::atomic<bool> done{false};
  DWORD answer = 0;
  HRESULT hr = win::E_FAIL;
  std::thread caller([&] {
    hr = Call(u"SendFromBackground", title, &answer);
    done = true;
  });
  // This thread owns the window and has to pump until the call returns. Joining first would leave
  // the send without an answer. The limited wait lets the loop see done, which is set without
  // posting a message.
  while (!done) {
    api->WaitForMessages(50);
    api->PumpMessages();
  }
  caller.join();
  EXPECT_EQ(hr, win::S_OK) << AllDiagnostics();
  EXPECT_EQ(answer, 88u);
  {
    std::lock_guard lock(windowLog.mutex);
    EXPECT_EQ(windowLog.wParam, 5u);
    EXPECT_EQ(windowLog.lParam, 6);
  }
  // An unknown title makes the managed method return -1, which reads as 0xFFFFFFFF in a DWORD.
  EXPECT_EQ(CallOk(u"SendCopyData", std::u16string(u"no such window title") + u"\nx"),
            static_cast<DWORD>(-1));

  EXPECT_EQ(CallOk(u"Count"), 1u);
  // Message 1030 makes the window procedure call Count inside this call. The count goes from 1 to
  // 2 and travels back as the answer to the message.
  EXPECT_EQ(CallOk(u"SendPrivate", title), 2u);
  {
    std::lock_guard lock(windowLog.mutex);
    EXPECT_EQ(windowLog.nestedStop, win::E_FAIL);
    EXPECT_EQ(windowLog.nestedCall, win::S_OK);
  }
  EXPECT_EQ(CallOk(u"Count"), 3u);  // still the same domain
  // The window goes first, because a class cannot be unregistered while one of its windows exists.
  api->DestroyWindow(window);
  api->UnregisterClassW(u"VelnorClrTestWindow", nullptr);
}

TEST_F(ClrHostTest, PInvokeSharedMemoryAndLastErrors) {
  const std::u16string name = u"VelnorClrTest" + Widen(std::to_string(getpid()));
  win::HANDLE mapping = api->CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr,
                                                win::PAGE_READWRITE, 0, 2048, name.c_str());
  ASSERT_NE(mapping, nullptr);
  // Managed code opens the mapping by name and writes the text, which is then read through a
  // separate native view.
  EXPECT_EQ(CallOk(u"WriteMapping", name + u"\n" + u"歌单：晴天"), 1u);
  auto* view = static_cast<const char16_t*>(
      api->MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, 2048));
  ASSERT_NE(view, nullptr);
  // Reads up to the first zero unit, so the text must be followed by one inside the mapping.
  EXPECT_EQ(std::u16string(view), u"歌单：晴天");
  api->UnmapViewOfFile(view);
  api->CloseHandle(mapping);

  // Marshal.GetLastWin32Error sees the platform's last error.
  EXPECT_EQ(CallOk(u"OpenMissingMapping", name + u"Absent"), win::ERROR_FILE_NOT_FOUND);
  // The suffix gives this case a name of its own, so the error comes from the second creation
  // inside the managed method.
  EXPECT_EQ(CallOk(u"CreateMappingTwice", name + u"Own"), win::ERROR_ALREADY_EXISTS);
}

TEST(ClrFreshProcess, RuntimeMissingFailsGetRuntimeWithoutCrashing) {
  // No library at all, and a library without Mono's embedding functions.
  for (const char* library : {"/nonexistent/libmonosgen.so", "libm.so.6"}) {
    // The probe checks the scenario itself and exits with 0 when it held. It needs its own process
    // because this one may already have a running runtime, which would hide a missing library.
    EXPECT_EQ(RunProbe("runtime-missing", {std::string("VELNOR_MONO_LIBRARY=") + library}), 0)
        << library;
  }
}

TEST(ClrFreshProcess, HostingSwitchedOffGivesNoMetaHost) {
  // The setting goes to the child's environment only, so the fixture's tests in this process keep
  // hosting switched on.
  EXPECT_EQ(RunProbe("hosting-off", {"VELNOR_CLR_HOSTING=0"}), 0);
}

TEST(ClrFreshProcess, WrongVersionsAreRefusedBeforeMonoIsTouched) {
  EXPECT_EQ(RunProbe("version-refused", {}), 0);
}

// The plugin loaded, unloaded and loaded again in one process: every hosting
// object of the first load is released before the second load makes new ones,
// which must reuse the running runtime and get a fresh engine domain.
TEST(ClrFreshProcess, NewHostingObjectsAfterAllWereReleasedReuseTheRuntime) {
  EXPECT_EQ(RunProbe("load-unload-twice", {}), 0);
}

// Mono can be initialised only once per process (a second init aborts it),
// and it outlives whoever started it.
TEST(ClrFreshProcess, RuntimeStartedBeforeTheLayerIsAdopted) {
  EXPECT_EQ(RunProbe("runtime-already-running", {}), 0);
}

}  // namespace
