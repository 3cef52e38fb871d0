// Diagnostic lines go to one sink; the default is standard error.
#include "platform/Diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace platform {

namespace {

void WriteToStandardError(const char* utf8Line) {
  std::string line = utf8Line ? utf8Line : "";
  line += '\n';
  // One write keeps lines of different threads apart.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written <= 0) break;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

std::atomic<DiagnosticSink> currentSink{nullptr};

}  // namespace

void SetDiagnosticSink(DiagnosticSink sink) { currentSink.store(sink); }

void ReportDiagnostic(const char* utf8Line) {
  DiagnosticSink sink = currentSink.load();
  if (sink) {
    sink(utf8Line ? utf8Line : "");
  } else {
    WriteToStandardError(utf8Line);
  }
}

}  // namespace platform
