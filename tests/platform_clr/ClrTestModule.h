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
};

#define VELNOR_CLR_TEST_API_SYMBOL "VelnorClrTestApi"
using ClrTestApiGetter = const ClrTestApi* (*)();
