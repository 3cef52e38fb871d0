/*
 * Runs an IRC server and ii clients as child processes inside one temporary folder that holds
 * their configuration, logs and FIFOs. The constructor picks ports, writes the server's
 * configuration and starts it. Join then adds a client. From there the test speaks by writing
 * lines into ii's "in" FIFOs and listens by rereading its "out" files, so the waits here are polls
 * on ports or file contents. The order matters: server up, client registered, channel joined, and
 * only then Say or WaitForChannel.
 */
#include "IrcWorld.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "TestAuthority.h"
#include "velnor_test/Wait.h"

namespace enginetest {
namespace {

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  return velnor_test::WaitUntil(done, std::chrono::milliseconds(limitMs),
                                std::chrono::milliseconds(20));
}

// Binding to port 0 makes the kernel choose an unused port, which getsockname then reads back. The
// socket is closed before returning so that the server can bind the port itself. The result is 0
// when either call fails.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// A completed connect is the sign that the server listens; the connection is closed at once
// without sending anything.
bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// How a program of the world starts: its output (both streams) added to
// `log`, nothing on its input, and the extra environment entries.
velnor_test::ChildOptions Quietly(const std::string& log,
                                  const std::map<std::string, std::string>& env = {}) {
  velnor_test::ChildOptions options{
      .inputFile = "/dev/null", .outputFile = log, .appendOutput = true, .errorToOutput = true};
  for (const auto& [name, value] : env) options.env[name] = value;
  return options;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFifo(const std::string& path, const std::string& line) {
  // ii holds its FIFOs open for reading, so this does not block.
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  // With O_NONBLOCK, opening a FIFO that has no reader fails instead of hanging the test. The line
  // is then dropped, and the caller notices only when the expected text does not appear.
  if (fd < 0) return;
  // ii reads its input line by line, so the newline is what completes the command.
  const std::string l = line + "\n";
  (void)!write(fd, l.data(), l.size());
  close(fd);
}

}  // namespace

IrcWorld::IrcWorld(const std::string& password, bool tls, Server server)
    : password_(password), kind_(server) {
  // mkdtemp replaces the XXXXXX in place, hence the writable string. If it fails, folder_ stays
  // empty and Ready() false, and the destructor has nothing to remove.
  std::string t = (std::filesystem::temp_directory_path() / "irc-world-XXXXXX").string();
  if (mkdtemp(t.data()) == nullptr) return;
  folder_ = t;
  if (kind_ == Server::kInspircd) {
    // The port is chosen before the configuration is written, because the file has to name it.
    port_ = FreePort();
    WriteInspircdConf();
    ready_ = StartServer();
    return;
  }
  // ngircd drops root rights after reading its configuration: let it in.
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all |
                                            std::filesystem::perms::others_exec |
                                            std::filesystem::perms::group_exec);
  port_ = FreePort();
  std::ofstream conf(folder_ + "/ngircd.conf");
  conf << "[Global]\nName = irc.velnor.test\nInfo = test server\nListen = 127.0.0.1\nPorts = "
       << port_ << "\nPassword = " << password_
       << "\nMotdPhrase = test\n[Limits]\nMaxNickLength = 30\n"
          "[Options]\nPAM = no\nIdent = no\nDNS = no\n";
  if (tls) {
    if (!MakeLocalhostCertificate(folder_)) return;
    // tlsPort_ is set only here; its 0 otherwise tells StartServer that there is no TLS port to
    // wait for.
    tlsPort_ = FreePort();
    conf << "[SSL]\nCertFile = " << folder_ << "/cert.pem\nKeyFile = " << folder_
         << "/key.pem\nPorts = " << tlsPort_ << "\n";
  }
  // Closing flushes the buffered text, so that ngircd finds the whole configuration when it
  // starts.
  conf.close();
  ready_ = StartServer();
}

// Clients and server end before the folder goes, since they keep their logs and FIFOs in it. The
// error_code form of remove_all reports a failure there instead of throwing out of a destructor.
IrcWorld::~IrcWorld() {
  clients_.clear();  // each ended as it goes
  StopServer();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

void IrcWorld::WriteInspircdConf() {
  // Run as root, InspIRCd wants to be told so, and then becomes the user
  // "irc", who must write its log in the world's folder.
  if (geteuid() == 0) {
    // mkdtemp creates the folder with rights for its owner alone, so without the new owner the
    // user "irc" could not enter it. Where no such user exists the folder is left as it is.
    if (const passwd* irc = getpwnam("irc"))
      (void)!chown(folder_.c_str(), irc->pw_uid, irc->pw_gid);
  }
  std::ofstream(folder_ + "/motd.txt") << "test\n";
  std::ofstream conf(folder_ + "/inspircd.conf");
  conf << "<server name=\"irc.velnor.test\" description=\"test server\" network=\"VelnorTest\">\n"
          "<admin name=\"test\" nick=\"test\" email=\"test@velnor.test\">\n"
          "<bind address=\"127.0.0.1\" port=\""
       << port_ << "\" type=\"clients\">\n"
       << "<connect name=\"main\" allow=\"127.0.0.1\" password=\"" << password_
       << "\" hash=\"plaintext\" maxchans=\"20\" timeout=\"20\" pingfreq=\"120\" "
          "hardsendq=\"1M\" softsendq=\"8192\" recvq=\"8K\" threshold=\"10\" "
          "commandrate=\"1000\" fakelag=\"no\" localmax=\"200\" globalmax=\"200\" "
          "resolvehostnames=\"no\" useident=\"no\" limit=\"500\" modes=\"\">\n"
       << (geteuid() == 0 ? "<security runasuser=\"irc\" runasgroup=\"irc\">\n" : "")
       << "<options prefixquit=\"Quit: \" syntaxhints=\"no\" defaultmodes=\"not\">\n"
          "<limits maxnick=\"30\" maxchan=\"64\" maxhost=\"64\" maxident=\"10\">\n"
          "<pid file=\""
       << folder_ << "/inspircd.pid\">\n<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" "
       << "level=\"default\" target=\"" << folder_ << "/inspircd-events.log\">\n"
       << "<files motd=\"" << folder_ << "/motd.txt\">\n<dns timeout=\"1\">\n";
  for (const char* module : {"cap", "ircv3", "ircv3_servertime", "ircv3_accounttag", "ircv3_msgid",
                             "ircv3_ctctags", "messageflood", "services_account", "sasl"})
    conf << "<module name=\"" << module << "\">\n";
  conf << "<sasl target=\"services.velnor.test\">\n";
}

// Also serves a restart after StopServer: ports and configuration file are kept and the logs are
// appended to. Returns false if the port does not accept within 10 seconds.
bool IrcWorld::StartServer() {
  if (kind_ == Server::kInspircd) {
    // --nofork keeps InspIRCd in the process that server_ started, so that ending this child ends
    // the server; -n does the same for ngircd below.
    std::vector<std::string> argv{"inspircd", "--config", folder_ + "/inspircd.conf", "--nofork",
                                  "--nopid"};
    if (geteuid() == 0) argv.push_back("--runasroot");
    server_.Start(argv, Quietly(folder_ + "/inspircd.log"));
    return WaitUntil([&] { return Accepts(port_); }, 10000);
  }
  server_.Start({"ngircd", "-n", "-f", folder_ + "/ngircd.conf"}, Quietly(folder_ + "/ngircd.log"));
  return WaitUntil([&] { return Accepts(port_) && (tlsPort_ == 0 || Accepts(tlsPort_)); }, 10000);
}

void IrcWorld::StopServer() { server_.End(); }

std::string IrcWorld::ClientDir(const std::string& nick) const {
  return folder_ + "/ii-" + nick + "/127.0.0.1";
}

// Starts ii, waits until it is registered, sends the join and waits to see it in the channel's
// file. The password travels in the environment variable that -k names. A client that fails to get
// in still stays in clients_ until the world ends.
bool IrcWorld::Join(const std::string& nick) {
  const std::string root = folder_ + "/ii-" + nick;
  clients_.push_back(std::make_unique<velnor_test::ChildProcess>(
      std::vector<std::string>{"ii", "-s", "127.0.0.1", "-p", std::to_string(port_), "-n", nick,
                               "-i", root, "-k", "IIPASS"},
      Quietly(folder_ + "/ii-" + nick + ".log", {{"IIPASS", password_}})));
  const std::string dir = ClientDir(nick);
  if (!WaitUntil(
          [&] {
            // The end of the MOTD shows that registration is over and a join will be accepted; the
            // two texts cover the servers' different wording. A file ii has not created yet reads
            // as empty, so the poll goes on.
            const std::string out = ReadAll(dir + "/out");
            return out.find("End of MOTD") != std::string::npos ||
                   out.find("End of message of the day") != std::string::npos;
          },
          10000))
    return false;
  WriteFifo(dir + "/in", std::string("/j ") + kChannel);
  // The bracket ends the nick, so waiting for "alice(" is not satisfied by alice2 joining.
  return WaitForChannel(nick, nick + "(", 10000);  // "nick(~nick@...) has joined"
}

// Needs an earlier successful Join, because the FIFO lies in the directory ii makes for the
// channel.
void IrcWorld::Say(const std::string& nick, const std::string& text) {
  WriteFifo(ClientDir(nick) + "/" + kChannel + "/in", text);
}

void IrcWorld::Command(const std::string& nick, const std::string& line) {
  // ii sends a line of its own input that starts with an unknown "/command" as it is.
  WriteFifo(ClientDir(nick) + "/in", "/" + line);
}

std::string IrcWorld::Channel(const std::string& nick) const {
  return ReadAll(ClientDir(nick) + "/" + kChannel + "/out");
}

// Searches the whole file from its beginning, so text that arrived before the call satisfies it at
// once. To wait for a repeated line, pass a part that tells it from the earlier one.
bool IrcWorld::WaitForChannel(const std::string& nick, const std::string& part, int limitMs) const {
  return WaitUntil([&] { return Channel(nick).find(part) != std::string::npos; }, limitMs);
}

}  // namespace enginetest
