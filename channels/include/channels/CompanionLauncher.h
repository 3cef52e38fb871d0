// The plugin's dealings with the companion program.
#pragma once

#include <cstdint>

#include "platform/WireFormat.h"

constexpr char16_t CompanionFormTitle[] = u"MessageFormCantorel";
constexpr char16_t CompanionMainTitle[] = u"NebrinVelnor弹幕点歌系统";
constexpr uint32_t MsgWakeCompanion = wire::kMsgWakeCompanion;
constexpr uint32_t MsgCompanionHotkey = wire::kMsgCompanionHotkey;
constexpr char CompanionExecutable[] = "plugins/VelnorMusic/Tolvane.exe";

// 0: woken or started; -1: refused (within two seconds of the last call);
// otherwise the system's error code of the failed start. A running companion
// is woken with `wake` as the message's first parameter (wire::kWake...).
int LaunchOrWakeCompanion(uintptr_t wake = wire::kWakePlain);
// The hotkey's action: on release, pokes the companion's main window.
void OnCompanionHotkey(uint32_t hotkeyId, uintptr_t param, bool isDown);
