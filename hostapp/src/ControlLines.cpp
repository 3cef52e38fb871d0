/*
 * Turns the bytes of standard input into complete lines and a line into a command with its
 * argument. Polling reads whatever is waiting and feeds it to the splitter, which keeps an
 * unfinished line between calls, so a command may arrive in pieces. Parsing keeps no state and
 * reports bad input as a command kind instead of failing.
 */
#include "ControlLines.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <sstream>

#include "Keys.h"

namespace headless {

void ControlInput::Feed(const char* data, size_t size, std::vector<ControlLine>* lines) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      // An overlong line is reported once, when its newline arrives, with empty text.
      lines->push_back(overlong_ ? ControlLine{std::string(), true} : ControlLine{pending_, false});
      pending_.clear();
      overlong_ = false;
    } else if (overlong_) {
      // the rest of a refused line
    } else if (pending_.size() < kMaxLine) {
      // A line of exactly 4096 bytes is kept; one more byte before the newline makes it overlong
      // and drops what was collected.
      pending_ += data[i];
    } else {
      overlong_ = true;
      pending_.clear();
    }
  }
}

void ControlInput::End(std::vector<ControlLine>* lines) {
  // The end is handled once; after it, Poll returns false without reading.
  if (ended_) return;
  ended_ = true;
  if (overlong_) {
    lines->push_back({std::string(), true});
  } else if (!pending_.empty()) {
    lines->push_back({pending_, false});
  }
  pending_.clear();
  overlong_ = false;
}

bool ControlInput::Poll(std::vector<ControlLine>* lines) {
  if (ended_) return false;
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // The zero timeout keeps the frame loop from blocking. POLLHUP counts as readable so that a
    // closed pipe reaches read, which then reports the end.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return true;
    char buf[4096];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
    // Returns to the caller after a signal so that it can check its stop flag.
    if (n < 0 && errno == EINTR) return true;
    // A read error is treated like the end of input. End may still add a last line, so the caller
    // must handle lines even when the result is false.
    if (n <= 0) {
      End(lines);
      return false;
    }
    Feed(buf, static_cast<size_t>(n), lines);
  }
}

// The number of words is part of the syntax: "press" alone or "quit now" comes back as Unknown,
// and a blank line as Empty.
ControlCommand ParseControlLine(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  ControlCommand c;
  if (w.empty()) return c;
  const std::string& cmd = w[0];
  if ((cmd == "press" || cmd == "release") && w.size() == 2) {
    if (ParseKey(w[1], &c.key)) {
      c.kind = cmd == "press" ? ControlCommand::Kind::Press : ControlCommand::Kind::Release;
    } else {
      c.kind = ControlCommand::Kind::UnknownKey;
      c.argument = w[1];
    }
  } else if ((cmd == "configure" || cmd == "scene" || cmd == "add" || cmd == "remove") &&
             w.size() >= 2) {
    // The rest of the line after the command word: a name may hold spaces.
    const size_t from = line.find_first_not_of(" \t\v\f\r", line.find(cmd) + cmd.size());
    // At least two words were found, so there is text after the command word. "scene  Main view "
    // starts the argument at index 7 and, once trimmed, gives "Main view".
    c.argument = line.substr(from);
    while (!c.argument.empty() && std::isspace(static_cast<unsigned char>(c.argument.back()))) {
      c.argument.pop_back();
    }
    c.kind = cmd == "configure" ? ControlCommand::Kind::Configure
             : cmd == "scene"   ? ControlCommand::Kind::Scene
             : cmd == "add"     ? ControlCommand::Kind::Add
                                : ControlCommand::Kind::Remove;
  } else if (cmd == "snapshot" && w.size() <= 2) {
    c.kind = ControlCommand::Kind::Snapshot;
    // The path is a single word, so a snapshot path with spaces ends up as Unknown.
    if (w.size() == 2) c.argument = w[1];
  } else if (cmd == "quit" && w.size() == 1) {
    c.kind = ControlCommand::Kind::Quit;
  } else {
    c.kind = ControlCommand::Kind::Unknown;
  }
  return c;
}

}  // namespace headless
