// Files read and written whole, as the tests look at them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velnor_test {

// The bytes of the file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// The lines of the file without their "\n"; none when it cannot be read.
std::vector<std::string> ReadLines(const std::filesystem::path& path);
// Replaces the file's content with the text.
void WriteFile(const std::filesystem::path& path, const std::string& text);
// The same, then gives the file the mode.
void WriteFile(const std::filesystem::path& path, const std::string& text, int mode);

}  // namespace velnor_test
