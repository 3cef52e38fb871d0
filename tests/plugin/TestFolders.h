// Private folders and child processes for the plugin's tests.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A fresh directory of mode 0700, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::vector<std::string> Lines() const;
};

// Runs the program in the folder with the parent's environment, changed by
// `env` (a value of nullopt removes the variable), and collects its standard
// output.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& folder,
                     const std::map<std::string, std::optional<std::string>>& env);

std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);
// The lines of a file, without their ends; none when it does not exist.
std::vector<std::string> ReadLines(const std::filesystem::path& path);
