// Where the platform layer reports what it cannot return (a managed exception's
// text, a refused peer). The plugin points it at the host log; programs without
// a host keep the default, standard error.
#pragma once

namespace platform {

using DiagnosticSink = void (*)(const char* utf8Line);

// Thread-safe; null restores the default.
void SetDiagnosticSink(DiagnosticSink sink);
void ReportDiagnostic(const char* utf8Line);

}  // namespace platform
