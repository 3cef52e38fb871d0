// The control input of `velnor-host run`: bytes as they arrive, in pieces
// of any size, become whole lines; a line too long to be a command is
// refused whole, wherever it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlLines.h"

namespace {

using headless::ControlInput;
using headless::ControlLine;

struct Case {
  std::string input;
  std::vector<std::string> lines;  // "!" for a refused line
};

std::vector<std::string> Split(const std::string& input, size_t piece) {
  ControlInput control;
  std::vector<ControlLine> lines;
  for (size_t at = 0; at < input.size(); at += piece) {
    control.Feed(input.data() + at, std::min(piece, input.size() - at), &lines);
  }
  control.End(&lines);
  std::vector<std::string> out;
  for (const ControlLine& line : lines) out.push_back(line.overlong ? "!" : line.text);
  return out;
}

TEST(ControlLinesTest, LinesAreWholeAndOverlongOnesAreRefusedWherever) {
  const std::string longest(ControlInput::kMaxLine, 'x');
  // An overlong "press F9" would run as "press F9" if it were cut.
  const std::string overlong = "press F9" + std::string(ControlInput::kMaxLine, ' ');
  const Case cases[] = {
      {"press F9\nquit\n", {"press F9", "quit"}},
      {"press F9\nquit", {"press F9", "quit"}},
      {"\n\nquit\n", {"", "", "quit"}},
      {longest + "\n" + longest, {longest, longest}},
      {longest + "y\nquit\n", {"!", "quit"}},
      {"quit\n" + overlong + "\nquit\n", {"quit", "!", "quit"}},
      {"quit\n" + overlong, {"quit", "!"}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, c.input.size()}) {
      EXPECT_EQ(Split(c.input, piece), c.lines)
          << c.input.substr(0, 40) << " in pieces of " << piece;
    }
  }
}

}  // namespace
