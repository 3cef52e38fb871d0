// Commands to the engine: the one call into its runtime, and the settings
// command composed from a source's data element.
#include "plugin/EngineCommands.h"

#include "platform/WireFormat.h"
#include "plugin/ProcessState.h"

namespace {

// The engine's entry, as the engine contract fixes it (the Windows path
// ".\plugins\VelnorMusic\Cantorel.dll", relative to the host folder).
constexpr char16_t kEngineAssembly[] = u"plugins/VelnorMusic/Cantorel.dll";
constexpr char16_t kEngineType[] = u"Cantorel.Cantorel";
constexpr char16_t kEngineMethod[] = u"Command";

constexpr char16_t kSeparator[] = u"{|}";

const char16_t* FailureReason(win::HRESULT status) {
  switch (status) {
    case win::COR_E_FILENOTFOUND:
      return u"the engine assembly could not be loaded";
    case win::COR_E_TYPELOAD:
      return u"the engine type was not found";
    case win::COR_E_MISSINGMETHOD:
      return u"the engine method was not found";
    case win::COR_E_EXCEPTION:
      return u"the engine method threw an exception";
    case win::HOST_E_CLRNOTAVAILABLE:
      return u"the runtime is not started";
    default:
      return u"the runtime refused the call";
  }
}

// The command's keyword (up to and including its colon) names it in the log;
// its argument may be a long settings text.
String Keyword(const String& text) {
  const std::u16string_view view = text.View();
  const size_t colon = view.find(u':');
  return colon == std::u16string_view::npos ? text : text.Left(colon + 1);
}

}  // namespace

int SendCommand(const String& text) {
  if (!RuntimeHostExists()) return 0;
  try {
    win::DWORD result = 0;
    const win::HRESULT status = EngineHost.runtimeHost->ExecuteInDefaultAppDomain(
        kEngineAssembly, kEngineType, kEngineMethod, text.Array(), &result);
    if (win::FAILED(status)) {
      // The method did not run to its end: no result of the engine exists,
      // and 0 would read as "settings accepted" to "ShowForm:".
      Log(u"VelnorMusic: engine command \"%s\" failed: %s (0x%08X)", Keyword(text).Array(),
          FailureReason(status), static_cast<unsigned>(status));
      return EngineCallFailed;
    }
    return static_cast<int>(result);
  } catch (...) {
    Log(u"VelnorMusic: engine command failed: unexpected error in the runtime layer");
    return EngineCallFailed;
  }
}

String InstanceIdText(uint32_t window) {
  String text;
  text << static_cast<int>(window);
  return text;
}

String BuildSettingsCommand(XElement* data, uint32_t instanceId) {
  String command(u"Set:");
  command << InstanceIdText(instanceId);
  // Without an element every value takes the settings command's default
  // (WireFormat.h), which is not always the one the source draws with.
  const auto style = [&](const char16_t* key) {
    const wire::StyleKey& k = *wire::FindStyleKey(key);
    command << kSeparator;
    if (k.text) {
      command << (data != nullptr ? data->GetString(key, k.commandText) : String(k.commandText));
    } else {
      const int value = static_cast<int>(static_cast<uint32_t>(k.commandDefault));
      command << (data != nullptr ? data->GetInt(key, value) : value);
    }
  };
  // The command's own order, not the record's.
  for (const char16_t* key : {u"font", u"color", u"fontSize", u"textOpacity", u"backgroundColor",
                              u"backgroundOpacity", u"bold", u"italic", u"underline", u"outline",
                              u"outlineOpacity", u"outlineColor", u"outlineSize"}) {
    style(key);
  }
  command << kSeparator << (data != nullptr ? data->GetString(u"free_list", u"") : String(u""));
  return command;
}

void SendSettingsCommand(XElement* data, uint32_t instanceId) {
  if (data == nullptr) return;
  try {
    UsingAscii = data->GetInt(u"usingASCII", 0);
    const String command = BuildSettingsCommand(data, instanceId);
    if (!RuntimeHostExists()) return;
    // Both results are ignored: these commands have none that means anything.
    if (UsingAscii == 1) SendCommand(String(u"ASCII"));
    SendCommand(command);
  } catch (...) {
    Log(u"VelnorMusic: the settings command could not be composed");
  }
}
