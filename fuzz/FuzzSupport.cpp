/*
 * Readies the process for a plugin-side fuzz target: a private temporary directory, published
 * through the environment and deleted at exit, then the recording back-end and reset plugin
 * globals.
 */
#include "FuzzSupport.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>

#include "platform/Diagnostics.h"
#include "plugin/ProcessState.h"
#include "velnor_test/RecordingBackend.h"

namespace fuzz {

namespace {

std::string g_runtime;

void RemoveRuntime() {
  // Errors land in ec, so a failed removal does not throw during exit.
  std::error_code ec;
  if (!g_runtime.empty()) std::filesystem::remove_all(g_runtime, ec);
}

}  // namespace

velnor_test::RecordingBackend& SetUpPluginProcess() {
  static velnor_test::RecordingBackend backend(
      {.quiet = true,
       .onMisuse = [](const std::string& what) { Fail(what.c_str(), __FILE__, __LINE__); }});
  std::setlocale(LC_ALL, "");
  std::string pattern = (std::filesystem::temp_directory_path() / "velnor-fuzz-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern is the real path only from here on.
  if (!mkdtemp(pattern.data())) Fail("mkdtemp", __FILE__, __LINE__);
  chmod(pattern.c_str(), 0700);
  g_runtime = pattern;
  // g_runtime was constructed before this registration, so the handler runs before the string is
  // destroyed.
  std::atexit(RemoveRuntime);
  setenv("VELNOR_RUNTIME_DIR", g_runtime.c_str(), 1);
  // VELNOR_FUZZ_VERBOSE=1 keeps the platform's reports on standard error.
  const char* verbose = std::getenv("VELNOR_FUZZ_VERBOSE");
  if (!verbose || std::string(verbose) != "1") platform::SetDiagnosticSink([](const char*) {});
  SetHostBackend(&backend);
  UsingAscii = 0;
  HotkeyId = 0;
  LastHotkeyKey = -1;
  LastRefusalTime = 0;
  ListText.Clear();
  return backend;
}

}  // namespace fuzz
