#!/usr/bin/env python3
"""What frames of a hostile style cost: the highest resident size of
velnor-host rendering a few frames of 1 and of 4 overlay sources while the
shared record carries a 63-line list in a style with the given font size,
plain and outlined.

    bench/frame_memory.py [BUILD_DIR]     (default: build)

Uses the build's staged package with the fault tests' quiet engine (it only
answers, so the record is the test's) and the tests' record holder. Prints
one row per font size: KiB for 1 and 4 sources, plain and outlined.
"""
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile

SIZES = [42, 300, 1150, 3000, 6000, 9000, 12000, 2147483647]


def record_text(font_size, outline):
    rng = random.Random(1)
    lines = []
    for i in range(63):  # 63 songs of 5 Han characters and 3 letters: 1000 units
        song = "".join(chr(0x4E00 + rng.randrange(20000)) for _ in range(5))
        lines.append("%s%s" % (song, "abcdefghijklmnopqrstuvwxyz"[i % 24:i % 24 + 3]))
    return ("Set|Noto Sans CJK SC|%d|-28672|100|-16777216|0|0|0|0|%d|4|-16777216|100|0|#63#\r\n"
            % (font_size, outline)) + "\r\n".join(lines) + "\r\n"


def peak_kib(build, folder, sources, font_size, outline):
    scene = {"canvas": {"width": 320, "height": 200},
             "sources": [{"name": "s%d" % i, "class": "NebrinVelnor点歌插件",
                          "position": [0, 0], "size": [160, 100],
                          "element": {"elements": [{"name": "data", "values": {}}]}}
                         for i in range(sources)]}
    with open(os.path.join(folder, "scene.json"), "w") as f:
        json.dump(scene, f)
    with open(os.path.join(folder, "record.txt"), "w", encoding="utf-8") as f:
        f.write(record_text(font_size, outline))
    env = dict(os.environ, VELNOR_RUNTIME_DIR=os.path.join(folder, "runtime"),
               HOME=os.path.join(folder, "home"), XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_STATE_HOME=os.path.join(folder, "state"), VELNOR_FAULT_ENGINE="quiet")
    env.pop("VELNOR_BASE_DIR", None)
    holder = subprocess.Popen(
        [os.path.join(build, "tests/common/velnor_test_record_holder"),
         os.path.join(folder, "record.txt")],
        cwd=folder, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if holder.stdout.readline().strip() != b"ready":
            raise RuntimeError("the record holder did not start")
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        subprocess.run(["./velnor-host", "render", "--frames", "3", "--out", "frame.png"],
                       cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        if peak <= before:
            raise RuntimeError("the host's peak is hidden by an earlier, larger one")
        return peak
    finally:
        holder.stdin.close()
        holder.wait()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    stage = os.path.join(build, "stage")
    # Each size's host runs in a child of its own, so that the children's peak
    # (the largest of them, which getrusage keeps) is that host's.
    if os.environ.get("VELNOR_FRAME_MEMORY_ONE"):
        sources, size, outline = map(int, os.environ["VELNOR_FRAME_MEMORY_ONE"].split(","))
        with tempfile.TemporaryDirectory(prefix="velnor-frame-memory-") as folder:
            for name in ("velnor-host", "lib", "plugins"):
                src = os.path.join(stage, name)
                if os.path.isdir(src):
                    shutil.copytree(src, os.path.join(folder, name), symlinks=True)
                else:
                    shutil.copy2(src, folder)
            shutil.copy2(os.path.join(build, "tests/faults/fault-engine/Cantorel.dll"),
                         os.path.join(folder, "plugins/VelnorMusic/Cantorel.dll"))
            for sub in ("runtime", "home", "config", "state"):
                os.makedirs(os.path.join(folder, sub), mode=0o700)
            print(peak_kib(build, folder, sources, size, outline))
        return
    print("font size      1 source plain  outlined     4 sources plain  outlined   (KiB)")
    for size in SIZES:
        row = []
        for sources in (1, 4):
            for outline in (0, 1):
                out = subprocess.run(
                    [sys.executable, __file__, build],
                    env=dict(os.environ, VELNOR_FRAME_MEMORY_ONE="%d,%d,%d" % (sources, size, outline)),
                    check=True, capture_output=True, text=True).stdout
                row.append(int(out.strip()))
        print("%-12d %14d %10d %18d %10d" % (size, *row))


if __name__ == "__main__":
    main()
