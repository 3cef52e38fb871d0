#!/usr/bin/python3
"""A loopback chat server speaking Twitch's documented IRC dialect, for tests.

Raw IRC over TCP and IRC over WebSocket on the same port (the first bytes
tell which). It takes `CAP REQ :twitch.tv/tags twitch.tv/commands`, checks
`PASS oauth:...` against --token, answers JOIN with USERSTATE and ROOMSTATE,
relays PRIVMSG with tags, and holds an account to Twitch's limits: more than
--limit messages (100 with --bot-moderator) in any 30 s ends the connection,
a message identical to the account's previous one within 30 s is dropped
with a `msg_duplicate` NOTICE.

Commands on standard input, one a line:
  say LOGIN DISPLAY USERID BADGES TEXT   a viewer's message to every joined
                                         client ("-" for no badges)
  raw LINE                               LINE to every registered client
  reconnect                              RECONNECT to every client; the old
                                         connections end --reconnect-grace s later
  freeze                                 no byte read from or written to the
                                         clients any more (a dead link), until
  thaw
  quit
Standard output: "ready PORT" once listening, then nothing; with --tls-cert
and --tls-key, "ready PORT TLSPORT": TLSPORT speaks the same IRC inside TLS,
as Twitch does on 6697 (the log's "tls" event names the version).
The log file (--log) has one line per event, "MS CONN EVENT TEXT", MS the
milliseconds since the start: "in" (a line a client sent), "out" (a line
to a client), "open", "closed", "dropped" (a message held back), "flood"
(the connection ended for the limit).
"""

import argparse
import base64
import hashlib
import select
import socket
import ssl
import struct
import sys
import threading
import time

WINDOW_S = 30.0
HOST = "tmi.twitch.tv"


def escape_tag(value):
    return (value.replace("\\", "\\\\").replace(";", "\\:").replace(" ", "\\s")
            .replace("\r", "\\r").replace("\n", "\\n"))


class World:
    def __init__(self, args):
        self.args = args
        self.lock = threading.RLock()
        self.clients = []
        self.next_id = 1
        self.start = time.monotonic()
        self.log_file = open(args.log, "a", encoding="utf-8", buffering=1)
        self.frozen = threading.Event()
        self.thawed = threading.Event()
        self.thawed.set()

    def log(self, conn, event, text=""):
        ms = int((time.monotonic() - self.start) * 1000)
        with self.lock:
            self.log_file.write("%d %d %s %s\n" % (ms, conn, event, text))

    def joined(self):
        with self.lock:
            return [c for c in self.clients if c.channel and not c.closed]

    def broadcast(self, line, only_joined=True):
        for c in (self.joined() if only_joined else list(self.clients)):
            if c.registered:
                c.send(line)


class Client:
    def __init__(self, world, sock, tls=None):
        self.world = world
        self.sock = sock
        self.tls = tls  # the server's TLS context, for a TLS connection
        self.args = world.args
        with world.lock:
            self.id = world.next_id
            world.next_id += 1
            world.clients.append(self)
        self.ws = False
        self.caps = set()
        self.nick = None
        self.password = None
        self.registered = False
        self.channel = None
        self.closed = False
        self.sent = []  # times of this account's PRIVMSGs
        self.previous = None  # (time, text) of the last one relayed
        self.write_lock = threading.Lock()

    # ---- the wire ----
    def send(self, line):
        if self.closed:
            return
        self.world.thawed.wait()
        self.world.log(self.id, "out", line)
        data = (line + "\r\n").encode("utf-8")
        if self.ws:
            data = self.frame(data)
        try:
            with self.write_lock:
                self.sock.sendall(data)
        except OSError:
            self.close("write failed")

    @staticmethod
    def frame(payload, opcode=1):
        n = len(payload)
        if n < 126:
            head = struct.pack("!BB", 0x80 | opcode, n)
        elif n < 65536:
            head = struct.pack("!BBH", 0x80 | opcode, 126, n)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 127, n)
        return head + payload

    def close(self, why):
        with self.world.lock:
            if self.closed:
                return
            self.closed = True
        self.world.log(self.id, "closed", why)
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def recv(self, n):
        data = self.sock.recv(n)
        self.world.thawed.wait()
        return data

    def run(self):
        self.world.log(self.id, "open")
        try:
            if self.tls and not self.start_tls():
                return
            first = self.sock.recv(4, socket.MSG_PEEK)
            if first == b"GET ":
                self.serve_websocket()
            else:
                self.serve_tcp()
        except OSError:
            pass
        self.close("the client left")

    def start_tls(self):
        """The handshake (here, not in the accepting thread: a client that
        refuses the certificate holds up no one else); then one thread of its
        own does every TLS read and write (an SSL object is not safe for a
        reader and a writer thread at once) and hands the plain bytes to this
        client through a socket pair."""
        self.sock.settimeout(10)
        try:
            secure = self.tls.wrap_socket(self.sock, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.world.log(self.id, "tls-refused", str(e))
            self.sock.close()
            self.closed = True
            return False
        self.world.log(self.id, "tls", secure.version() or "")
        plain, inner = socket.socketpair()
        threading.Thread(target=relay_tls, args=(secure, inner), daemon=True).start()
        self.sock = plain
        return True

    def serve_tcp(self):
        buf = b""
        while not self.closed:
            data = self.recv(4096)
            if not data:
                return
            buf += data
            while b"\n" in buf:
                raw, buf = buf.split(b"\n", 1)
                self.line(raw.rstrip(b"\r").decode("utf-8", "replace"))

    def serve_websocket(self):
        request = b""
        while b"\r\n\r\n" not in request:
            data = self.sock.recv(4096)
            if not data:
                return
            request += data
        key = ""
        protocol = b""
        for header in request.decode("latin-1").split("\r\n"):
            name, _, value = header.partition(":")
            if name.strip().lower() == "sec-websocket-key":
                key = value.strip()
            elif name.strip().lower() == "sec-websocket-protocol" and "irc" in value:
                protocol = b"Sec-WebSocket-Protocol: irc\r\n"
        accept = base64.b64encode(
            hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        self.sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\n" + protocol + b"Sec-WebSocket-Accept: " +
                          accept + b"\r\n\r\n")
        self.ws = True
        buf = request.split(b"\r\n\r\n", 1)[1]
        while not self.closed:
            while True:
                message, buf = self.take_frame(buf)
                if message is None:
                    break
                opcode, payload = message
                if opcode == 8:
                    return
                if opcode == 9:
                    with self.write_lock:
                        self.sock.sendall(self.frame(payload, 10))
                    continue
                for raw in payload.decode("utf-8", "replace").split("\n"):
                    if raw.strip("\r"):
                        self.line(raw.rstrip("\r"))
            data = self.recv(4096)
            if not data:
                return
            buf += data

    @staticmethod
    def take_frame(buf):
        if len(buf) < 2:
            return None, buf
        opcode = buf[0] & 0x0F
        masked = buf[1] & 0x80
        n = buf[1] & 0x7F
        at = 2
        if n == 126:
            if len(buf) < 4:
                return None, buf
            n = struct.unpack("!H", buf[2:4])[0]
            at = 4
        elif n == 127:
            if len(buf) < 10:
                return None, buf
            n = struct.unpack("!Q", buf[2:10])[0]
            at = 10
        mask = b""
        if masked:
            mask = buf[at:at + 4]
            at += 4
        if len(buf) < at + n:
            return None, buf
        payload = bytearray(buf[at:at + n])
        if masked:
            for i in range(n):
                payload[i] ^= mask[i % 4]
        return (opcode, bytes(payload)), buf[at + n:]

    # ---- the dialect ----
    def server(self, text):
        self.send(":%s %s" % (HOST, text))

    def line(self, line):
        self.world.log(self.id, "in", line)
        words = line.split(" ")
        command = words[0].upper()
        rest = line[len(words[0]) + 1:]
        if command == "CAP":
            if len(words) >= 2 and words[1].upper() == "LS":
                self.server("CAP * LS :twitch.tv/tags twitch.tv/commands twitch.tv/membership")
            elif len(words) >= 3 and words[1].upper() == "REQ":
                wanted = rest.split(" ", 1)[1].lstrip(":").split()
                self.caps.update(wanted)
                self.server("CAP * ACK :" + " ".join(wanted))
        elif command == "PASS":
            self.password = rest.lstrip(":")
        elif command == "NICK":
            self.nick = rest.lstrip(":").strip()
            self.register()
        elif command == "USER":
            pass
        elif command == "PING":
            self.server("PONG %s :%s" % (HOST, rest.lstrip(":")))
        elif command == "JOIN" and self.registered:
            self.channel = rest.split(",")[0].strip().lower()
            me = "%s!%s@%s.tmi.twitch.tv" % (self.nick, self.nick, self.nick)
            self.send(":%s JOIN %s" % (me, self.channel))
            self.send(":%s.tmi.twitch.tv 353 %s = %s :%s" %
                      (self.nick, self.nick, self.channel, self.nick))
            self.send(":%s.tmi.twitch.tv 366 %s %s :End of /NAMES list" %
                      (self.nick, self.nick, self.channel))
            self.userstate()
            self.send(self.tags({"emote-only": "0", "followers-only": "-1", "r9k": "0",
                                 "room-id": "1000", "slow": "0", "subs-only": "0"}) +
                      ":%s ROOMSTATE %s" % (HOST, self.channel))
        elif command == "PRIVMSG" and self.registered:
            target, _, text = rest.partition(" ")
            self.privmsg(target, text[1:] if text.startswith(":") else text)
        elif command == "QUIT":
            self.close("quit")

    def tags(self, tags):
        if "twitch.tv/tags" not in self.caps:
            return ""
        return "@" + ";".join("%s=%s" % (k, escape_tag(v)) for k, v in tags.items()) + " "

    def bot_badges(self):
        return "moderator/1" if self.args.bot_moderator else ""

    def userstate(self):
        if "twitch.tv/commands" not in self.caps or not self.channel:
            return
        self.send(self.tags({"badge-info": "", "badges": self.bot_badges(), "color": "",
                             "display-name": self.nick, "emote-sets": "0",
                             "mod": "1" if self.args.bot_moderator else "0",
                             "subscriber": "0", "user-type": "mod" if self.args.bot_moderator
                             else ""}) + ":%s USERSTATE %s" % (HOST, self.channel))

    def register(self):
        if self.registered or self.nick is None:
            return
        if self.password != "oauth:" + self.args.token and self.password != self.args.token:
            self.server("NOTICE * :Login authentication failed")
            self.close("login refused")
            return
        self.registered = True
        for number, text in (("001", "Welcome, GLHF!"), ("002", "Your host is " + HOST),
                             ("003", "This server is rather new"), ("004", "-"),
                             ("375", "-"), ("372", "You are in a maze of twisty passages."),
                             ("376", ">")):
            self.server("%s %s :%s" % (number, self.nick, text))

    def privmsg(self, target, text):
        now = time.monotonic()
        limit = 100 if self.args.bot_moderator else self.args.limit
        self.sent = [t for t in self.sent if now - t < WINDOW_S]
        self.sent.append(now)
        if len(self.sent) > limit:
            # An account over its limit is thrown off (and on the real
            # service locked out for a while).
            self.world.log(self.id, "flood", "%d messages in 30 s" % len(self.sent))
            self.close("flood")
            return
        if self.previous and self.previous[1] == text and now - self.previous[0] < WINDOW_S:
            self.world.log(self.id, "dropped", text)
            self.send(self.tags({"msg-id": "msg_duplicate"}) +
                      ":%s NOTICE %s :Your message was not sent because it is identical to "
                      "the previous one you sent, less than 30 seconds ago." % (HOST, target))
            return
        self.previous = (now, text)
        self.world.log(self.id, "relayed", text)
        self.userstate()
        tags = {"badge-info": "", "badges": self.bot_badges(), "color": "",
                "display-name": self.nick, "mod": "1" if self.args.bot_moderator else "0",
                "room-id": "1000", "user-id": "999", "tmi-sent-ts": str(int(time.time() * 1000))}
        for c in self.world.joined():
            if c is not self and c.channel == target.lower():
                c.send(c.tags(tags) + ":%s!%s@%s.tmi.twitch.tv PRIVMSG %s :%s" %
                       (self.nick, self.nick, self.nick, target, text))


def relay_tls(secure, inner):
    """Bytes between the TLS connection and the client's end of the pair,
    until either side ends."""
    secure.setblocking(False)

    def send_secure(data):
        while data:
            try:
                data = data[secure.send(data):]
            except (ssl.SSLWantWriteError, ssl.SSLWantReadError):
                select.select([secure], [secure], [], 1)

    try:
        while True:
            # Bytes already decrypted wait in the TLS object, not the socket.
            ready, _, _ = select.select([secure, inner], [], [], 0 if secure.pending() else 1)
            if secure in ready or secure.pending():
                try:
                    data = secure.recv(65536)
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    data = None
                if data == b"":
                    break
                if data:
                    inner.sendall(data)
            if inner in ready:
                data = inner.recv(65536)
                if not data:
                    break
                send_secure(data)
    except OSError:
        pass
    for s in (inner, secure):
        try:
            s.close()
        except OSError:
            pass


def viewer_line(client, login, display, user_id, badges, text):
    badges = "" if badges == "-" else badges
    names = [b.split("/")[0] for b in badges.split(",") if b]
    tags = {"badge-info": "", "badges": badges, "color": "#1E90FF", "display-name": display,
            "emotes": "", "first-msg": "0", "id": "%s-%d" % (user_id, time.monotonic_ns()),
            "mod": "1" if "moderator" in names else "0", "room-id": "1000",
            "subscriber": "1" if ("subscriber" in names or "founder" in names) else "0",
            "tmi-sent-ts": str(int(time.time() * 1000)), "turbo": "0", "user-id": user_id,
            "user-type": "mod" if "moderator" in names else ""}
    return client.tags(tags) + ":%s!%s@%s.tmi.twitch.tv PRIVMSG %s :%s" % (
        login, login, login, client.channel, text)


def control(world):
    for raw in sys.stdin:
        line = raw.rstrip("\n")
        word, _, rest = line.partition(" ")
        if word == "say":
            parts = rest.split(" ", 4)
            if len(parts) == 5:
                for c in world.joined():
                    c.send(viewer_line(c, *parts))
        elif word == "raw":
            world.broadcast(rest, only_joined=False)
        elif word == "reconnect":
            old = [c for c in world.clients if c.registered and not c.closed]
            for c in old:
                c.server("RECONNECT")
            def end_old():
                time.sleep(world.args.reconnect_grace)
                for c in old:
                    c.close("reconnect")
            threading.Thread(target=end_old, daemon=True).start()
        elif word == "freeze":
            world.thawed.clear()
            world.log(0, "frozen")
        elif word == "thaw":
            world.thawed.set()
        elif word == "quit":
            break


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--token", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--limit", type=int, default=20)
    p.add_argument("--bot-moderator", action="store_true")
    p.add_argument("--reconnect-grace", type=float, default=5.0)
    p.add_argument("--tls-cert", help="PEM certificate of a TLS listener")
    p.add_argument("--tls-key", help="PEM key of the TLS listener")
    args = p.parse_args()
    world = World(args)

    def listen(tls):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)

        def accept():
            while True:
                sock, _ = listener.accept()
                threading.Thread(target=Client(world, sock, tls).run, daemon=True).start()

        threading.Thread(target=accept, daemon=True).start()
        return listener.getsockname()[1]

    ports = [listen(None)]
    if args.tls_cert or args.tls_key:
        if not (args.tls_cert and args.tls_key):
            p.error("--tls-cert and --tls-key go together")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        ports.append(listen(context))
    print("ready " + " ".join(str(port) for port in ports), flush=True)
    control(world)


if __name__ == "__main__":
    main()
