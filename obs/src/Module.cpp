// The OBS Studio module "velnor-music": loads the plugin package from the
// module's data folder and makes its source classes OBS sources.

#include "Bridge.h"
#include "ObsHeaders.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("velnor-music", "en-US")

MODULE_EXPORT const char* obs_module_name(void) { return "Velnor点歌插件"; }

MODULE_EXPORT const char* obs_module_description(void) {
  return obs_module_text("ModuleDescription");
}

bool obs_module_load(void) { return Bridge::Instance().Load(obs_current_module()); }

void obs_module_unload(void) { Bridge::Instance().Unload(); }
