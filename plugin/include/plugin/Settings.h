// The plugin's own settings (not per source): read once from
// plugins/VelnorMusic/settings.ini, overridable from the environment.
#pragma once

#include <OBSApi.h>

// The support group's identifier that follows the help lines of the load
// messages and the launch-error box. $VELNOR_SUPPORT_GROUP, else the
// "supportGroup" key of plugins/VelnorMusic/settings.ini, else the built-in default.
const String& SupportGroupId();
