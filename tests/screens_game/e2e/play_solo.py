#!/usr/bin/env python3
"""A solo game against the real development server, played by the headless client.

Starts velmora-server on a free loopback port with a fresh database and short turns, signs up and
starts a solo game (signup_solo.script), then plays own turns one client run at a time: each run
does one move read off the last dump (roll, buy, send a tile to auction, bid or withdraw, end the
turn) and dumps the screen again, while the computer players move on the server. Last it runs
tour_surrender.script (tile card, deeds, story, menu, surrender). Screenshots and dumps go to
--out. Exits non-zero when a step fails.

  play_solo.py --client build/bin/velmora --server-bin build/bin/velmora-server --out /tmp/solo
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def walk(node, layer=0):
    yield node
    for child in node.get("children", []):
        yield from walk(child)


def buttons(dump):
    """(title, enabled, rect) of every visible button, in drawing order."""
    out = []
    for n in walk(dump):
        if "interactable" not in n:
            continue
        title = ""
        for c in n.get("children", []):
            if c.get("kind") == "Text":
                title = c.get("text", "")
                break
        out.append((title, n["interactable"], n["rect"], n.get("layer", 0)))
    return out


def labels(dump):
    return [n.get("text", "") for n in walk(dump) if n.get("kind") == "Text"]


class Game:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.settings = os.path.join(work, "settings.json")
        self.runs = 0

    def client(self, steps, name):
        """Runs the client headless with these script steps; returns the dump it wrote."""
        self.runs += 1
        script = os.path.join(self.work, f"{self.runs:02d}-{name}.script")
        with open(script, "w", encoding="utf-8") as f:
            f.write(steps)
        cmd = [self.args.client, "--headless", "--server", self.url, "--settings", self.settings, "--script", script]
        r = subprocess.run(cmd, cwd=self.args.out, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"client run {name} failed: {r.stderr.strip()}")
        path = os.path.join(self.args.out, "state.json")
        with open(path, encoding="utf-8") as f:
            return json.load(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--server-bin", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rolls", type=int, default=5, help="own rolls to play")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="velmora-solo-")
    server = subprocess.Popen(
        [args.server_bin, "--listen", "127.0.0.1:0", "--db", os.path.join(work, "server.db"),
         "--turn-seconds", "60", "--auction-seconds", "4", "--bot-delay-ms", "150"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        line = server.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)", line)
        if not m:
            raise RuntimeError(f"server did not start: {line.strip()}")
        g = Game(args, work)
        g.url = f"http://127.0.0.1:{m.group(1)}"
        with open(os.path.join(HERE, "signup_solo.script"), encoding="utf-8") as f:
            dump = g.client(f.read(), "signup")
        if "نوبت شماست" not in labels(dump) and not any(t.startswith("نوبت ") for t in labels(dump)):
            raise RuntimeError("the game screen did not come up")

        rolls = offers = shots = 0
        deadline = time.time() + 240
        log = []
        while time.time() < deadline:
            row = [b for b in buttons(dump) if abs(b[2][1] - 1680) < 0.5 and b[3] == 0]
            titles = [b[0] for b in row]
            enabled = {b[0]: b[1] for b in row}
            modal = [b for b in buttons(dump) if b[3] == 10]
            shots += 1
            shot = f"{10 + shots:02d}"
            if modal:
                # An offer from a computer player: turn it down; anything else: back.
                step = "tap رد پیشنهاد" if any(b[0] == "رد پیشنهاد" for b in modal) else "tap بازگشت"
            elif any(t.startswith("مزایده: ") for t in titles):
                bid = next(t for t in titles if t.startswith("مزایده: "))
                if not enabled[bid]:
                    step = "wait 1"
                elif "bid" not in log:
                    log.append("bid")
                    # The dialog proposes the highest bid + 10.
                    # The bid moves on while the computer players bid: tap the bid button by its place.
                    step = f"tapat 365 1729\nwait 0.3\nshot {shot}-auction-dialog.png\ntap ثبت پیشنهاد"
                else:
                    step = "tap انصراف"
            elif any(t.startswith("خرید • ") for t in titles):
                offers += 1
                buy = next(t for t in titles if t.startswith("خرید • "))
                step = "tap مزایده" if offers == 2 else f"tap {buy}"
                log.append("auction" if offers == 2 else "buy")
            elif "تاس بریز" in titles and enabled["تاس بریز"]:
                if rolls >= args.rolls:
                    break
                rolls += 1
                step = "tap تاس بریز"
                log.append("roll")
            elif "پایان نوبت" in titles:
                step = "tap پایان نوبت"
                log.append("end")
            else:
                step = "wait 1"
            steps = f"wait 0.6\n{step}\nwait 1.2\nshot {shot}-after.png\ndump state.json\nquit\n"
            try:
                dump = g.client(steps, "move")
            except RuntimeError as e:
                # The auction may close before the bid is placed; anything else is a failure.
                if "ثبت پیشنهاد" not in step:
                    raise
                print(f"{shot}: the auction closed before the bid ({e})", flush=True)
                dump = g.client("wait 1\ndump state.json\nquit\n", "look")
                continue
            print(f"{shot}: {step.splitlines()[0]}", flush=True)
        print("moves:", " ".join(log))
        if rolls < args.rolls:
            raise RuntimeError(f"only {rolls} rolls in the time given")

        with open(os.path.join(HERE, "tour_surrender.script"), encoding="utf-8") as f:
            steps = f.read().replace("dump end.json", "dump state.json")
        dump = g.client(steps, "tour")
        if not any("تک‌نفره" in b[0] for b in buttons(dump)):
            raise RuntimeError("surrender did not lead home")
        print("ok: home after surrender;", g.runs, "client runs; pictures in", args.out)
        return 0
    finally:
        server.terminate()
        server.wait(timeout=10)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # one line for the person running it
        print("failed:", e, file=sys.stderr)
        sys.exit(1)
