// Each source's engine instance and the hidden window through which the engine
// talks back.
#pragma once

#include <OBSApi.h>

#include "platform/WinTypes.h"

constexpr char16_t InstanceWindowClass[] = u"VelnorMusic Message-Only-Window";
constexpr win::UINT MsgUseAscii = win::WM_USER + 5;  // 1029
constexpr win::UINT MsgUseUtf16 = win::WM_USER + 6;  // 1030

// Makes an instance window and announces it to the engine; its value, 0 on failure.
uint32_t CreateInstanceWindow();
// Makes the instance of a source: a window, a registry entry, "innerId".
uint32_t EnsureInstance(XElement* data);
win::LRESULT InstanceWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                win::LPARAM lParam);
// Destroys every instance window and unregisters the class (plugin unload).
void DestroyInstanceWindows();
