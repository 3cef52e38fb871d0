/*
 * Reads and writes whole files for tests, byte for byte; a file that cannot be opened reads as
 * empty rather than raising an error.
 */
#include "velnor_test/Files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace velnor_test {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  // Lines split at '\n' alone, so a '\r' stays; "a\n\nb\n" gives "a", "" and "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void WriteFile(const std::filesystem::path& path, const std::string& text, int mode) {
  WriteFile(path, text);
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

}  // namespace velnor_test
