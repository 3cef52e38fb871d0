// What ties a source to the song-request engine: the scene hooks, the
// configure callback, and the base size they hand to the host.
#include <OBSApi.h>

#include "channels/CompanionLauncher.h"
#include "channels/InstanceRegistry.h"
#include "channels/InstanceWindows.h"
#include "plugin/EngineCommands.h"
#include "plugin/ProcessState.h"
#include "plugin/Remedies.h"
#include "plugin/Settings.h"
#include "source/BaseSize.h"
#include "source/OstvelThanksImage.h"

namespace {

constexpr char16_t NullElementWarning[] = u"ConfigureTextSource: NULL element";
constexpr char16_t SettingsFailedBox[] = u"发生错误,设置失败，请检查插件文件是否损坏";
constexpr char16_t LaunchFailedBox[] = u"启动点歌平台错误, 请重试或联系QQ群: ";

String Command(const char16_t* keyword, uint32_t window) {
  String command(keyword);
  command << InstanceIdText(window);
  return command;
}

// "ShowForm:" for the window: the engine's result, with the first mistake it
// reported in its settings file meanwhile kept in FirstSettingsMistake.
int ShowForm(uint32_t window) {
  FirstSettingsMistake.Clear();
  CollectingSettingsMistake = true;
  struct StopCollecting {
    ~StopCollecting() { CollectingSettingsMistake = false; }
  } stop;
  return SendCommand(Command(u"ShowForm:", window));
}

// Measures the base size and hands it to the host as "cx" and "cy".
void HandBaseSizeTo(XElement* data, XElement* element) {
  MeasureBaseSize(data);
  const float cx = data->GetFloat(u"baseSizeCX", 0.0f);
  const float cy = data->GetFloat(u"baseSizeCY", 0.0f);
  if (!element) return;
  element->SetFloat(u"cx", cx);
  element->SetFloat(u"cy", cy);
}

}  // namespace

void MeasureBaseSize(XElement* data) { MeasureBaseSizeOf(data, PlaceholderText); }

void OstvelThanksImage::OnSceneStart() {
  try {
    if (RuntimeHostExists()) {
      uint32_t window = InstanceWindowOf(Data());
      if (window == 0) {
        window = EnsureInstance(Data());
        SendSettingsCommand(Data(), window);
      }
      SendCommand(Command(u"start:", window));
    }
    LaunchOrWakeCompanion();
  } catch (...) {
  }
}

void OstvelThanksImage::OnSceneStop() {
  try {
    HandBaseSizeTo(Data(), Data()->ParentElement());
    if (RuntimeHostExists()) {
      const uint32_t window = InstanceWindowOf(Data());
      if (window != 0) SendCommand(Command(u"stop:", window));
    }
  } catch (...) {
  }
}

bool ConfigureTextSource(XElement* element, int /*creating*/) {
  try {
    // The streamer asked: the companion comes to the front beside the
    // engine's form, which keeps the focus (the wake returns once the
    // companion is raised, so the form is stacked over it). Without the
    // engine no form follows, and the wake is the plain one, as OBS Studio's
    // own dialog is what the streamer works in then.
    const int launched =
        LaunchOrWakeCompanion(RuntimeHostExists() ? wire::kWakeFormFollows : wire::kWakePlain);
    if (!element) {
      AppWarning(NullElementWarning);
      return false;
    }
    XElement* data = element->GetElement(u"data");
    if (!data) data = element->CreateElement(u"data");

    if (RuntimeHostExists()) {
      uint32_t window = InstanceWindowOf(data);
      if (window == 0) window = EnsureInstance(data);
      SendSettingsCommand(data, window);
      const int result = ShowForm(window);
      if (result == 0) return true;
      if (result == 1) return false;  // the user cancelled the form
      ExplainSettingsRefused(result, FirstSettingsMistake);
      OBSMessageBox(nullptr, SettingsFailedBox, nullptr, 0);
      return false;
    }

    if (launched != 0) {
      ExplainLaunchFailure(CompanionExecutable, launched);
      String message(LaunchFailedBox);
      message << SupportGroupId();
      OBSMessageBox(nullptr, message.Array(), nullptr, 0);
    }
    HandBaseSizeTo(data, element);
    return launched == 0;
  } catch (...) {
    return false;
  }
}
