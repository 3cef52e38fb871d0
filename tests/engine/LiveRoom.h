// The loopback live-room fixture (tests/bilibili/bilibili_fixture.py) as a
// child process of the test: its HTTP API and danmaku hosts on free loopback
// ports, commands on its input, its event log in a private folder.
#pragma once

#include <string>
#include <vector>

#include "velnor_test/ChildProcess.h"
#include "velnor_test/TempFolder.h"

namespace enginetest {

class LiveRoom {
 public:
  // The room 5 (real id 5440, owner uid 9000). With `cookie`, the one login
  // cookie the room knows; `extra` are further arguments of the fixture.
  explicit LiveRoom(const std::string& cookie = "", const std::vector<std::string>& extra = {});
  ~LiveRoom();
  LiveRoom(const LiveRoom&) = delete;
  LiveRoom& operator=(const LiveRoom&) = delete;

  bool Ready() const { return httpPort_ > 0; }
  std::string Api() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
  int WsPort() const { return wsPort_; }
  // A command line of the fixture (see its description), e.g. "drop".
  void Command(const std::string& line);
  // Danmaku from viewers in a body of the version (0, 2, 3 or 23: zlib and
  // brotli), `json` a JSON array of the fixture's messages.
  void Danmu(int version, std::string json);
  // The event log; how many of its lines hold `part`.
  std::string Log() const;
  int Count(const std::string& part) const;

 private:
  velnor_test::TempDir folder_{"liveroom"};
  velnor_test::ChildProcess fixture_;
  int httpPort_ = 0;
  int wsPort_ = 0;
};

// The engine's settings for reading the room anonymously, plain ws://.
std::string RoomSettings(const LiveRoom& room, const std::string& extra = "");

}  // namespace enginetest
