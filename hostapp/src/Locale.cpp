/*
 * Chooses between two languages from the environment and looks texts up by a linear scan of a
 * fixed table.
 */
#include "Locale.h"

#include <cstdlib>
#include <cstring>

namespace headless {

namespace {

struct Entry {
  const char* key;
  const char* english;
  const char* chinese;
};

constexpr Entry kTable[] = {
    {"Sources.TextSource.FontNotFound", "The font “$1” is not available.", "找不到字体“$1”。"},
};

}  // namespace

std::string UserLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    // The first non-empty variable decides alone: LC_ALL=C gives en-US even when LANG is zh_CN,
    // and zh_TW gives zh-CN.
    return std::strncmp(value, "zh", 2) == 0 ? "zh-CN" : "en-US";
  }
  return "en-US";
}

std::string LocaleText(const std::string& key, const std::string& language) {
  for (const Entry& e : kTable) {
    if (key == e.key) return language == "zh-CN" ? e.chinese : e.english;
  }
  return {};
}

}  // namespace headless
