// A private X display for a test that shows windows: Xvfb on a display
// number it picks itself, and the few desktop actions the tests need
// (finding a window by its title, keys, text), done through xdotool.
#pragma once

#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"

namespace velnor_test {

class PrivateDisplay {
 public:
  // Starts Xvfb; Ok() tells whether it runs. Error() says why not.
  PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  bool Ok() const { return !name_.empty(); }
  const std::string& Error() const { return error_; }
  // ":N", for DISPLAY.
  const std::string& Name() const { return name_; }

  // The id of a visible window whose title matches, once there is one
  // (empty when none shows within the limit).
  std::string WaitForWindow(const std::string& title, int limitMs = 30000) const;
  // True once no visible window's title matches.
  bool WaitForNoWindow(const std::string& title, int limitMs = 30000) const;
  // Gives the window the keyboard focus, then presses the keys one after
  // the other (xdotool's names: "Tab", "ctrl+a", "Return", ...).
  bool Keys(const std::string& window, const std::vector<std::string>& keys) const;
  // Gives the window the keyboard focus, then types the text.
  bool Type(const std::string& window, const std::string& text) const;

 private:
  std::vector<std::string> Visible(const std::string& title) const;
  int Xdotool(std::vector<std::string> args) const;

  ChildProcess xvfb_;
  std::string name_;
  std::string error_;
};

}  // namespace velnor_test
