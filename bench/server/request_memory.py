#!/usr/bin/env python3
"""Memory of velmora-server under unfinished chunked requests: each connection sends the head
of a chunked POST and then as much of a body as one request may hold (chunks with long
extensions, up to the limits), and never finishes it. Two runs on one server:

  1. ONE connections from 127.0.0.1 at once (most are past the cap per address);
  2. MANY connections spread over addresses of 127.0.0.0/8 (bound to 127.1.x.y), 100 each.

For each: the server's resident memory before, with the requests held, and a while after
they all closed. Goals: 3,000 from one address raise it by under 64 MiB, 20,000 from many by
under 512 MiB, and after they close it is within 16 MiB of before.

    python3 bench/server/request_memory.py [BUILD_DIR] [--one 3000] [--many 20000]

The clients spread their sockets over processes within the descriptor limit; the server holds
what its own limit lets it (a few short of 20,000 where the hard limit is 20,000). Everything
on 127.0.0.0/8; every loop is bounded."""
import multiprocessing, os, resource, shutil, socket, subprocess, sys, tempfile, time, urllib.request


def arg(name, default):
    return int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


build = next((a for i, a in enumerate(sys.argv[1:], 1)
              if not a.startswith("--") and not sys.argv[i - 1].startswith("--")), "build")
one, many = arg("--one", 3000), arg("--many", 20000)
# The clients' sockets are spread over a few processes, each within the descriptor limit.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
per_process = max(1000, hard - 100)

s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
tmp = tempfile.mkdtemp()
server = subprocess.Popen([os.path.join(build, "bin", "velmora-server"), "--listen", f"127.0.0.1:{port}",
                           "--db", os.path.join(tmp, "server.db"), "--quiet"])

# The head, then 15 chunks of 4,095 bytes, each after a size line with a 900-byte extension:
# about 61 KiB of body and 14 KiB of framing, under the body's and the header block's limits.
HEAD = (b"POST /api/daily HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer x\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n")
CHUNK = b"fff;e=" + b"x" * 900 + b"\r\n" + b"a" * 4095 + b"\r\n"
BODY = HEAD + CHUNK * 15


def rss_kib():
    for line in open(f"/proc/{server.pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def mib(kib):
    return kib / 1024


def settle(seconds=3.0):
    """Waits until the server's memory holds still (bounded), and answers it."""
    last, until = rss_kib(), time.time() + seconds
    while time.time() < until:
        time.sleep(0.3)
        now = rss_kib()
        if abs(now - last) < 256:
            return now
        last = now
    return rss_kib()


def hold_part(first, count, source, pipe):
    """In a process of its own: opens connections first .. first + count (from the address
    `source(i)` gives) and sends each its unfinished request; tells how many are still open
    and how many were refused, then holds them until told to close."""
    held, refused = [], 0
    for i in range(first, first + count):
        c = socket.socket()
        c.settimeout(5)
        try:
            c.bind((source(i), 0))
            c.connect(("127.0.0.1", port))
            c.sendall(BODY)
            held.append(c)
        except OSError:
            refused += 1
            c.close()
    # Refused ones may be closed after they were written to: an answer or the end reads so.
    time.sleep(0.5)
    still = []
    for c in held:
        c.setblocking(False)
        try:
            c.recv(1, socket.MSG_PEEK)
            closed = True
        except BlockingIOError:
            closed = False
        except OSError:
            closed = True
        if closed:
            refused += 1
            c.close()
        else:
            still.append(c)
    pipe.send((len(still), refused))
    pipe.recv()
    for c in still:
        c.close()
    pipe.send(None)


def hold(count, source):
    """Holds `count` unfinished requests over as many processes as the descriptor limit asks;
    answers the processes' pipes, how many are open and how many were refused."""
    parts, pipes = [], []
    for first in range(0, count, per_process):
        mine, theirs = multiprocessing.Pipe()
        p = multiprocessing.Process(target=hold_part,
                                    args=(first, min(per_process, count - first), source, theirs))
        p.start()
        parts.append(p)
        pipes.append(mine)
    held = refused = 0
    for pipe in pipes:
        if not pipe.poll(300):
            sys.exit("a client process did not finish in time")
        h, r = pipe.recv()
        held, refused = held + h, refused + r
    return (parts, pipes), held, refused


def release(handle):
    parts, pipes = handle
    for pipe in pipes:
        pipe.send(None)
    for pipe in pipes:
        pipe.poll(60) and pipe.recv()
    for p in parts:
        p.join(10)


def one_address(i):
    return "127.0.0.1"


def many_addresses(i):  # 100 connections from each
    return f"127.1.{i // 100 // 250}.{i // 100 % 250 + 1}"


def run(name, count, source, goal_mib):
    before = settle()
    start = time.time()
    handle, held, refused = hold(count, source)
    seconds = time.time() - start
    during = settle()
    release(handle)
    time.sleep(1.5)  # the server's sweep, and its giving memory back, come every 100 ms
    after = settle()
    rise, back = mib(during - before), mib(after - before)
    print(f"{name}: {count} connections in {seconds:.1f} s, {held} held, {refused} refused or closed; "
          f"rss before {mib(before):.1f} MiB, holding {mib(during):.1f} MiB (+{rise:.1f}, goal under "
          f"{goal_mib}), after closing {mib(after):.1f} MiB ({back:+.1f}, goal within 16)")
    return rise < goal_mib and abs(back) <= 16


try:
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port)).close(); break
        except OSError:
            time.sleep(0.05)
    ok = run("one address", one, one_address, 64)
    ok &= run("many addresses", many, many_addresses, 512)
    print("still serving:", urllib.request.urlopen(urllib.request.Request(
        f"http://127.0.0.1:{port}/api/auth/guest", data=b'{"name":"x"}', method="POST"), timeout=5).status)
    print("goals met" if ok else "goals missed")
finally:
    server.terminate(); server.wait(10)
    shutil.rmtree(tmp, ignore_errors=True)
