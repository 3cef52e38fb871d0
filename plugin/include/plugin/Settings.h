// The plugin's own settings (not per source): read once from the user's
// <config>/velnor-music/settings.ini, else the package's
// plugins/VelnorMusic/settings.ini, overridable from the environment.
#pragma once

#include <OBSApi.h>

#include <string>
#include <string_view>

// The support group's identifier that follows the help lines of the load
// messages and the launch-error box. $VELNOR_SUPPORT_GROUP, else the
// "supportGroup" key of the user's settings.ini, else of the package's, else
// the built-in default.
const String& SupportGroupId();

// The value of key in the text of a settings file (a byte-order mark, blank
// space around keys and values, comments and lines without "=" as above; the
// last line with the key wins); empty when there is none or it is blank.
std::string SettingValue(std::string_view content, std::string_view key);
