/*
 * Runs the engine inside the test process and gathers what it sends back. Constructing a harness
 * prepares private folders and the environment, then starts the runtime; Command calls the
 * engine's managed entry point, and the destructor quits the engine and removes the folders.
 * Window messages and warnings arrive through plain callbacks that fill two lists shared by the
 * whole process, which the query methods read. A new harness clears those lists, so only one may
 * live at a time. What the engine's threads send arrives only while the test pumps.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "RecordText.h"
#include "platform/HostWarnings.h"
#include "platform/SharedMemory.h"
#include "platform/Utf.h"
#include "platform/Windows.h"
#include "velnor_test/TempFolder.h"

namespace enginetest {
namespace {

std::vector<ReceivedMessage> received;
std::vector<std::u16string> warnings;

void RecordWarning(const char16_t* text) { warnings.push_back(text); }

win::LRESULT RecordingProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                           win::LPARAM lParam) {
  if (message == win::WM_COPYDATA) {
    // The sender's buffer may only be read during this call, so the bytes are copied.
    const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
    ReceivedMessage m{window, static_cast<unsigned>(data->dwData), {}, {}};
    m.bytes.assign(static_cast<const char*>(data->lpData), data->cbData);
    // Pairs of bytes are joined low byte first: 2D 4E gives 0x4E2D. An odd last byte is ignored
    // and a null unit ends the text. For a narrow payload only the bytes are meaningful.
    for (size_t i = 0; i + 1 < m.bytes.size(); i += 2) {
      char16_t c = static_cast<unsigned char>(m.bytes[i]) |
                   static_cast<char16_t>(static_cast<unsigned char>(m.bytes[i + 1]) << 8);
      if (c == 0) break;
      m.text += c;
    }
    received.push_back(m);
    return 0;
  }
  return win::DefWindowProcW(window, message, wParam, lParam);
}

// One runtime for the process; each harness gets a new engine domain.
win::ICLRRuntimeHost* RuntimeHost() {
  // Initialised on first use only. A failure is kept too: every later harness then gets null.
  static win::ICLRRuntimeHost* host = [] {
    void* out = nullptr;
    if (win::FAILED(win::CLRCreateInstance(win::CLSID_CLRMetaHost, win::IID_ICLRMetaHost, &out)))
      return static_cast<win::ICLRRuntimeHost*>(nullptr);
    auto* meta = static_cast<win::ICLRMetaHost*>(out);
    void* info = nullptr;
    if (win::FAILED(meta->GetRuntime(u"v4.0.30319", win::IID_ICLRRuntimeInfo, &info)))
      return static_cast<win::ICLRRuntimeHost*>(nullptr);
    void* rh = nullptr;
    if (win::FAILED(static_cast<win::ICLRRuntimeInfo*>(info)->GetInterface(
            win::CLSID_CLRRuntimeHost, win::IID_ICLRRuntimeHost, &rh)))
      return static_cast<win::ICLRRuntimeHost*>(nullptr);
    return static_cast<win::ICLRRuntimeHost*>(rh);
  }();
  return host;
}

std::string MakeTempDir(const char* pattern) {
  std::string t = (std::filesystem::temp_directory_path() / pattern).string();
  // mkdtemp overwrites the X's in place, so it needs a writable copy with its own terminator. A
  // failure gives an empty string.
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return {};
  return buf.data();
}

}  // namespace

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

std::string U8(const std::u16string& t) { return platform::Utf16ToUtf8(t); }

// Colours are signed 32-bit ARGB numbers: -16777216 is 0xFF000000, opaque black.
std::u16string DefaultSet(const std::u16string& id) {
  return u"Set:" + id +
         u"{|}宋体{|}-28672{|}42{|}100{|}-16777216{|}0{|}0{|}0{|}0{|}0{|}100{|}-8355712{|}2{|}";
}

EngineHarness::EngineHarness(const std::optional<std::string>& settings) {
  received.clear();
  warnings.clear();
  platform::SetWarningSink(&RecordWarning);
  runtimeDir_ = MakeTempDir("engine-rt-XXXXXX");
  root_ = MakeTempDir("engine-XXXXXX");
  velnor_test::PointUserFoldersAt(root_);
  folder_ = velnor_test::UserStateFolder().string();
  std::filesystem::create_directories(folder_);
  // The environment is complete before Start, so the engine finds these folders from its first
  // command on.
  setenv("VELNOR_RUNTIME_DIR", runtimeDir_.c_str(), 1);
  setenv("VELNOR_BASE_DIR", folder_.c_str(), 1);
  // An empty string still writes a settings file, an empty one; only nullopt leaves the variable
  // unset, clearing what an earlier harness set.
  if (settings) {
    setenv("VELNOR_ENGINE_SETTINGS", (folder_ + "/cantorel.ini").c_str(), 1);
    WriteSettings(*settings);
  } else {
    unsetenv("VELNOR_ENGINE_SETTINGS");
  }
  // No desktop: "ShowForm:" reads the settings file again instead of
  // showing the form.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  host_ = RuntimeHost();
  if (host_ != nullptr && host_->Start() != win::S_OK) host_ = nullptr;
  if (host_ == nullptr) ADD_FAILURE() << "the runtime did not start";
}

EngineHarness::~EngineHarness() {
  if (host_ != nullptr) {
    // Messages the engine's threads are still sending can only arrive while
    // this thread pumps: let them in before the engine ends.
    PumpFor(100);
    // Quit needs a running runtime, so it precedes Stop; the warning sink stays until both are
    // done.
    Command(u"quit");
    host_->Stop();
  }
  platform::SetWarningSink(nullptr);
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  std::filesystem::remove_all(runtimeDir_, ec);
}

// Returns the engine's own result, -1 arriving as 0xFFFFFFFF before the cast, or -1000 when no
// runtime started.
int EngineHarness::Command(const std::u16string& command) {
  if (host_ == nullptr) return -1000;
  win::DWORD result = 0xDEADBEEF;
  const win::HRESULT hr =
      host_->ExecuteInDefaultAppDomain(U16(VELNOR_TEST_ENGINE_DLL).c_str(), u"Cantorel.Cantorel",
                                       u"Command", command.c_str(), &result);
  EXPECT_EQ(hr, win::S_OK) << "calling the engine with " << U8(command);
  return static_cast<int>(result);
}

void EngineHarness::SetClock(long long milliseconds) {
#ifdef VELNOR_TEST_ENGINE_HOOKS
  win::DWORD result = 0xDEADBEEF;
  // The runtime passes a single string argument, so the number travels as text.
  const win::HRESULT hr = host_->ExecuteInDefaultAppDomain(
      U16(VELNOR_TEST_ENGINE_HOOKS).c_str(), u"EngineHooks", u"SetClock",
      U16(std::to_string(milliseconds)).c_str(), &result);
  EXPECT_TRUE(hr == win::S_OK && result == 0) << "setting the engine's clock";
#else
  (void)milliseconds;
  ADD_FAILURE() << "this test program has no engine hooks";
#endif
}

win::HWND EngineHarness::NewWindow() {
  win::WNDCLASSW wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.hInstance = win::GetModuleHandleW(nullptr);
  wc.lpszClassName = u"Engine Test Window";
  win::RegisterClassW(&wc);
  return win::CreateWindowExW(0, u"Engine Test Window", u"", 0, 0, 0, 0, 0, 0, nullptr,
                              wc.hInstance, nullptr);
}

std::u16string EngineHarness::Id(win::HWND window) const {
  // The signed decimal form is what commands such as "init:" carry.
  return U16(std::to_string(static_cast<int32_t>(window)));
}

std::u16string EngineHarness::Record() const { return ReadRecordText(); }

// The condition is tested after each pump and before the deadline, so it is tried at least once.
// The short wait also lets it notice changes that send no message, such as a new record.
bool EngineHarness::PumpUntil(const std::function<bool()>& done, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (true) {
    win::PumpMessages();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    win::WaitForMessages(20);
  }
}

void EngineHarness::PumpFor(int ms) {
  // A condition that never holds keeps the pump running for the full time.
  PumpUntil([] { return false; }, ms);
}

// This is the live list: it grows with later pumping, while Texts returns a copy.
const std::vector<ReceivedMessage>& EngineHarness::Messages() const { return received; }

std::vector<std::u16string> EngineHarness::Texts(unsigned code) const {
  std::vector<std::u16string> out;
  for (const auto& m : received)
    if (m.code == code) out.push_back(m.text);
  return out;
}

bool EngineHarness::HasText(unsigned code, const std::u16string& part) const {
  for (const auto& t : Texts(code))
    if (t.find(part) != std::u16string::npos) return true;
  return false;
}

const std::vector<std::u16string>& EngineHarness::Warnings() const { return warnings; }

bool EngineHarness::HasWarning(const std::u16string& part) const {
  for (const auto& t : warnings)
    if (t.find(part) != std::u16string::npos) return true;
  return false;
}

// Code 200 carries the engine's log, one line to a message.
std::string EngineHarness::LogText() const {
  std::string all;
  for (const auto& t : Texts(200)) all += U8(t) + "\n";
  return all;
}

void EngineHarness::WriteFile(const std::string& name, const std::string& content,
                              bool append) const {
  // The stream closes on return, so the content is written out before the test goes on.
  std::ofstream f(folder_ + "/" + name,
                  append ? std::ios::app | std::ios::binary : std::ios::binary);
  f << content;
}

void EngineHarness::WriteSettings(const std::string& content) const {
  WriteFile("cantorel.ini", content);
}

}  // namespace enginetest
