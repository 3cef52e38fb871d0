// Loads the plugin module the way a host does and drives its exports, one
// step per argument, printing what happens as lines on standard output:
//   plugin_harness <host folder> <step>...
// Steps: "open" (dlopen plugins/VelnorMusic.so), "load", "unload", "names".
// Output: "open ok", "load 1"/"load 0", "name <text>", "description <text>",
// then the back-end's events of the step; "colorcontrol module" stands for
// the plugin's own handle. One process per run: the managed runtime starts
// once per process.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Windows.h"
#include "velnor_test/RecordingBackend.h"

namespace {

constexpr char kModulePath[] = "plugins/VelnorMusic.so";

struct Exports {
  bool (*load)() = nullptr;
  void (*unload)() = nullptr;
  const char16_t* (*name)() = nullptr;
  const char16_t* (*description)() = nullptr;
};

using velnor_test::HostCall;

// "\r" and "\n" as those two characters each, so that a text is one line.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// What the plugin showed, logged and registered since the last step, one
// line each: "details <text>" (what it explained for the box that follows,
// when it did), "box <text>", "log <line>", "warning <line>", "class
// <name>|<display name>", "colorcontrol <module handle>".
void Flush(velnor_test::RecordingBackend& backend, void* module) {
  for (const HostCall& call : backend.Calls()) {
    switch (call.kind) {
      case HostCall::Box:
        if (!call.detail.empty()) std::printf("details %s\n", Escaped(call.detail).c_str());
        std::printf("box %s\n", Escaped(call.text).c_str());
        break;
      case HostCall::Log:
      case HostCall::Warning:
        std::printf("%s %s\n", call.kind == HostCall::Log ? "log" : "warning",
                    Escaped(call.text).c_str());
        break;
      case HostCall::Class:
        std::printf("class %s|%s\n", Escaped(call.text).c_str(), Escaped(call.detail).c_str());
        break;
      case HostCall::ColorControl:
        if (call.module == module) {
          std::printf("colorcontrol module\n");
        } else {
          std::printf("colorcontrol %p\n", call.module);
        }
        break;
      default:
        break;
    }
  }
  backend.Reset();
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: plugin_harness <host folder> <step>...\n");
    return 2;
  }
  static velnor_test::RecordingBackend backend;
  SetHostBackend(&backend);

  void* module = nullptr;
  Exports exports;
  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "open") {
      module = dlopen(kModulePath, RTLD_NOW | RTLD_LOCAL);
      if (module == nullptr) {
        std::printf("open failed %s\n", dlerror());
        return 3;
      }
      exports.load = reinterpret_cast<bool (*)()>(dlsym(module, "LoadPlugin"));
      exports.unload = reinterpret_cast<void (*)()>(dlsym(module, "UnloadPlugin"));
      exports.name = reinterpret_cast<const char16_t* (*)()>(dlsym(module, "GetPluginName"));
      exports.description =
          reinterpret_cast<const char16_t* (*)()>(dlsym(module, "GetPluginDescription"));
      if (!exports.load || !exports.unload || !exports.name || !exports.description) {
        std::printf("open missing-exports\n");
        return 3;
      }
      std::printf("open ok\n");
    } else if (module == nullptr) {
      std::printf("%s before open\n", step.c_str());
      return 3;
    } else if (step == "load") {
      std::printf("load %d\n", exports.load() ? 1 : 0);
    } else if (step == "unload") {
      exports.unload();
      std::printf("unload\n");
    } else if (step == "names") {
      std::printf("name %s\n", String(exports.name()).ToUtf8().c_str());
      std::printf("description %s\n", String(exports.description()).ToUtf8().c_str());
    } else {
      std::printf("unknown step %s\n", step.c_str());
      return 2;
    }
    // Between its calls a host serves the window messages of its thread.
    win::PumpMessages();
    Flush(backend, module);
  }
  return 0;
}
