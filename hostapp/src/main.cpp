// velnor-host: the headless host. Loads the plugins of the host folder's
// plugins/ (./plugins, or the installed package's), keeps the scene in a JSON
// file and renders frames on the CPU into PNG images.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Canvas.h"
#include "Commands.h"
#include "HostFolder.h"

namespace {

const char kUsage[] =
    "usage: velnor-host COMMAND [OPTIONS]\n"
    "commands:\n"
    "  list                                   the plugins and their source classes\n"
    "  render [--scene FILE] [--frames N] [--out FILE.png] [--canvas WxH]\n"
    "                                         runs N frames (default 1) and writes the last\n"
    "  run [--scene FILE] [--fps N] [--snapshot FILE.png]\n"
    "                                         runs until SIGINT/SIGTERM or \"quit\"; reads\n"
    "                                         control lines on standard input:\n"
    "                                         press KEY, release KEY, configure SOURCE,\n"
    "                                         scene NAME, add CLASS, remove SOURCE,\n"
    "                                         snapshot [FILE.png], quit\n"
    "options of every command:\n"
    "  --scene FILE          scene file (default ./scene.json)\n"
    "  --canvas WxH          canvas size (default: the scene's, else 1280x720)\n"
    "  --background RRGGBBAA canvas colour under the sources (default 000000FF, opaque black)\n"
    "  --log FILE            host log (default ./velnor-host.log)\n"
    "  --message-log FILE    appends the text of every message box\n"
    "plugins: those of ./plugins, else of the installed package's folder\n"
    "($VELNOR_BASE_DIR/plugins when that is set)\n";

// Returns 2, the exit status for a wrong command line, so callers can return its result directly.
// With a null problem only the usage text is printed.
int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "velnor-host: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

bool ParseInt(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would look like a failure.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // Refuses overflow, text without a number, trailing characters such as the "a" of "12a", and
  // values outside min to max, both inclusive. The output is untouched on failure.
  if (errno || end == text || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

bool ParseCanvas(const std::string& text, unsigned* w, unsigned* h) {
  // Splits at the first x: "1280x720" gives 1280 and 720, while "1280x720x2" fails because
  // ParseInt refuses the rest "720x2".
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  long cw = 0, ch = 0;
  // Both halves are parsed before either output is written, so a bad height does not leave a new
  // width behind.
  if (!ParseInt(text.substr(0, x).c_str(), 1, 16384, &cw) ||
      !ParseInt(text.substr(x + 1).c_str(), 1, 16384, &ch)) {
    return false;
  }
  *w = static_cast<unsigned>(cw);
  *h = static_cast<unsigned>(ch);
  return true;
}

int Main(int argc, char** argv) {
  if (argc < 2) return Usage(nullptr);
  const std::string command = argv[1];
  // Help that was asked for goes to standard output with status 0, unlike the usage text after an
  // error.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  headless::HostOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Null for the last argument. An option without its value then matches no branch below and
    // ends in the "unknown or incomplete" message.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto need = [&]() -> bool { return value != nullptr; };
    long n = 0;
    if (arg == "--scene" && need()) {
      o.scenePath = value;
    } else if (arg == "--frames" && need()) {
      if (!ParseInt(value, 0, 1000000, &n)) return Usage("--frames needs a count from 0");
      // The cast loses nothing, since ParseInt has limited the count to 1000000.
      o.frames = static_cast<int>(n);
    } else if (arg == "--out" && need()) {
      o.outPath = value;
    } else if (arg == "--canvas" && need()) {
      if (!ParseCanvas(value, &o.canvasWidth, &o.canvasHeight)) {
        return Usage("--canvas needs WxH, each from 1 to 16384");
      }
      // Marks the size as coming from the command line, because without the option the scene's own
      // size applies.
      o.canvasGiven = true;
    } else if (arg == "--background" && need()) {
      if (!headless::ParseRgba(value, &o.backgroundRgba)) {
        return Usage("--background needs RRGGBBAA in hexadecimal");
      }
    } else if (arg == "--fps" && need()) {
      char* end = nullptr;
      const double fps = std::strtod(value, &end);
      // Written as a negated range so that NaN, which strtod accepts as "nan", is refused too:
      // every comparison with it is false.
      if (end == value || *end || !(fps > 0.0 && fps <= 1000.0)) {
        return Usage("--fps needs a rate above 0 and up to 1000");
      }
      o.fps = fps;
    } else if (arg == "--snapshot" && need()) {
      o.snapshotPath = value;
    } else if (arg == "--log" && need()) {
      o.logPath = value;
    } else if (arg == "--message-log" && need()) {
      o.messageLogPath = value;
    } else {
      // The joined text is a temporary that lives until the end of this statement, long enough for
      // Usage to print it.
      return Usage(("unknown or incomplete option " + arg).c_str());
    }
    // Steps over the value; each branch that gets here has used one.
    ++i;
  }
  // The plugin's package paths are relative to the host folder: one that is
  // not the current directory is named for it.
  if (const std::string folder = headless::FindHostFolder(); folder != ".") {
    o.pluginFolder = folder + "/plugins";
    // The final 0 keeps a VELNOR_BASE_DIR that is already set. This has to happen before a command
    // runs, as the plugins are loaded there.
    setenv("VELNOR_BASE_DIR", folder.c_str(), 0);
  }
  if (command == "list") return headless::ListCommand(o);
  if (command == "render") return headless::RenderCommand(o);
  if (command == "run") return headless::RunCommand(o);
  return Usage(("unknown command " + command).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A program starts in the "C" locale; this takes the user's from the environment before anything
  // else runs.
  std::setlocale(LC_ALL, "");
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velnor-host: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "velnor-host: unexpected failure\n");
  }
  // Reached only after an exception, so 1 is a failure at run time and 2 from Usage a wrong
  // command line.
  return 1;
}
