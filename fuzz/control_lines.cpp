// The control input of `velnor-host run`: the input is what arrives on
// standard input, cut into pieces whose sizes its first bytes choose, fed to
// the real line splitter and every line to the real command parser. Lines
// are the input's own, in order; an overlong one is refused whole; what a
// command is given comes from its line.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ControlLines.h"
#include "FuzzSupport.h"
#include "Keys.h"

using headless::ControlCommand;
using headless::ControlInput;
using headless::ControlLine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t pieceChoices = std::min<size_t>(size, 4);
  const std::string input(reinterpret_cast<const char*>(data) + pieceChoices, size - pieceChoices);

  ControlInput control;
  std::vector<ControlLine> lines;
  size_t at = 0;
  for (size_t piece = 0; at < input.size(); ++piece) {
    const size_t n = pieceChoices ? 1 + data[piece % pieceChoices] * 17 : input.size();
    const size_t take = std::min(n, input.size() - at);
    control.Feed(input.data() + at, take, &lines);
    at += take;
  }
  control.End(&lines);
  control.End(&lines);  // a second end adds nothing

  // The input's own lines, in order.
  std::vector<std::string> expected;
  for (size_t start = 0; start < input.size();) {
    const size_t end = input.find('\n', start);
    if (end == std::string::npos) {
      expected.push_back(input.substr(start));
      break;
    }
    expected.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  FUZZ_CHECK(lines.size() == expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const ControlLine& line = lines[i];
    FUZZ_CHECK(line.overlong == (expected[i].size() > ControlInput::kMaxLine));
    if (line.overlong) {
      FUZZ_CHECK(line.text.empty());
      continue;
    }
    FUZZ_CHECK(line.text == expected[i]);

    const ControlCommand c = headless::ParseControlLine(line.text);
    switch (c.kind) {
      case ControlCommand::Kind::Press:
      case ControlCommand::Kind::Release: {
        FUZZ_CHECK(line.text.find(c.kind == ControlCommand::Kind::Press ? "press" : "release") !=
                   std::string::npos);
        break;
      }
      case ControlCommand::Kind::UnknownKey: {
        uint32_t key = 0;
        FUZZ_CHECK(!headless::ParseKey(c.argument, &key));
        FUZZ_CHECK(line.text.find(c.argument) != std::string::npos);
        break;
      }
      case ControlCommand::Kind::Configure:
      case ControlCommand::Kind::Scene:
      case ControlCommand::Kind::Add:
      case ControlCommand::Kind::Remove:
        FUZZ_CHECK(!c.argument.empty() && line.text.find(c.argument) != std::string::npos);
        FUZZ_CHECK(!std::isspace(static_cast<unsigned char>(c.argument.front())) &&
                   !std::isspace(static_cast<unsigned char>(c.argument.back())));
        break;
      case ControlCommand::Kind::Snapshot:
        FUZZ_CHECK(c.argument.find_first_of(" \t\n\v\f\r") == std::string::npos);
        break;
      case ControlCommand::Kind::Empty:
        FUZZ_CHECK(line.text.find_first_not_of(" \t\n\v\f\r") == std::string::npos);
        break;
      case ControlCommand::Kind::Quit:
      case ControlCommand::Kind::Unknown:
        break;
    }
  }
  return 0;
}
