"""fenvista-serve under faults: garbage on the socket, idle and stalled
connections, slow clients, signals, and memory over many distinct
pictures."""

import os
import random
import signal
import socket
import threading
import time
import unittest

from serve_support import SANITIZED, SLOWDOWN, START, Server, SharedServerTest, raise_descriptor_limit


def distinct_placement(i):
    """A different placement for every i below 62 * 61: the two kings on
    e1 and e8, a white queen and a black knight placed by i."""
    squares = [None] * 64  # index 0 is a8
    squares[4], squares[60] = "k", "K"
    free = [s for s in range(64) if squares[s] is None]
    squares[free[i % 62]] = "Q"
    rest = [s for s in free if squares[s] is None]
    squares[rest[(i // 62) % 61]] = "n"
    ranks = []
    for r in range(8):
        row, empty = "", 0
        for square in squares[8 * r:8 * r + 8]:
            if square is None:
                empty += 1
                continue
            row += (str(empty) if empty else "") + square
            empty = 0
        ranks.append(row + (str(empty) if empty else ""))
    return "/".join(ranks)


def exchange(server, data, close_after_send=False, end_writing=False, timeout=5.0):
    """Sends raw bytes (then closes, or ends its side of the stream, if
    asked) and reads until the server closes or goes quiet: what came
    back."""
    chunks = []
    with socket.create_connection((server.host, server.port), timeout=timeout) as s:
        try:
            s.sendall(data)
            if close_after_send:
                return b""
            if end_writing:
                s.shutdown(socket.SHUT_WR)
            while chunk := s.recv(65536):
                chunks.append(chunk)
        except OSError:  # reset, refused writes, a timeout: what came is kept
            pass
    return b"".join(chunks)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class Garbage(SharedServerTest):
    server_options = ("--threads=2", "--timeout=1")

    def assert_still_serving(self):
        self.assertTrue(self.server.alive())
        self.assertEqual(self.server.get("/healthz")[0], 200)

    def assert_4xx_or_closed(self, answer, what, allowed_5xx=()):
        if answer:
            status_line = answer.split(b"\r\n", 1)[0]
            self.assertRegex(status_line, rb"^HTTP/1\.[01] \d\d\d ", what)
            status = int(status_line.split()[1])
            self.assertTrue(400 <= status < 500 or status in allowed_5xx, (what, status_line))

    def test_random_bytes(self):
        generator = random.Random(15)
        for round_number in range(40):
            blob = bytes(generator.randrange(256) for _ in range(generator.choice([1, 7, 100, 3000, 20000])))
            if round_number % 2:
                blob += b"\r\n\r\n"
            answer = exchange(self.server, blob, end_writing=True)
            self.assert_4xx_or_closed(answer, blob[:40])
        self.assert_still_serving()

    def test_malformed_requests(self):
        cases = [
            (b"GET /board.png?fen=%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"GET /board.png?fen=% HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"GET /board.png?fen=%E2%82 HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"GET /%zz%0 HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            (b"GET /board%00.png?fen=" + START.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n", None),
            (b"GET\r\n\r\n", None),
            (b"\r\n\r\n\r\n", None),
            (b"GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", None),
            (b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X-Many: y\r\n" * 5000 + b"\r\n", 431),
            (b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"z" * 100000 + b"\r\n\r\n", 431),
            (b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            (b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n", None),
            (b"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", None),
            (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde", 405),
            (b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab", None),  # body cut short
        ]
        for data, status in cases:
            with self.subTest(data=data[:60]):
                answer = exchange(self.server, data)
                self.assert_4xx_or_closed(answer, data[:60])
                if status is not None:
                    self.assertTrue(answer.startswith(f"HTTP/1.1 {status} ".encode()), answer[:100])
        answer = exchange(self.server, b"GET / HTTP/9.9\r\nHost: x\r\n\r\n")
        self.assert_4xx_or_closed(answer, "HTTP/9.9", allowed_5xx=(505,))
        self.assert_still_serving()

    def test_truncated_request_lines(self):
        request = ("GET /board.png?fen=" + START + " HTTP/1.1\r\nHost: x\r\n\r\n").encode()
        for cut in (1, 3, 4, 20, len(request) - 15, len(request) - 3):
            with self.subTest(cut=cut):
                self.assertEqual(exchange(self.server, request[:cut], close_after_send=True), b"")
        self.assert_still_serving()


class Connections(unittest.TestCase):
    def setUp(self):
        raise_descriptor_limit()

    def test_1000_idle_connections_do_not_hold_up_a_request(self):
        with Server("--threads=4", "--timeout=60") as server:
            idle = []
            try:
                for i in range(1000):
                    s = socket.create_connection((server.host, server.port), timeout=10)
                    if i % 2:  # half have begun a request and stalled
                        s.sendall(b"GET /board.png?fen=")
                    idle.append(s)
                time.sleep(0.2)
                for size in (100, 400):
                    began = time.monotonic()
                    status, headers, body = server.get(f"/board.png?fen={START}&size={size}")
                    taken = time.monotonic() - began
                    self.assertEqual(status, 200)
                    self.assertLess(taken, 1.0 * SLOWDOWN, f"{size} px answered after {taken:.2f} s")
                # They were held open, not dropped: the first still answers.
                idle[0].sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(idle[0].recv(100).startswith(b"HTTP/1.1 200 OK\r\n"))
            finally:
                for s in idle:
                    s.close()

    def test_slow_and_idle_clients_time_out(self):
        with Server("--timeout=1") as server:
            stalled = socket.create_connection((server.host, server.port), timeout=10)
            stalled.sendall(b"GET /board.png?fen=rnbq")
            idle = server.connection()
            idle.request("GET", "/healthz")
            response = idle.getresponse()
            response.read()
            self.assertEqual(response.status, 200)
            began = time.monotonic()
            self.assertEqual(stalled.recv(100), b"", "the stalled connection is closed")
            self.assertLess(time.monotonic() - began, 5 * SLOWDOWN)
            idle.sock.settimeout(5)
            self.assertEqual(idle.sock.recv(100), b"", "the idle keep-alive connection is closed")
            stalled.close()
            idle.close()
            self.assertEqual(server.get("/healthz")[0], 200)

    def test_connections_over_the_limit_wait_for_a_free_place(self):
        # Three connections each with an answer in hand (a large picture
        # they do not read): none may be closed, so a fourth waits.
        with Server("--max-connections=3", "--threads=1") as server:
            held = []
            for _ in range(3):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.settimeout(30)
                s.connect((server.host, server.port))
                s.sendall(f"GET /board.bmp?fen={START}&size=2000 HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                self.assertTrue(s.recv(16).startswith(b"HTTP/1.1 200"))  # its answer is being sent
                held.append(s)
            extra = socket.create_connection((server.host, server.port), timeout=0.5)
            extra.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
            with self.assertRaises(socket.timeout):
                extra.recv(100)
            held.pop().close()
            extra.settimeout(10)
            self.assertTrue(extra.recv(100).startswith(b"HTTP/1.1 200 OK\r\n"))
            extra.close()
            for s in held:
                s.close()

    def test_at_the_limit_the_longest_idle_connection_makes_room(self):
        with Server("--max-connections=3", "--threads=1") as server:
            idle = [socket.create_connection((server.host, server.port), timeout=10) for _ in range(3)]
            for s in idle:  # each has been served once and now waits
                s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(s.recv(1000).startswith(b"HTTP/1.1 200 OK\r\n"))
            status, _, body = server.get("/healthz")
            self.assertEqual((status, body), (200, b"ok\n"))
            # The first of them, idle the longest, was closed for it.
            self.assertEqual(idle[0].recv(100), b"")
            for s in idle[1:]:
                s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(s.recv(1000).startswith(b"HTTP/1.1 200 OK\r\n"))
            for s in idle:
                s.close()


class Signals(unittest.TestCase):
    def test_stop_with_idle_keep_alive_connections(self):
        for sig, name in [(signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")]:
            with self.subTest(signal=name):
                server = Server("--timeout=60")
                keep = server.connection()
                keep.request("GET", "/healthz")
                keep.getresponse().read()
                others = [socket.create_connection((server.host, server.port)) for _ in range(50)]
                status, taken, stderr = server.stop(sig)
                self.assertEqual(status, 0, stderr)
                self.assertLess(taken, 4.0 * SLOWDOWN)
                self.assertIn(f"stopped on {name}", stderr)
                keep.close()
                for s in others:
                    s.close()

    def test_a_request_in_flight_is_answered(self):
        server = Server("--threads=2")
        target = f"/board.png?fen={START}&size=2000&style=adventurer&coordinates=1"
        connection = server.connection()
        connection.request("GET", target)
        time.sleep(0.1)
        os.kill(server.pid, signal.SIGTERM)
        response = connection.getresponse()
        body = response.read()
        self.assertEqual(response.status, 200)
        self.assertEqual(len(body), int(response.getheader("Content-Length")))
        connection.close()
        status, _, stderr = server.stop()
        self.assertEqual(status, 0, stderr)


class Memory(unittest.TestCase):
    def test_resident_memory_stays_within_the_cache_bound(self):
        # Under the sanitizers memory is not measured: a few requests then.
        cache_mb, margin_mb = 2, 12
        warm, count = (40, 200) if SANITIZED else (400, 2400)
        with Server("--threads=4", f"--cache-mb={cache_mb}") as server:
            def drive(start, stop):
                connection = server.connection()
                for i in range(start, stop):
                    connection.request("GET", f"/board.png?fen={distinct_placement(i)}")
                    response = connection.getresponse()
                    response.read()
                    assert response.status == 200, response.status
                connection.close()

            def drive_parallel(start, stop):
                step = (stop - start) // 4
                threads = [threading.Thread(target=drive, args=(start + k * step, start + (k + 1) * step))
                           for k in range(4)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()

            drive_parallel(0, warm)  # every thread has its renderer and buffers
            before = rss_kib(server.pid)
            drive_parallel(warm, warm + count)
            after = rss_kib(server.pid)
            status, _, stderr = server.stop()
        self.assertEqual(status, 0)
        self.assertIn(f"after {warm + count} requests", stderr)
        if not SANITIZED:
            # Unbounded, 2400 pictures of some 15 KB would add over 30 MiB.
            self.assertLess(after - before, (cache_mb + margin_mb) * 1024, (before, after))


if __name__ == "__main__":
    unittest.main()
