/*
 * Starts the fixture script as a child and talks to it over pipes: one line comes back with its
 * ports, and commands go in, one per line. What the room did is read from the log file the script
 * is told to write, reread at each call, so tests poll Count or Log after a command.
 */
#include "LiveRoom.h"

#include <sstream>

#include "velnor_test/Files.h"

#ifndef VELNOR_TEST_BILIBILI_FIXTURE
#error "VELNOR_TEST_BILIBILI_FIXTURE names the live-room fixture"
#endif

namespace enginetest {

LiveRoom::LiveRoom(const std::string& cookie, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{"/usr/bin/python3", VELNOR_TEST_BILIBILI_FIXTURE, "--log",
                                (folder_.Path() / "room.log").string()};
  if (!cookie.empty()) {
    argv.push_back("--cookie");
    argv.push_back(cookie);
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  velnor_test::ChildOptions options;
  options.inputPipe = true;
  options.outputPipe = true;
  options.endWithParent = true;
  if (!fixture_.Start(argv, options)) return;
  std::string line;
  // Waits up to 20 seconds for the fixture's first line, such as "ready 40001 40002": the HTTP
  // port, then the WebSocket port. With another first word httpPort_ goes back to 0, which makes
  // Ready() false.
  if (!fixture_.ReadLine(line, 20000)) return;
  std::istringstream in(line);
  std::string word;
  in >> word >> httpPort_ >> wsPort_;
  if (word != "ready") httpPort_ = 0;
}

LiveRoom::~LiveRoom() {
  // Asks the fixture to end by itself and kills it if it has not done so within 3 seconds.
  fixture_.WriteLine("quit");
  fixture_.WaitOrKill(3000);
}

void LiveRoom::Command(const std::string& line) { fixture_.WriteLine(line); }

void LiveRoom::Danmu(int version, std::string json) {
  // Tests write their JSON over several lines, and a newline would end the command early.
  for (char& c : json)
    if (c == '\n') c = ' ';  // one command a line
  Command("danmu " + std::to_string(version) + " " + json);
}

std::string LiveRoom::Log() const { return velnor_test::ReadFile(folder_.Path() / "room.log"); }

int LiveRoom::Count(const std::string& part) const {
  std::istringstream in(Log());
  int n = 0;
  // Adds 1 for a line that holds the part, however often it occurs there.
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}

// As `extra` follows the [requests] section, bare keys such as "maxLength = 4" belong to it; other
// settings must open their own section first. The room must be Ready, since its port is written
// into the text.
std::string RoomSettings(const LiveRoom& room, const std::string& extra) {
  return "[bilibili]\nenabled = 1\nroom = 5\napi = " + room.Api() +
         "\ntls = 0\n[chat]\nreconnectMinSeconds = 1\nreconnectMaxSeconds = 2\n"
         "[requests]\nfile =\nperViewer = 1\n" +
         extra;
}

}  // namespace enginetest
