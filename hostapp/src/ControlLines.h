// The control input of `velnor-host run`: lines on standard input, each one
// command, answered with one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace headless {

// One line of the input, without its newline. An overlong line is refused
// whole, never run cut short (a cut line would be another command).
struct ControlLine {
  std::string text;
  bool overlong = false;
};

// Splits the bytes of the input into lines of at most kMaxLine bytes.
class ControlInput {
 public:
  static constexpr size_t kMaxLine = 4096;

  // Adds bytes that arrived; each line they end is appended to lines.
  void Feed(const char* data, size_t size, std::vector<ControlLine>* lines);
  // The input has ended: a last line without a newline is appended.
  void End(std::vector<ControlLine>* lines);

  // Reads what is waiting on standard input without blocking and feeds it;
  // false once the input has ended.
  bool Poll(std::vector<ControlLine>* lines);

 private:
  std::string pending_;
  bool overlong_ = false;
  bool ended_ = false;
};

// What a line asks for.
struct ControlCommand {
  enum class Kind {
    Empty,
    Press,
    Release,
    Configure,
    Scene,
    Add,
    Remove,
    Snapshot,
    Quit,
    UnknownKey,
    Unknown
  };
  Kind kind = Kind::Empty;
  uint32_t key = 0;      // Press, Release
  std::string argument;  // the key as written (UnknownKey), the source (Configure, Remove), the
                         // scene (Scene), the class (Add), the picture (Snapshot, empty: the
                         // default one)
};

ControlCommand ParseControlLine(const std::string& line);

}  // namespace headless
