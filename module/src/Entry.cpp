// The plugin module's boundary with the host: the four exports, the engine's
// runtime brought up and taken down around them, and the release of what
// lives until the module leaves the process. No exception crosses an export.
#include <OBSApi.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "channels/InstanceRegistry.h"
#include "channels/InstanceWindows.h"
#include "platform/Clr.h"
#include "platform/Crt.h"
#include "platform/Diagnostics.h"
#include "platform/HostWarnings.h"
#include "platform/RuntimeDir.h"
#include "plugin/EngineCommands.h"
#include "plugin/ProcessState.h"
#include "plugin/Remedies.h"
#include "plugin/Settings.h"
#include "source/Registration.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char16_t kPluginName[] = u"NebrinVelnor点歌插件";
constexpr char16_t kPluginDescription[] = u"Velnor点歌插件";
constexpr char kEngineAssembly[] = "plugins/VelnorMusic/Cantorel.dll";
constexpr char16_t kRuntimeVersion[] = u"v4.0.30319";

constexpr char16_t kEngineMissing[] =
    u"错误码126，缺少dll，请将插件包中内容（包括1个dll文件和1个目录）全部复制到obs的plugins目录下，"
    u"不要分开放置。";
constexpr char16_t kRuntimeMissing[] =
    u"错误码127，无法初始化环境，请检查.net framework 4.0 运行环境是否安装。";
constexpr char16_t kRuntimeHostMissing[] =
    u"错误码128，无法初始化环境，请检查.net framework 4.0 运行环境是否安装。";
constexpr char16_t kHelpLine[] = u"如需帮助，可加讨论群：";
constexpr char16_t kHelpLine128[] = u"如果需要帮助，可加讨论群：";

void ShowLoadMessage(const char16_t* firstLine, const char16_t* helpLine) {
  String text(firstLine);
  text << u"\r\n" << helpLine << SupportGroupId();
  OBSMessageBox(nullptr, text.Array(), nullptr, 0);
}

// The platform's diagnostics (a managed exception's text, a refused peer)
// belong in the host log. The host's back-end is served on the host's thread
// only, so lines of other threads keep going to standard error.
std::atomic<std::thread::id> hostThread{};

void ToHostLog(const char* utf8Line) {
  try {
    if (std::this_thread::get_id() == hostThread.load()) {
      Log(u"VelnorMusic: %S", utf8Line);
    } else {
      const std::string line = std::string(utf8Line) + '\n';
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  } catch (...) {
    // A diagnostic that cannot be written is dropped.
  }
}

// The engine's warnings (a chat connection that fails, a settings file that
// is missing), handed over on the host's thread whichever thread raised them.
// The text is a value, never the format.
void ToHostWarning(const char16_t* text) {
  try {
    AppWarning(u"%s", text);
  } catch (...) {
    // A warning that cannot be written is dropped.
  }
}

// Both sinks are the host's from the start of loading to the end of
// unloading; null gives them back to the platform's defaults.
void InstallHostSinks(bool install) {
  platform::SetDiagnosticSink(install ? &ToHostLog : nullptr);
  platform::SetWarningSink(install ? &ToHostWarning : nullptr);
}

// Releases the reference if it is set, and clears it in any case.
template <typename Interface>
void ReleaseReference(Interface*& reference) noexcept {
  Interface* held = reference;
  reference = nullptr;
  if (held == nullptr) return;
  try {
    held->Release();
  } catch (...) {
  }
}

// Steps 3 and 4 of loading: the runtime info, then the runtime host, started.
// False after the message that says why.
bool StartRuntime() {
  try {
    void* info = nullptr;
    const win::HRESULT status =
        EngineHost.metaHost->GetRuntime(kRuntimeVersion, win::IID_ICLRRuntimeInfo, &info);
    if (win::FAILED(status) || info == nullptr) {
      ExplainRuntimeProblem(platform::LastRuntimeProblem());
      ShowLoadMessage(kRuntimeMissing, kHelpLine);
      return false;
    }
    EngineHost.runtimeInfo = static_cast<win::ICLRRuntimeInfo*>(info);

    void* host = nullptr;
    EngineHost.runtimeInfo->GetInterface(win::CLSID_CLRRuntimeHost, win::IID_ICLRRuntimeHost,
                                         &host);
    if (host == nullptr) {
      ExplainRuntimeProblem(platform::LastRuntimeProblem());
      ShowLoadMessage(kRuntimeHostMissing, kHelpLine128);
      return false;
    }
    EngineHost.runtimeHost = static_cast<win::ICLRRuntimeHost*>(host);
    EngineHost.runtimeHost->Start();  // its status is not examined
    return true;
  } catch (...) {
    // A runtime that faulted while it came up is not one to talk to.
    ReleaseReference(EngineHost.runtimeHost);
    ExplainRuntimeProblem(platform::LastRuntimeProblem());
    ShowLoadMessage(kRuntimeHostMissing, kHelpLine128);
    return false;
  }
}

bool Load() {
  // Chosen once for the process, before the engine runs in it.
  platform::RuntimeDirectory();
  if (const std::string warning = platform::RuntimeDirectoryWarning(); !warning.empty()) {
    AppWarning(u"VelnorMusic: %S", warning.c_str());
  }
  if (!win::FileExists(kEngineAssembly)) {
    ExplainEngineMissing(kEngineAssembly);
    ShowLoadMessage(kEngineMissing, kHelpLine);
  }
  if (EngineHost.metaHost == nullptr) {
    ExplainRuntimeProblem(platform::LastRuntimeProblem());
    ShowLoadMessage(kRuntimeHostMissing, kHelpLine128);
    return false;
  }
  if (!StartRuntime()) return false;

  InitColorControl(ModuleHandle);
  RegisterSourceClasses();
  return true;
}

}  // namespace

// The host log takes the platform's diagnostics and the engine's warnings
// from the start of loading to the end of unloading; a plugin that failed to
// load keeps out of it.
PLUGIN_EXPORT bool LoadPlugin() {
  hostThread.store(std::this_thread::get_id());
  InstallHostSinks(true);
  bool loaded = false;
  try {
    loaded = Load();
  } catch (...) {
    loaded = false;
  }
  if (!loaded) InstallHostSinks(false);
  return loaded;
}

PLUGIN_EXPORT void UnloadPlugin() {
  try {
    if (RuntimeHostExists()) {
      SendCommand(String(u"quit"));
      EngineHost.runtimeHost->Stop();
    }
  } catch (...) {
    // Whatever went wrong, the references below are still released.
  }
  ReleaseReference(EngineHost.runtimeInfo);
  ReleaseReference(EngineHost.runtimeHost);
  ReleaseReference(EngineHost.metaHost);
  platform::DeliverWarnings();  // what the engine's threads said last
  InstallHostSinks(false);
}

PLUGIN_EXPORT const char16_t* GetPluginName() { return kPluginName; }

PLUGIN_EXPORT const char16_t* GetPluginDescription() { return kPluginDescription; }

// The module leaves the process: the registry and the instance windows go.
// The texts of the process-wide state are released by their own destructors.
[[gnu::destructor]] static void DetachPlugin() {
  InstallHostSinks(false);
  try {
    ReleaseRegistry();
    DestroyInstanceWindows();
  } catch (...) {
  }
}
