// velnor-host's locale table: the texts that plugins ask the host for with
// Str, in English and Chinese.
#pragma once

#include <string>

namespace headless {

// "zh-CN" when the user's language (LC_ALL, else LC_MESSAGES, else LANG) is
// Chinese, else "en-US".
std::string UserLanguage();
// The text of the key in that language (UTF-8), or empty when the table has
// none.
std::string LocaleText(const std::string& key, const std::string& language);

}  // namespace headless
