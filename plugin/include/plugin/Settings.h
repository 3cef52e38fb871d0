// The plugin's own settings (not per source): read once from the user's
// <config>/velnor-music/settings.ini, else the package's
// plugins/VelnorMusic/settings.ini, overridable from the environment.
#pragma once

#include <OBSApi.h>

// The support group's identifier that follows the help lines of the load
// messages and the launch-error box. $VELNOR_SUPPORT_GROUP, else the
// "supportGroup" key of the user's settings.ini, else of the package's, else
// the built-in default.
const String& SupportGroupId();
