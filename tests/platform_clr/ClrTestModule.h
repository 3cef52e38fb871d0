// The test module: the CLR layer (and the whole platform library) inside a
// shared module, loaded with dlopen like the plugin, so that P/Invoke from
// managed code can reach the module's exports. The tests reach the module's
// services through this table.
#pragma once

#include "platform/Clr.h"
#include "platform/Diagnostics.h"
#include "platform/SharedMemory.h"
#include "platform/Windows.h"

struct ClrTestApi {
  win::HRESULT (*CLRCreateInstance)(win::CLSID, win::IID, void**);
  void (*SetDiagnosticSink)(platform::DiagnosticSink);
  // The module's window and memory services, the ends of the P/Invoke calls.
  win::ATOM (*RegisterClassW)(const win::WNDCLASSW*);
  win::BOOL (*UnregisterClassW)(const char16_t*, win::HINSTANCE);
  win::HWND (*CreateWindowExW)(win::DWORD, const char16_t*, const char16_t*, win::DWORD, int, int,
                               int, int, win::HWND, win::HMENU, win::HINSTANCE, void*);
  win::BOOL (*DestroyWindow)(win::HWND);
  win::LRESULT (*DefWindowProcW)(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  int (*PumpMessages)();
  bool (*WaitForMessages)(int);
  win::HANDLE (*CreateFileMappingW)(win::HANDLE, void*, win::DWORD, win::DWORD, win::DWORD,
                                    const char16_t*);
  void* (*MapViewOfFile)(win::HANDLE, win::DWORD, win::DWORD, win::DWORD, size_t);
  win::BOOL (*UnmapViewOfFile)(const void*);
  win::BOOL (*CloseHandle)(win::HANDLE);
};

#define VELNOR_CLR_TEST_API_SYMBOL "VelnorClrTestApi"
using ClrTestApiGetter = const ClrTestApi* (*)();
