#!/usr/bin/python3
"""A loopback stand-in for a Bilibili live room, speaking the protocol as its
public descriptions give it, for tests. The live service is never reached.

HTTP (its own port, the `api` base):
  GET  /room/v1/Room/room_init?id=N        the real id and owner of a room,
                                           by its short or real number;
                                           code 60004 for no such room
  GET  /x/web-interface/nav                the signing keys (wbi_img); with
                                           the login cookie, the account too
  GET  /xlive/web-room/v1/index/getDanmuInfo?id=REAL&...&wts=..&w_rid=..
                                           a token and the host list; the
                                           request must be signed (else code
                                           -352) and a cookie, when sent, must
                                           be the fixture's (else -101)
  POST /msg/send                           a danmaku from the cookie's owner
                                           (csrf = bili_jct); too long: -500,
                                           too fast: 10030
WebSocket /sub (another port, the hosts of the host list): packets with a
16-byte big-endian header (length u32, header length u16 = 16, version u16,
operation u32, sequence u32). The first must be operation 7 (authenticate):
room id, a token the HTTP side gave out, protover 3, platform web, type 2;
uid and buvid as the cookie says when the token was given to the cookie.
Answered by operation 8 ({"code":0}, or a refusal code); operation 2
(heartbeat) by operation 3 with the popularity (u32).

Commands on standard input, one a line:
  danmu V JSON     a JSON array of messages to every authenticated client, as
                   packets of one WebSocket frame: V 0 each in its own JSON
                   packet, V 2 (zlib) or 3 (brotli) all in one compressed body;
                   V 23: two compressed bodies, zlib then brotli, in one frame.
                   A message is {"uid","name","admin","guard","medal":[level,
                   name],"text"} (a DANMU_MSG), {"cmd":"SUPER_CHAT_MESSAGE",
                   "uid","name","price","text"}, or {"raw": <any JSON>}
  rawhex HEX       these bytes as one frame to every authenticated client
  mask             LOG_IN_NOTICE to anonymous clients; from now on they get
                   names masked (first character and ***) and uid 0
  refuse CODE      operation 8 answers with this code from now on (0: accept)
  popularity N     what heartbeat answers carry
  silent on|off    heartbeats are not answered and nothing is sent
  drop             every WebSocket connection is closed at once (no close frame)
  quit
Standard output: "ready HTTP_PORT WS_PORT" once listening.
The log (--log) has one line per event, "MS CONN EVENT TEXT", MS the
milliseconds since the start: http (method, path and the code answered),
open, auth (the body), refused, heartbeat, out (a frame sent, its length),
sent (a danmaku posted), closed.
"""

import argparse
import asyncio
import hashlib
import http.server
import json
import random
import struct
import sys
import threading
import time
import urllib.parse
import zlib

import brotli
import websockets

OP_HEARTBEAT, OP_HEARTBEAT_REPLY, OP_MESSAGE, OP_AUTH, OP_AUTH_REPLY = 2, 3, 5, 7, 8

# The signing keys of the day (any 32 hex digits do) and the published
# permutation that mixes them into the salt of w_rid.
IMG_KEY = "7cd084941338484aae1ad9425b84077c"
SUB_KEY = "4932caff0ff746eab6f01bf08b70ac45"
MIXIN = [46, 47, 18, 2, 53, 8, 23, 32, 15, 50, 10, 31, 58, 3, 45, 35, 27, 43, 5, 49, 33, 9, 42,
         19, 29, 28, 14, 39, 12, 38, 41, 13, 37, 48, 7, 16, 24, 55, 40, 61, 26, 17, 0, 1, 60, 51,
         30, 4, 22, 25, 54, 21, 56, 59, 6, 63, 57, 62, 11, 36, 20, 34, 44, 52]


def mixin_key():
    both = IMG_KEY + SUB_KEY
    return "".join(both[i] for i in MIXIN)[:32]


def signed(query):
    """Whether a query (a list of name/value pairs) carries a right w_rid."""
    params = dict(query)
    w_rid = params.pop("w_rid", None)
    if w_rid is None or "wts" not in params:
        return False
    clean = {k: "".join(c for c in v if c not in "!'()*") for k, v in params.items()}
    text = urllib.parse.urlencode(sorted(clean.items()), quote_via=urllib.parse.quote, safe="")
    return hashlib.md5((text + mixin_key()).encode()).hexdigest() == w_rid


def packet(op, body, version=0):
    if isinstance(body, str):
        body = body.encode()
    return struct.pack(">IHHII", 16 + len(body), 16, version, op, 1) + body


def parse_cookie(text):
    out = {}
    for part in (text or "").split(";"):
        if "=" in part:
            k, v = part.split("=", 1)
            out[k.strip()] = v.strip()
    return out


class Room:
    def __init__(self, args):
        self.args = args
        self.start = time.monotonic()
        self.lock = threading.Lock()
        self.log_file = open(args.log, "a", encoding="utf-8", buffering=1) if args.log else None
        self.short_id, self.real_id, self.owner = (int(x) for x in args.room.split(":"))
        self.cookie = parse_cookie(args.cookie) if args.cookie else None
        self.tokens = {}  # token -> whether it was given to the fixture's cookie
        self.next_conn = 1
        self.clients = set()
        self.refuse = 0
        self.popularity = 1234
        self.silent = False
        self.masked = False
        self.last_send = 0.0
        self.ws_port = 0
        self.dead_port = 0

    def log(self, conn, event, text=""):
        ms = int((time.monotonic() - self.start) * 1000)
        if self.log_file:
            with self.lock:
                self.log_file.write("%d %d %s %s\n" % (ms, conn, event, text))

    def room_of(self, text):
        try:
            n = int(text)
        except (TypeError, ValueError):
            return None
        return self.real_id if n in (self.short_id, self.real_id) else None

    # ---- HTTP ------------------------------------------------------------

    def answer_http(self, method, path, query, headers, body):
        cookie = parse_cookie(headers.get("Cookie"))
        logged_in = self.cookie is not None and cookie.get("SESSDATA") == self.cookie.get("SESSDATA")
        params = dict(query)
        if method == "GET" and path == "/room/v1/Room/room_init":
            real = self.room_of(params.get("id"))
            if real is None:
                return {"code": 60004, "msg": "直播间不存在", "message": "直播间不存在", "data": []}
            return {"code": 0, "msg": "ok", "message": "ok",
                    "data": {"room_id": real, "short_id": self.short_id, "uid": self.owner,
                             "need_p2p": 0, "is_hidden": False, "is_locked": False,
                             "is_portrait": False, "live_status": 1, "hidden_till": 0,
                             "lock_till": 0, "encrypted": False, "pwd_verified": False,
                             "live_time": 1735862400, "room_shield": 0, "is_sp": 0,
                             "special_type": 0}}
        if method == "GET" and path == "/x/web-interface/nav":
            img = {"img_url": "https://i0.hdslb.com/bfs/wbi/%s.png" % IMG_KEY,
                   "sub_url": "https://i0.hdslb.com/bfs/wbi/%s.png" % SUB_KEY}
            if logged_in:
                return {"code": 0, "message": "0", "ttl": 1,
                        "data": {"isLogin": True, "mid": int(self.cookie["DedeUserID"]),
                                 "uname": "点歌姬", "wbi_img": img}}
            return {"code": -101, "message": "账号未登录", "ttl": 1,
                    "data": {"isLogin": False, "wbi_img": img}}
        if method == "GET" and path == "/xlive/web-room/v1/index/getDanmuInfo":
            if not signed(query):
                return {"code": -352, "message": "-352", "ttl": 1,
                        "data": {"v_voucher": "voucher_fixture"}}
            if "SESSDATA" in cookie and not logged_in:
                return {"code": -101, "message": "账号未登录", "ttl": 1}
            if params.get("id") != str(self.real_id):
                return {"code": 1002, "message": "房间号不存在", "ttl": 1}
            token = "tok%08x" % random.getrandbits(32)
            self.tokens[token] = logged_in
            hosts = []
            if self.dead_port:
                hosts.append({"host": "127.0.0.1", "port": 2243, "wss_port": self.dead_port,
                              "ws_port": self.dead_port})
            hosts.append({"host": "127.0.0.1", "port": 2243, "wss_port": self.ws_port,
                          "ws_port": self.ws_port})
            return {"code": 0, "message": "0", "ttl": 1,
                    "data": {"group": "live", "business_id": 0, "refresh_row_factor": 0.125,
                             "refresh_rate": 100, "max_delay": 5000, "token": token,
                             "host_list": hosts}}
        if method == "POST" and path == "/msg/send":
            form = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace")))
            if not logged_in:
                return {"code": -101, "message": "账号未登录", "msg": "账号未登录"}
            if form.get("csrf") != self.cookie.get("bili_jct") or \
               form.get("roomid") != str(self.real_id):
                return {"code": -400, "message": "请求错误", "msg": "请求错误"}
            msg = form.get("msg", "")
            if len(msg) > self.args.length:
                return {"code": -500, "message": "超出限制长度", "msg": "超出限制长度"}
            now = time.monotonic()
            if now - self.last_send < self.args.send_gap:
                return {"code": 10030, "message": "您发送弹幕的频率过快", "msg": "您发送弹幕的频率过快"}
            self.last_send = now
            self.log(0, "sent", msg)
            return {"code": 0, "data": {"mode_info": {"mode": 0}}, "message": "", "msg": ""}
        return None

    # ---- WebSocket -------------------------------------------------------

    def danmu_body(self, m, anonymous):
        if "raw" in m:
            return json.dumps(m["raw"], ensure_ascii=False)
        uid, name = m.get("uid", 0), m.get("name", "")
        if anonymous and self.masked:
            uid, name = 0, (name[:1] + "***") if name else name
        if m.get("cmd") == "SUPER_CHAT_MESSAGE":
            return json.dumps({"cmd": "SUPER_CHAT_MESSAGE", "roomid": self.real_id,
                               "data": {"id": random.randint(1, 10**7), "uid": uid,
                                        "price": m.get("price", 30), "message": m["text"],
                                        "time": 60, "user_info": {"uname": name,
                                                                  "guard_level": m.get("guard", 0)},
                                        "medal_info": None}}, ensure_ascii=False)
        medal = m.get("medal")
        medal_list = [medal[0], medal[1], "主播", self.real_id, 6067854, "", 0, 6067854,
                      6067854, 6067854, 0, 0, self.owner] if medal else []
        info = [[0, 1, 25, 16777215, int(time.time() * 1000), 1735862400, 0, "c0ffee", 0, 0, 0,
                 "", 0, "{}", "{}", {"mode": 0, "extra": "{}"}, {"activity_identity": ""}],
                m["text"],
                [uid, name, m.get("admin", 0), 0, 0, 10000, 1, ""],
                medal_list,
                [0, 0, 9868950, ">50000", 0],
                ["", ""], 0, m.get("guard", 0), None,
                {"ts": int(time.time()), "ct": "C0FFEE"}, 0, 0, None, None, 0, 105]
        return json.dumps({"cmd": "DANMU_MSG", "info": info, "dm_v2": ""}, ensure_ascii=False)

    def frame(self, version, messages, anonymous):
        packets = [packet(OP_MESSAGE, self.danmu_body(m, anonymous)) for m in messages]
        if version == 0:
            return b"".join(packets)
        inner = b"".join(packets)
        if version == 2:
            return packet(OP_MESSAGE, zlib.compress(inner), 2)
        if version == 3:
            return packet(OP_MESSAGE, brotli.compress(inner), 3)
        half = len(packets) // 2 or 1
        return (packet(OP_MESSAGE, zlib.compress(b"".join(packets[:half])), 2) +
                packet(OP_MESSAGE, brotli.compress(b"".join(packets[half:])), 3))

    async def serve(self, ws):
        conn = self.next_conn
        self.next_conn += 1
        self.log(conn, "open", ws.path)
        client = {"ws": ws, "conn": conn, "anonymous": True, "auth": False}
        try:
            if ws.path.split("?")[0] != "/sub":
                self.log(conn, "refused", "path " + ws.path)
                return
            first = await asyncio.wait_for(ws.recv(), 10)
            auth = self.check_auth(conn, first)
            if auth is None:
                await ws.send(packet(OP_AUTH_REPLY, json.dumps({"code": -101}), 1))
                await asyncio.sleep(0.2)
                return
            if self.refuse:
                self.log(conn, "refused", "code %d" % self.refuse)
                await ws.send(packet(OP_AUTH_REPLY, json.dumps({"code": self.refuse}), 1))
                await asyncio.sleep(0.2)
                return
            client["anonymous"] = auth.get("uid", 0) == 0
            await ws.send(packet(OP_AUTH_REPLY, '{"code":0}', 1))
            client["auth"] = True
            self.clients.add(id(client))
            self.by_id[id(client)] = client
            async for data in ws:
                if not isinstance(data, bytes) or len(data) < 16:
                    self.log(conn, "bad", "frame")
                    continue
                length, header, _, op, _ = struct.unpack(">IHHII", data[:16])
                if op == OP_HEARTBEAT:
                    self.log(conn, "heartbeat", "")
                    if not self.silent:
                        await ws.send(packet(OP_HEARTBEAT_REPLY,
                                             struct.pack(">I", self.popularity), 1))
        except (asyncio.TimeoutError, websockets.ConnectionClosed):
            pass
        finally:
            self.clients.discard(id(client))
            self.by_id.pop(id(client), None)
            self.log(conn, "closed", "")

    def check_auth(self, conn, data):
        if not isinstance(data, bytes) or len(data) < 16:
            self.log(conn, "refused", "not a packet")
            return None
        length, header, version, op, seq = struct.unpack(">IHHII", data[:16])
        if length != len(data) or header != 16 or op != OP_AUTH:
            self.log(conn, "refused", "header %d %d %d %d" % (length, header, version, op))
            return None
        try:
            body = json.loads(data[16:].decode("utf-8"))
        except ValueError:
            self.log(conn, "refused", "body")
            return None
        self.log(conn, "auth", json.dumps(body, ensure_ascii=False, sort_keys=True))
        given_to_cookie = self.tokens.get(body.get("key"))
        problems = []
        if body.get("roomid") != self.real_id:
            problems.append("roomid")
        if given_to_cookie is None:
            problems.append("key")
        if body.get("protover") != 3:
            problems.append("protover")
        if body.get("platform") != "web" or body.get("type") != 2:
            problems.append("platform")
        if given_to_cookie:
            if body.get("uid") != int(self.cookie["DedeUserID"]) or \
               body.get("buvid") != self.cookie.get("buvid3"):
                problems.append("uid/buvid")
        elif body.get("uid", 0) != 0:
            problems.append("uid without cookie")
        if problems:
            self.log(conn, "refused", " ".join(problems))
            return None
        return body

    async def broadcast(self, make):
        for client in list(self.by_id.values()):
            try:
                data = make(client)
                if data is None:
                    continue
                await client["ws"].send(data)
                self.log(client["conn"], "out", str(len(data)))
            except websockets.ConnectionClosed:
                pass

    async def command(self, line):
        word, _, rest = line.strip().partition(" ")
        if word == "danmu":
            version, _, text = rest.partition(" ")
            messages = json.loads(text)
            if not self.silent:
                await self.broadcast(
                    lambda c: self.frame(int(version), messages, c["anonymous"]))
        elif word == "rawhex":
            data = bytes.fromhex(rest)
            await self.broadcast(lambda c: data)
        elif word == "mask":
            self.masked = True
            notice = packet(OP_MESSAGE, json.dumps(
                {"cmd": "LOG_IN_NOTICE", "data": {
                    "notice_msg": "为保护用户隐私，未登录无法查看他人昵称",
                    "image_url": "https://i0.hdslb.com/bfs/live/fixture.png",
                    "image_width": 36, "image_height": 36}}, ensure_ascii=False))
            await self.broadcast(lambda c: notice if c["anonymous"] else None)
        elif word == "refuse":
            self.refuse = int(rest)
        elif word == "popularity":
            self.popularity = int(rest)
        elif word == "silent":
            self.silent = rest.strip() == "on"
        elif word == "drop":
            for client in list(self.by_id.values()):
                client["ws"].transport.abort()
        elif word == "quit":
            return False
        return True


class Http(http.server.BaseHTTPRequestHandler):
    room = None
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self, method):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(length, 65536)) if length else b""
        answer = self.room.answer_http(method, url.path, query, self.headers, body)
        status = 200 if answer is not None else 404
        data = json.dumps(answer if answer is not None else {"code": -404, "message": "啥都木有"},
                          ensure_ascii=False).encode()
        self.room.log(0, "http", "%s %s %s" % (method, url.path,
                                              answer.get("code") if answer else 404))
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--room", default="5:5440:9000", help="SHORT:REAL:OWNER_UID")
    parser.add_argument("--cookie", help="the one login cookie the room knows "
                        "(SESSDATA, bili_jct, DedeUserID, buvid3)")
    parser.add_argument("--log")
    parser.add_argument("--length", type=int, default=20, help="longest danmaku a viewer may send")
    parser.add_argument("--send-gap", type=float, default=1.0,
                        help="seconds between two danmaku of the cookie's owner")
    parser.add_argument("--dead-first-host", action="store_true",
                        help="the host list starts with a port where nobody listens")
    args = parser.parse_args()
    room = Room(args)
    room.by_id = {}
    Http.room = room
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Http)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    if args.dead_first_host:
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        room.dead_port = s.getsockname()[1]
        s.close()
    server = await websockets.serve(room.serve, "127.0.0.1", 0, ping_interval=None,
                                    compression=None, max_size=1 << 16)
    room.ws_port = server.sockets[0].getsockname()[1]
    print("ready %d %d" % (httpd.server_address[1], room.ws_port), flush=True)
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        try:
            if not await room.command(line):
                break
        except Exception as e:  # a test's typo must not end the room
            print("fixture: bad command %r: %s" % (line, e), file=sys.stderr, flush=True)
    server.close()
    httpd.shutdown()


if __name__ == "__main__":
    asyncio.run(main())
