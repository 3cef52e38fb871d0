/*
 * Starts an Xvfb server for a test and drives its windows through xdotool. The constructor learns
 * the display number over a pipe and leaves either name_ or error_ set; the other methods pass
 * name_ as DISPLAY, so they need a construction that succeeded. Window lookups can poll, as
 * windows come and go on their own time.
 */
#include "velnor_test/PrivateDisplay.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "velnor_test/Wait.h"

namespace velnor_test {

PrivateDisplay::PrivateDisplay() {
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "cannot make a pipe for Xvfb";
    return;
  }
  // The read end stays out of Xvfb; the write end must be inherited, as its number goes on the
  // command line.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // Xvfb writes the display it picked to the descriptor and keeps it open.
  const bool started = xvfb_.Start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                    "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                   {.endWithParent = true});
  // With our copy closed, the read below meets end of file if Xvfb dies silently, instead of
  // blocking for ever.
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    error_ = "cannot start Xvfb";
    return;
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb reported no display";
    return;
  }
  name_ = ":" + number;
}

int PrivateDisplay::Xdotool(std::vector<std::string> args) const {
  args.insert(args.begin(), "/usr/bin/xdotool");
  return RunProgram(
      args, {.env = {{"DISPLAY", name_}}, .outputFile = "/dev/null", .errorFile = "/dev/null"});
}

std::vector<std::string> PrivateDisplay::Visible(const std::string& title) const {
  ChildOptions options{.env = {{"DISPLAY", name_}}, .errorFile = "/dev/null"};
  return RunCollecting({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", title}, options)
      .Lines();
}

// Returns the first match's id, or an empty string once the limit passes.
std::string PrivateDisplay::WaitForWindow(const std::string& title, int limitMs) const {
  std::string window;
  WaitUntil(
      [&] {
        const auto found = Visible(title);
        if (!found.empty()) window = found.front();
        return !window.empty();
      },
      std::chrono::milliseconds(limitMs), std::chrono::milliseconds(100));
  return window;
}

bool PrivateDisplay::WaitForNoWindow(const std::string& title, int limitMs) const {
  return WaitUntil([&] { return Visible(title).empty(); }, std::chrono::milliseconds(limitMs),
                   std::chrono::milliseconds(100));
}

bool PrivateDisplay::Keys(const std::string& window, const std::vector<std::string>& keys) const {
  // --sync waits for the focus, so the keys that follow in the same run reach this window.
  std::vector<std::string> args = {"windowfocus", "--sync", window, "key", "--delay", "40"};
  args.insert(args.end(), keys.begin(), keys.end());
  return Xdotool(args) == 0;
}

bool PrivateDisplay::Type(const std::string& window, const std::string& text) const {
  return Xdotool({"windowfocus", "--sync", window, "type", "--delay", "40", text}) == 0;
}

}  // namespace velnor_test
