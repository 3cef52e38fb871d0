// The plugin's own settings file, settings.ini: the user's
// (<config>/velnor-music/settings.ini) for the keys it sets, else the
// package's (plugins/VelnorMusic/settings.ini). UTF-8 lines of "key=value".
// Blank space around keys and values is ignored, lines starting with '#' or
// ';' are comments, and a later line with the same key wins. Unknown keys are
// ignored.
#include "plugin/Settings.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/Paths.h"

namespace {

constexpr char kPackageSettingsPath[] = "plugins/VelnorMusic/settings.ini";
constexpr char kSettingsName[] = "settings.ini";
constexpr char kDefaultSupportGroup[] = "VelnorMusic-Linux 806411";
// A settings file is a few lines; anything longer is not one.
constexpr std::streamsize kMaxSettingsBytes = 64 * 1024;

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of key in the settings file; empty when the file or the key is
// missing or the value is blank.
std::string ReadSetting(const std::string& path, std::string_view key) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string content(static_cast<size_t>(kMaxSettingsBytes), '\0');
  file.read(content.data(), kMaxSettingsBytes);
  content.resize(static_cast<size_t>(file.gcount()));
  return SettingValue(content, key);
}

std::string ReadSetting(std::string_view key) {
  if (const std::string user = platform::UserConfigFolder(); !user.empty()) {
    std::string value = ReadSetting(user + "/" + kSettingsName, key);
    if (!value.empty()) return value;
  }
  return ReadSetting(platform::ResolvePath(kPackageSettingsPath), key);
}

String LoadSupportGroupId() {
  try {
    if (const char* fromEnvironment = std::getenv("VELNOR_SUPPORT_GROUP");
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
      return String::FromUtf8(fromEnvironment);
    }
    const std::string fromFile = ReadSetting("supportGroup");
    if (!fromFile.empty()) return String::FromUtf8(fromFile);
  } catch (...) {
    // An unreadable setting is no reason to fail a message: the default serves.
  }
  return String(kDefaultSupportGroup);
}

}  // namespace

std::string SettingValue(std::string_view content, std::string_view key) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);  // a byte-order mark
  std::string value;
  std::string_view rest = content;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || Trim(line.substr(0, equals)) != key) continue;
    value = Trim(line.substr(equals + 1));
  }
  return value;
}

const String& SupportGroupId() {
  static const String id = LoadSupportGroupId();
  return id;
}
