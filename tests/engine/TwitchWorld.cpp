/*
 * Sends a child server its commands as single lines and learns what happened from the log file
 * that server writes in a temporary folder. The constructor starts the child and takes its ports
 * from its first output line; Events() and Times() filter what Log() reads. The log is read afresh
 * on each call, so a test that polls sees the lines added since.
 */
#include "TwitchWorld.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestAuthority.h"

#ifndef VELNOR_TEST_TWITCH_WORLD
#error "VELNOR_TEST_TWITCH_WORLD names twitch_world.py"
#endif

namespace enginetest {

// Each early return leaves port_ at 0, so Ready() is how a caller learns that a step failed.
TwitchWorld::TwitchWorld(const std::string& token, bool botModerator, bool tls) {
  std::string t = (std::filesystem::temp_directory_path() / "twitch-world-XXXXXX").string();
  if (mkdtemp(t.data()) == nullptr) return;
  folder_ = t;
  std::vector<std::string> argv{
      "/usr/bin/python3",      VELNOR_TEST_TWITCH_WORLD, "--token", token, "--log",
      folder_ + "/twitch.log", "--reconnect-grace",      "3"};
  if (botModerator) argv.push_back("--bot-moderator");
  if (tls) {
    if (!MakeLocalhostCertificate(folder_)) return;
    argv.insert(argv.end(),
                {"--tls-cert", folder_ + "/cert.pem", "--tls-key", folder_ + "/key.pem"});
  }
  velnor_test::ChildOptions options;
  options.inputPipe = true;
  options.outputPipe = true;
  options.errorFile = folder_ + "/errors.log";
  options.endWithParent = true;
  if (!server_.Start(argv, options)) return;
  std::string line;
  // "ready PORT" or, with TLS, "ready PORT TLSPORT".
  if (!server_.ReadLine(line, 10000) || line.rfind("ready ", 0) != 0) return;
  std::istringstream ports(line.substr(6));
  int port = 0, tlsPort = 0;
  // Both numbers are parsed before either is stored, so a missing TLS port leaves Ready() false
  // too.
  if (!(ports >> port) || (tls && !(ports >> tlsPort))) return;
  port_ = port;
  tlsPort_ = tlsPort;
}

TwitchWorld::~TwitchWorld() {
  server_.WriteLine("quit");
  // The child is ended before its folder goes, since its log and error file are in there.
  server_.WaitOrKill(3000);
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

void TwitchWorld::Say(const std::string& login, const std::string& displayName,
                      const std::string& userId, const std::string& badges,
                      const std::string& text) {
  // Spaces part the fields, so "-" keeps the place of empty badges, as in "say a a 2001 - !song".
  server_.WriteLine("say " + login + " " + displayName + " " + userId + " " +
                    (badges.empty() ? "-" : badges) + " " + text);
}

void TwitchWorld::Raw(const std::string& line) { server_.WriteLine("raw " + line); }
void TwitchWorld::Reconnect() { server_.WriteLine("reconnect"); }
void TwitchWorld::Freeze() { server_.WriteLine("freeze"); }

std::vector<std::string> TwitchWorld::Log() const {
  std::ifstream f(folder_ + "/twitch.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

std::string TwitchWorld::LogText() const {
  std::string all;
  for (const auto& line : Log()) all += line + "\n";
  return all;
}

namespace {
// "MS CONN EVENT TEXT": the event's text and time when the event matches.
bool Parse(const std::string& line, const std::string& event, long long& ms, std::string& text) {
  std::istringstream in(line);
  std::string conn, kind;
  if (!(in >> ms >> conn >> kind) || kind != event) return false;
  std::getline(in, text);
  // Reading `kind` stops before the separating space; one space goes, and further ones belong to
  // the text.
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return true;
}
}  // namespace

std::vector<std::string> TwitchWorld::Events(const std::string& event) const {
  std::vector<std::string> texts;
  long long ms;
  std::string text;
  for (const auto& line : Log())
    if (Parse(line, event, ms, text)) texts.push_back(text);
  return texts;
}

std::vector<long long> TwitchWorld::Times(const std::string& event) const {
  std::vector<long long> times;
  long long ms;
  std::string text;
  for (const auto& line : Log())
    if (Parse(line, event, ms, text)) times.push_back(ms);
  return times;
}

int MostInAnySpan(const std::vector<long long>& times, long long spanMs) {
  std::vector<long long> t = times;
  std::sort(t.begin(), t.end());
  int most = 0;
  // The span is half-open: with 30000, the times 0, 10000 and 30000 give 2, since 30000 - 0 is not
  // below the span and i moves on. A positive span keeps i from passing j.
  for (size_t i = 0, j = 0; j < t.size(); j++) {
    while (t[j] - t[i] >= spanMs) i++;
    most = std::max(most, static_cast<int>(j - i + 1));
  }
  return most;
}

}  // namespace enginetest
