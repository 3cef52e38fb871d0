/*
 * Looks texts up through one shared module pointer, read once per call so the null test and lookup
 * agree.
 */
#include "Locale.h"

#include <atomic>

namespace {
std::atomic<obs_module_t*> localeModule{nullptr};
}  // namespace

void SetLocaleModule(obs_module_t* module) { localeModule = module; }

const char* Text(const char* key) {
  const char* text = nullptr;
  obs_module_t* module = localeModule;
  if (module && obs_module_get_locale_string(module, key, &text) && text) return text;
  return key;
}
