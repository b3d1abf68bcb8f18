#!/usr/bin/env python3
"""Memory of velmora-server under header floods: CLIENTS connections at once, each sending up
to 30 MiB of header lines (a million of them) after a request line; then the server's resident
memory, its peak, and whether it still answers.

    python3 bench/server/header_flood.py [BUILD_DIR] [--clients 8]

Everything on 127.0.0.1; each client stops at 30 MiB or when the server closes on it."""
import os, socket, subprocess, sys, tempfile, threading, time, urllib.request

build = next((a for a in sys.argv[1:] if not a.startswith("--") and not a.isdigit()), "build")
clients = int(sys.argv[sys.argv.index("--clients") + 1]) if "--clients" in sys.argv else 8
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
tmp = tempfile.mkdtemp()
server = subprocess.Popen([os.path.join(build, "bin", "velmora-server"), "--listen", f"127.0.0.1:{port}",
                           "--db", os.path.join(tmp, "server.db"), "--quiet"])

def memory():
    fields = dict(line.split(":", 1) for line in open(f"/proc/{server.pid}/status"))
    return fields["VmRSS"].strip(), fields["VmHWM"].strip()

try:
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port)).close(); break
        except OSError:
            time.sleep(0.05)
    print("before: rss %s, peak %s" % memory())
    block = b"X-Padding: 0123456789abcdef\r\n" * 4096
    sent, answers = [0] * clients, [b""] * clients

    def flood(i):
        c = socket.create_connection(("127.0.0.1", port)); c.settimeout(10)
        c.sendall(b"GET /api/me HTTP/1.1\r\nHost: x\r\n")
        try:
            while sent[i] < 30 << 20:
                c.sendall(block); sent[i] += len(block)
        except OSError:
            pass
        try:
            answers[i] = c.recv(200)
        except OSError:
            pass
        c.close()

    start = time.time()
    threads = [threading.Thread(target=flood, args=(i,)) for i in range(clients)]
    for t in threads: t.start()
    for t in threads: t.join(60)
    print(f"{clients} clients: sent {max(sent) / 1024:.0f} KiB at most before the server closed, "
          f"in {time.time() - start:.2f} s; first answer: {answers[0][:12]!r}")
    print("after: rss %s, peak %s" % memory())
    print("still serving:", urllib.request.urlopen(urllib.request.Request(
        f"http://127.0.0.1:{port}/api/auth/guest", data=b'{"name":"x"}', method="POST"), timeout=5).status)
finally:
    server.terminate(); server.wait(10)
