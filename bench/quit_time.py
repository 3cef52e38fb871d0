#!/usr/bin/env python3
"""How long "quit" takes while the chat server has stopped reading.

    bench/quit_time.py [BUILD_DIR] [RUNS]     (default: build, 10)

Runs `velnor-host run` from the build's staged package with the real engine,
connected to a loopback server that accepts, never reads (its receive window
is 4 KiB) and floods the connection with long PING lines, so that the
engine's PONG answers fill the socket. Once the engine has read the PINGs
and its answers have stopped coming for a second (its writer is stuck in a
write), "quit" goes to the host's standard input; the time is from there to
the host's exit, which must be 0 with the scene saved. Three kinds of server:
512 KiB of PINGs, the same after welcoming the client (the engine then also
says "QUIT" on leaving), and PINGs for as long as the socket takes them (the
engine drops that connection once its answers overflow its queue; "quit"
comes a second after the socket stopped taking them). Prints each run and
the minimum, median and maximum of each kind, in seconds.
"""
import fcntl
import os
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

PING = b"PING :" + b"p" * 400 + b"\r\n"
KINDS = [("512 KiB of PINGs", 512 << 10, False),
         ("512 KiB of PINGs after the welcome", 512 << 10, True),
         ("endless PINGs", None, False)]


def queued(sock, request):
    """Bytes in a socket's send queue (TIOCOUTQ) or receive queue (FIONREAD)."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), request, b"\0" * 4))[0]


class SilentServer:
    """Accepts on a free loopback port and never reads; floods the first connection."""

    def __init__(self, flood_bytes, welcome):
        self.flood_bytes = flood_bytes
        self.welcome = welcome
        self.flooded = threading.Event()
        self.stop = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # Inherited by the accepted connection: a small window fills at once.
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.clients = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        # Later connections (the engine connecting again) are accepted and
        # left silent.
        self.listener.setblocking(False)
        flooding = None
        pending = b":srv 001 bot :Welcome\r\n" if self.welcome else b""
        sent = 0
        last_taken = time.monotonic()
        answers, answers_since = -1, time.monotonic()
        while not self.stop.is_set():
            select.select([self.listener], [flooding] if flooding else [], [], 0.02)
            try:
                conn, _ = self.listener.accept()
                conn.setblocking(False)
                if not self.clients:
                    flooding = conn
                    last_taken = time.monotonic()
                self.clients.append(conn)
            except (BlockingIOError, InterruptedError):
                pass
            if flooding is None:
                continue
            while self.flood_bytes is None or sent < self.flood_bytes:
                if not pending:
                    pending = PING
                try:
                    n = flooding.send(pending)
                except OSError:
                    break
                pending = pending[n:]
                sent += n
                last_taken = time.monotonic()
            if self.flood_bytes is None:
                # Endless: until the socket takes nothing for a second.
                if time.monotonic() - last_taken > 1.0:
                    self.flooded.set()
                    flooding = None
                continue
            # What was sent must have been read by the engine (the server's
            # send queue is empty), and its answers must have stopped coming
            # for a second with the server's window full: the engine's writer
            # is then stuck in a write.
            if sent < self.flood_bytes or queued(flooding, termios.TIOCOUTQ) > 0:
                continue
            now_answers = queued(flooding, termios.FIONREAD)
            if now_answers != answers:
                answers, answers_since = now_answers, time.monotonic()
            elif answers > 0 and time.monotonic() - answers_since > 1.0:
                self.flooded.set()
                flooding = None

    def close(self):
        self.stop.set()
        self.thread.join()
        for c in self.clients:
            c.close()
        self.listener.close()


def one_run(stage, flood_bytes, welcome):
    server = SilentServer(flood_bytes, welcome)
    folder = tempfile.mkdtemp(prefix="velnor-quit-time-")
    try:
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "VELNOR_BASE_DIR")}
        for sub in ("runtime", "home", "config", "state"):
            os.makedirs(os.path.join(folder, sub), mode=0o700)
        settings = os.path.join(folder, "cantorel.ini")
        with open(settings, "w") as f:
            f.write("[chat]\nenabled = 1\nserver = 127.0.0.1\nport = %d\nnick = bot\n"
                    "channel = #m\n[requests]\nfile =\n" % server.port)
        env.update(VELNOR_RUNTIME_DIR=os.path.join(folder, "runtime"),
                   HOME=os.path.join(folder, "home"),
                   XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   XDG_STATE_HOME=os.path.join(folder, "state"),
                   VELNOR_ENGINE_SETTINGS=settings)
        scene = os.path.join(folder, "scene.json")
        with open(os.path.join(folder, "host.out"), "wb") as out:
            host = subprocess.Popen(
                ["./velnor-host", "run", "--fps", "30", "--scene", scene,
                 "--log", os.path.join(folder, "host.log"),
                 "--message-log", os.path.join(folder, "messages.txt")],
                cwd=stage, env=env, stdin=subprocess.PIPE, stdout=out, stderr=out)
            try:
                if not server.flooded.wait(60):
                    raise RuntimeError("the engine never filled the socket")
                start = time.monotonic()
                host.stdin.write(b"quit\n")
                host.stdin.close()
                status = host.wait(60)
                seconds = time.monotonic() - start
            finally:
                if host.poll() is None:
                    host.kill()
                    host.wait()
        if status != 0 or not os.path.exists(scene):
            raise RuntimeError("quit ended with %s, scene saved: %s"
                               % (status, os.path.exists(scene)))
        return seconds
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    stage = os.path.join(build, "stage")
    for name, flood_bytes, welcome in KINDS:
        times = []
        for i in range(runs):
            times.append(one_run(stage, flood_bytes, welcome))
            print("%s, run %d: %.3f s" % (name, i + 1, times[-1]), flush=True)
        print("%s: min %.3f s, median %.3f s, max %.3f s"
              % (name, min(times), statistics.median(times), max(times)), flush=True)


if __name__ == "__main__":
    main()
