// Loaded modules (shared objects and the program), found by an address in
// them, and pinned: a module that hosts a runtime, or whose code the
// runtime's threads or the window layer may still call, must stay mapped
// until the process ends, whoever unloads it (libobs unloads modules at
// shutdown; a host may dlclose its plugins). Nothing here loads a module
// that is not loaded already.
#pragma once

#include <string>

namespace platform {

// The file of the loaded module that holds the address, as the loader
// names it; empty when no module holds it.
std::string ModuleFileOf(const void* address);

// Pins the loaded module of that file (RTLD_NODELETE) and returns its
// handle, valid for the rest of the process; no extra reference is kept,
// the pin alone keeps it. Null when it is not loaded, with the loader's
// reason in *error when asked.
void* PinLoadedModule(const std::string& file, std::string* error = nullptr);

// Pins the module that holds the address (a function of the caller's own
// module) and returns its handle; for the main program, or when the module
// cannot be told, the main program's handle (which needs no pin).
void* PinModuleOf(const void* address);

}  // namespace platform
