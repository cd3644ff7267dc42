"""Load on the HTTP front end while hostile clients hold idle sockets.

Starts the server ($STREAMER_BIN, "-s-", 127.0.0.1 and a free port), holds IDLE sockets open that
never send a byte (each one the server drops is opened again), and runs CLIENTS threads that send
GET /api/version on keep-alive connections for SECONDS. Prints requests, errors and latency
percentiles; then the requests per second on one keep-alive connection alone. Every address is on
this machine: run it inside tests/netns/run-in-netns.sh. All loops end by themselves.

  run-in-netns.sh python3 http_load_bench.py [--clients 50] [--seconds 30] [--idle 300]
"""

import argparse
import http.client
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "integration"))
from harness import Server  # noqa: E402


def hold_idle_sockets(port, count, stop, held):
    """Keeps `count` silent connections open until `stop` is set; sets `held` once they are."""
    sockets = []
    while not stop.is_set():
        sockets = [s for s in sockets if not closed(s)]
        while len(sockets) < count and not stop.is_set():
            try:
                sockets.append(socket.create_connection(("127.0.0.1", port), timeout=5))
            except OSError:
                break
        if len(sockets) >= count:
            held.set()
        stop.wait(0.2)
    for s in sockets:
        s.close()


def closed(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        sock.setblocking(True)


def client(port, deadline, latencies, errors, lock):
    conn = None
    mine, failures = [], 0
    while time.monotonic() < deadline:
        started = time.monotonic()
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10,
                                                  source_address=("127.0.0.2", 0))
            conn.request("GET", "/api/version")
            response = conn.getresponse()
            response.read()
            if response.status != 200:
                failures += 1
            else:
                mine.append(time.monotonic() - started)
        except (OSError, http.client.HTTPException):
            failures += 1
            if conn is not None:
                conn.close()
            conn = None
    if conn is not None:
        conn.close()
    with lock:
        latencies.extend(mine)
        errors[0] += failures


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else float("nan")


def one_connection_rate(port, seconds):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    count, deadline = 0, time.monotonic() + seconds
    while time.monotonic() < deadline:
        conn.request("GET", "/api/version")
        conn.getresponse().read()
        count += 1
    conn.close()
    return count / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--idle", type=int, default=300)
    parser.add_argument("--single-seconds", type=float, default=5)
    args = parser.parse_args()

    # The idle sockets come from 127.0.0.1, the load from 127.0.0.2 (both reach the server on
    # 127.0.0.1 over loopback).
    with Server() as server:
        stop, held = threading.Event(), threading.Event()
        holder = threading.Thread(target=hold_idle_sockets,
                                  args=(server.port, args.idle, stop, held))
        holder.start()
        held.wait(30)
        latencies, errors, lock = [], [0], threading.Lock()
        deadline = time.monotonic() + args.seconds
        threads = [threading.Thread(target=client,
                                    args=(server.port, deadline, latencies, errors, lock))
                   for _ in range(args.clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        stop.set()
        holder.join()
        print("clients=%d seconds=%.0f idle=%d requests=%d errors=%d rps=%.0f "
              "p50_ms=%.1f p99_ms=%.1f max_ms=%.1f" % (
                  args.clients, args.seconds, args.idle, len(latencies), errors[0],
                  len(latencies) / args.seconds, 1000 * percentile(latencies, 0.5),
                  1000 * percentile(latencies, 0.99), 1000 * max(latencies or [float("nan")])))
        print("one keep-alive connection: %.0f requests/s" %
              one_connection_rate(server.port, args.single_seconds))
    # A run with load fails when a request failed or none was answered.
    return 1 if args.clients and (errors[0] or not latencies) else 0


if __name__ == "__main__":
    sys.exit(main())
