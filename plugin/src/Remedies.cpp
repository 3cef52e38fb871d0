/*
 * Turns a failure the caller has already met into advice for the user, handed to
 * OBSMessageBoxDetails. Each function picks its text from what it is given: the kind of a runtime
 * problem, the result of a launch, or the engine's answer to the settings form. None keeps
 * anything between calls, so the caller has to pass all the facts. In the format texts %S takes a
 * char string and %s a UTF-16 one; mixing them up would misread the argument.
 */
#include "plugin/Remedies.h"

#include <cstdlib>

#include "platform/Paths.h"
#include "platform/WinTypes.h"
#include "plugin/EngineCommands.h"

namespace {

using Kind = platform::RuntimeProblem::Kind;

// Compared with the reported subject to tell the default library from one the user named, so it
// has to equal the reported default name to the letter.
constexpr char kDefaultMonoLibrary[] = "libmonosgen-2.0.so.1";
constexpr int kRefused = -1;
constexpr int kNoAssociation = 1155;  // ERROR_NO_ASSOCIATION: a .NET program and no mono

}  // namespace

void ExplainEngineMissing(const char* enginePath) {
  OBSMessageBoxDetails(
      u"The song-request engine is missing: there is no %S. Install the whole package again "
      u"(./obs/install.sh, or the velnor-music package), so that the folder plugins/VelnorMusic/ "
      u"stays beside plugins/VelnorMusic.so.",
      platform::FullPath(enginePath).c_str());
}

// What subject and detail hold depends on the kind: subject is a library, a missing file or a
// runtime version, and detail is the load error or what the library lacks. The kinds whose texts
// have no placeholder use neither.
void ExplainRuntimeProblem(const platform::RuntimeProblem& problem) {
  const char* subject = problem.subject.c_str();
  const char* detail = problem.detail.c_str();
  // There is no default case: a kind without its own case would leave the box with no details.
  switch (problem.kind) {
    case Kind::HostingOff:
      OBSMessageBoxDetails(
          u"The .NET runtime is switched off: VELNOR_CLR_HOSTING=0 is set in the environment. "
          u"Unset it and start the host again.");
      return;
    case Kind::LibraryNotLoaded:
      // Any other name is taken to come from the environment, where installing packages would not
      // help. For example, "libmonosgen-2.0.so" without the final ".1" gets the advice about the
      // variable.
      if (problem.subject != kDefaultMonoLibrary) {
        OBSMessageBoxDetails(
            u"The Mono runtime library %S could not be loaded (%S). VELNOR_MONO_LIBRARY names it: "
            u"correct it, or unset it to use Debian's libmonosgen-2.0.so.1.",
            subject, detail);
        return;
      }
      OBSMessageBoxDetails(
          u"The Mono runtime library %S could not be loaded (%S). Install the Mono runtime: "
          u"sudo apt install libmonosgen-2.0-1 mono-runtime libmono-system-core4.0-cil, then "
          u"start the host again.",
          subject, detail);
      return;
    case Kind::LibraryIncomplete:
      OBSMessageBoxDetails(
          u"%S is not a Mono runtime the plugin can use: it lacks %S. Install Debian's: sudo apt "
          u"install --reinstall libmonosgen-2.0-1 (and unset VELNOR_MONO_LIBRARY if it names "
          u"another library).",
          subject, detail);
      return;
    case Kind::ClassLibraryMissing:
      OBSMessageBoxDetails(
          u"The Mono class library is missing: there is no %S. Install it: sudo apt install "
          u"libmono-corlib4.5-dll libmono-system-core4.0-cil, then start the host again.",
          subject);
      return;
    case Kind::VersionUnavailable:
      OBSMessageBoxDetails(
          u"The .NET runtime version %S is not available (Mono offers v4.0.30319).", subject);
      return;
    case Kind::DidNotStart:
      OBSMessageBoxDetails(
          u"The Mono runtime did not start. Its messages, if any, are in the log above; reinstall "
          u"it (sudo apt install --reinstall libmonosgen-2.0-1 libmono-corlib4.5-dll) and start "
          u"the host again.");
      return;
    // No cause was recorded, so the text offers memory only as a question.
    case Kind::None:
      OBSMessageBoxDetails(
          u"The .NET runtime could not be started (the system ran out of memory?).");
      return;
  }
}

void ExplainLaunchFailure(const char* companionPath, int result) {
  // Held in a local so that the pointer from c_str() stays valid in whichever case uses it.
  const std::string path = platform::FullPath(companionPath);
  switch (result) {
    case kRefused:
      OBSMessageBoxDetails(
          u"The song-request platform was asked to start less than two seconds ago, and a second "
          u"start so soon is refused. Try again in a moment.");
      return;
    // A missing file and a missing folder need the same remedy, so both codes share one text.
    case static_cast<int>(win::ERROR_FILE_NOT_FOUND):
    case static_cast<int>(win::ERROR_PATH_NOT_FOUND):
      OBSMessageBoxDetails(
          u"The song-request platform is missing: there is no %S. Install the whole package "
          u"again (./obs/install.sh, or the velnor-music package).",
          path.c_str());
      return;
    case static_cast<int>(win::ERROR_ACCESS_DENIED):
      OBSMessageBoxDetails(
          u"The song-request platform %S cannot be run (permission denied): install the package "
          u"again, or make the file readable for you.",
          path.c_str());
      return;
    case static_cast<int>(win::ERROR_BAD_FORMAT):
      OBSMessageBoxDetails(
          u"The song-request platform %S is not a program this system can run: install the "
          u"package again.",
          path.c_str());
      return;
    case kNoAssociation:
      OBSMessageBoxDetails(
          u"The song-request platform %S is a .NET program, and there is no mono on the PATH to "
          u"run it. Install it: sudo apt install mono-runtime.",
          path.c_str());
      return;
    // With no known remedy, the bare code is shown so that it can be looked up.
    default:
      OBSMessageBoxDetails(u"Starting the song-request platform %S failed with error %d.",
                           path.c_str(), result);
      return;
  }
}

void ExplainSettingsRefused(int result, const String& firstMistake) {
  // Tested first because this value means the engine gave no answer, so neither the number nor a
  // collected mistake would explain it. The text points to the log line that SendCommand writes
  // before it returns this value.
  if (result == EngineCallFailed) {
    OBSMessageBoxDetails(
        u"The call to the engine failed (the line above in the log says why: a missing or damaged "
        u"plugins/VelnorMusic/Cantorel.dll, or an error inside it). Install the whole package "
        u"again.");
    return;
  }
  // A named mistake is preferred to the number, as it already carries the file, line and reason to
  // correct.
  if (!firstMistake.IsEmpty()) {
    OBSMessageBoxDetails(
        u"The engine refused its settings file. The first mistake: %s. Correct that line (every "
        u"key, its default and its range are in the engine's README), then open the source's "
        u"settings again.",
        firstMistake.Array());
    return;
  }
  OBSMessageBoxDetails(
      u"The engine answered %d to its settings (an error) without naming a mistake; its own lines "
      u"in the log above tell more. Reinstalling the package mends damaged program files.",
      result);
}
