// The one path to the engine, and the commands built from a source's settings.
#pragma once

#include <OBSApi.h>

#include <cstdint>

// Sends one command to the engine and returns its int result. Without a
// runtime host: 0 at once, nothing called. A call that does not reach the
// engine's method, or whose method throws, yields EngineCallFailed and a host
// log line with the reason.
int SendCommand(const String& text);
constexpr int EngineCallFailed = -2147467259;  // 0x80004005 as a signed int

// The instance id of a window value: signed decimal ("-1" for 0xFFFFFFFF).
String InstanceIdText(uint32_t window);

// "Set:" + id + the fifteen values joined by "{|}". Loads "usingASCII" into
// UsingAscii; with a runtime host sends "ASCII" first when it is 1, then the
// settings command. No data element: nothing.
void SendSettingsCommand(XElement* data, uint32_t instanceId);
// The settings command text alone (no side effects), for the sender and tests.
String BuildSettingsCommand(XElement* data, uint32_t instanceId);
