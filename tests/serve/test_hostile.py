"""fenvista-serve against hostile clients, in raw bytes over sockets:
strict HTTP/1.1 framing, the head deadline, slow readers, the in-flight
bound, shared and dropped drawings, signals and the operator's view
(access log, /metrics)."""

import os
import re
import select
import signal
import socket
import time
import unittest

from serve_support import SLOWDOWN, START, Server, SharedServerTest, metrics, raise_descriptor_limit

NOSNIFF = b"\r\nX-Content-Type-Options: nosniff\r\n"


def connect(server, timeout=10.0, receive_buffer=None):
    s = socket.socket()
    if receive_buffer is not None:  # before connecting, so the window stays small
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(timeout)
    s.connect((server.host, server.port))
    return s


def read_until_closed(s):
    chunks = []
    try:
        while chunk := s.recv(65536):
            chunks.append(chunk)
    except OSError:  # a reset after the answer: what came is kept
        pass
    return b"".join(chunks)


def exchange(server, data, timeout=10.0):
    """Sends raw bytes and reads until the server closes: what came back."""
    with connect(server, timeout) as s:
        s.sendall(data)
        return read_until_closed(s)


def read_answer(s):
    """One answer with a Content-Length body from s: (status, head, body)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise AssertionError(f"closed before a whole head: {data[:200]!r}")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    status = int(head.split(b" ", 2)[1])
    match = re.search(rb"\r\nContent-Length: (\d+)", head)
    length = int(match.group(1)) if match else 0
    while len(body) < length:
        chunk = s.recv(min(1 << 20, length - len(body)))
        if not chunk:
            raise AssertionError(f"closed after {len(body)} of {length} body bytes")
        body += chunk
    return status, head, body


def get(target, extra=b""):
    return b"GET " + target.encode() + b" HTTP/1.1\r\nHost: x\r\n" + extra + b"\r\n"


class Framing(SharedServerTest):
    server_options = ("--threads=2", "--access-log", "--metrics")

    def test_each_framing_fault_is_refused_and_the_connection_closed(self):
        cases = [
            # bytes, status, body (the whole of it)
            (b"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 38\r\n\r\n" + get("/healthz"),
             400, b"Bad request: bad Content-Length\n"),
            (b"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0, 38\r\n\r\n", 400,
             b"Bad request: bad Content-Length\n"),
            (b"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\nx", 400, b"Bad request: bad Content-Length\n"),
            (b"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400, b"Bad request: bad Content-Length\n"),
            (b"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             400, None),
            (b"GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501,
             b"Transfer coding not implemented\n"),
            (b"GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501,
             b"Transfer coding not implemented\n"),
            (b"GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
             b"Bad request: a malformed body\n"),
            (b"GET /board.png?fen=8/8/8/8/8/8/8/8\x00&size=-1 HTTP/1.1\r\nHost: x\r\n\r\n", 400, None),
            (b"GET /board.png?fen=8/8/8/8/8/8/8/8\x01 HTTP/1.1\r\nHost: x\r\n\r\n", 400, None),
            (b"GET /board.png?fen=8/8/8/8/8/8/8/8\x7f HTTP/1.1\r\nHost: x\r\n\r\n", 400, None),
            (b"GET /healthz\t HTTP/1.1\r\nHost: x\r\n\r\n", 400, None),
            (b"GET /healthz HTTP/1.1\r\n\r\n", 400, b"Bad request: no Host field\n"),
            (b"GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, b"Bad request: more than one Host field\n"),
            (b"GET /healthz HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400, b"Bad request: more than one Host field\n"),
            (b"GET / HTTP/9.9\r\nHost: x\r\n\r\n", 505, b"HTTP version not supported\n"),
            (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n" + b"a" * 70000, 413,
             b"Request body too large\n"),
        ]
        for data, status, body in cases:
            with self.subTest(data=data[:70]):
                answer = exchange(self.server, data)
                head, _, got_body = answer.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(f"HTTP/1.1 {status} ".encode()), answer[:200])
                self.assertIn(b"\r\nConnection: close", head)
                self.assertIn(NOSNIFF, head + b"\r\n")
                if body is not None:
                    self.assertEqual(got_body, body)
                # Only one answer: nothing smuggled after the first request.
                self.assertEqual(answer.count(b"HTTP/1.1 "), 1, answer)

    def test_every_too_long_request_gets_414_or_431(self):
        # The request line lengths that once got no answer at all, and the
        # limits of the head around them.
        for length in (8193, 16000, 16384, 32404, 32524, 32620, 32755, 100000):
            with self.subTest(request_line=length):
                target = "/" + "a" * (length - len("GET  HTTP/1.1") - 1)
                answer = exchange(self.server, get(target))
                self.assertTrue(answer.startswith(b"HTTP/1.1 414 URI Too Long\r\n"), answer[:100])
                self.assertTrue(answer.endswith(b"\r\n\r\nRequest line too long\n"), answer[-100:])
        for fields in (b"X-Long: " + b"z" * 20000 + b"\r\n", b"X-Many: y\r\n" * 2000):
            with self.subTest(fields=len(fields)):
                answer = exchange(self.server, b"GET / HTTP/1.1\r\nHost: x\r\n" + fields + b"\r\n")
                self.assertTrue(answer.startswith(b"HTTP/1.1 431 Request Header Fields Too Large\r\n"), answer[:100])

    def test_absolute_form_and_every_if_none_match_field(self):
        target = f"/board.png?fen={START}&size=48"
        with connect(self.server) as s:
            s.sendall(b"GET http://x" + target.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")
            status, head, picture = read_answer(s)
            self.assertEqual(status, 200)
            self.assertTrue(picture.startswith(b"\x89PNG"))
            tag = re.search(rb"\r\nETag: (\S+)", head).group(1)
            for fields, expected in [
                (b"If-None-Match: \"a\"\r\nIf-None-Match: " + tag + b"\r\n", 304),
                (b"If-None-Match: " + tag + b"\r\nIf-None-Match: \"a\"\r\n", 304),
                (b"If-None-Match: \"a\"\r\nIf-None-Match: \"b\"\r\n", 200),
            ]:
                s.sendall(get(target, fields))
                status, head, body = read_answer(s)
                self.assertEqual(status, expected, fields)
                self.assertEqual(body, b"" if expected == 304 else picture)
                if expected == 304:
                    self.assertNotIn(b"Content-Length", head)

    def test_xpm_above_181_is_a_400_naming_size(self):
        for size, status in [(181, 200), (182, 400), (None, 400)]:
            with self.subTest(size=size):
                target = f"/board.xpm?fen={START}" + (f"&size={size}" if size else "")
                got, headers, body = self.server.get(target)
                self.assertEqual(got, status)
                if status == 400:
                    self.assertEqual(headers["x-content-type-options"], "nosniff")
                    self.assertEqual(body.decode(), f'The parameter "size" is {size or 400}, but an XPM picture is at '
                                                    "most 181 pixels a side (32768 pixels in all)\n")
                else:
                    self.assertTrue(body.startswith(b"/* XPM */"))


class OperatorView(unittest.TestCase):
    def test_refused_requests_reach_the_access_log(self):
        with Server("--access-log", "--timeout=1", "--header-timeout=1") as server:
            exchange(server, b"GET /healthz HTTP/1.1\r\n\r\n")
            exchange(server, b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n")
            exchange(server, b"BREW /pot HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n")
            exchange(server, b"GET /board.png?fen=")  # the head never ends: closed at its deadline
            status, _, stderr = server.stop()
        self.assertEqual(status, 0)
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 5, stderr)
        self.assertRegex(lines[0], r'^127\.0\.0\.1 "GET /healthz HTTP/1\.1" 400 27 \d+\.\d\dms$')
        self.assertRegex(lines[1], r'^127\.0\.0\.1 "GET /a{195}\.\.\." 414 22 \d+\.\d\dms$')
        self.assertRegex(lines[2], r'^127\.0\.0\.1 "BREW /pot HTTP/1\.1" 501 32 \d+\.\d\dms$')
        self.assertRegex(lines[3], r'^127\.0\.0\.1 "GET /board\.png\?fen=" 408 0 \d+\.\d\dms$')

    def test_metrics_only_when_asked(self):
        with Server() as server:
            self.assertEqual(server.get("/metrics")[0], 404)
        with Server("--metrics", "--cache-mb=4") as server:
            target = f"/board.png?fen={START}&size=40"
            picture = server.get(target)[2]
            server.get(target)
            server.get("/nowhere")
            status, headers, body = server.get("/metrics")
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
            text = body.decode()
            for family, kind in [("fenvista_http_responses_total", "counter"), ("fenvista_inflight_bytes", "gauge"),
                                 ("fenvista_cache_hits_total", "counter"), ("fenvista_draw_seconds", "histogram")]:
                self.assertIn(f"# TYPE {family} {kind}\n", text)
            values = metrics(server)
            self.assertEqual(values['fenvista_http_responses_total{code="200"}'], 3)  # the last /metrics counts too
            self.assertEqual(values['fenvista_http_responses_total{code="404"}'], 1)
            self.assertEqual(values["fenvista_cache_hits_total"], 1)
            self.assertEqual(values["fenvista_cache_hit_bytes_total"], len(picture))
            self.assertEqual(values["fenvista_draw_seconds_count"], 1)
            self.assertEqual(values['fenvista_draw_seconds_bucket{le="+Inf"}'], 1)
            # Each answer is let go once its last byte is written, which the
            # client may see before the server does: zero soon, not at once.
            deadline = time.monotonic() + 10
            while metrics(server)["fenvista_inflight_bytes"] != 0:
                self.assertLess(time.monotonic(), deadline, "answers sent are still counted in flight")
                time.sleep(0.05)

    def test_sighup_is_noted_and_serving_goes_on(self):
        with Server() as server:
            os.kill(server.pid, signal.SIGHUP)
            self.assertEqual(server.get("/healthz")[0], 200)
            status, _, stderr = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(stderr.splitlines()[0], "fenvista-serve: SIGHUP ignored, still serving")
        self.assertIn("stopped on SIGTERM", stderr.splitlines()[1])


class Deadlines(unittest.TestCase):
    def setUp(self):
        raise_descriptor_limit()

    def test_a_trickling_head_is_closed_at_its_deadline(self):
        # A byte every 0.2 s never lets --timeout pass, but the head as a
        # whole has --header-timeout: the server closes before the head
        # (some 6 s of bytes) is whole, and answers nothing.
        with Server("--timeout=5", "--header-timeout=1", "--access-log") as server:
            with connect(server) as s:
                closed = False
                for byte in get("/healthz"):
                    if select.select([s], [], [], 0.2)[0]:
                        self.assertEqual(read_until_closed(s), b"", "a trickling head gets no answer")
                        closed = True
                        break
                    s.sendall(bytes([byte]))
                self.assertTrue(closed, "the trickling head was never closed")
            status, _, stderr = server.stop()
        self.assertEqual(status, 0)
        # What came of the request line in the second it had.
        self.assertRegex(stderr, r'^127\.0\.0\.1 "G[^"]*" 408 0 \d+\.\d\dms\n')

    def test_many_slow_heads_do_not_hold_up_a_request(self):
        # 2000 connections in the middle of their heads, none near its
        # deadline: a request is answered while they all stay open. How
        # long it waits is measured by tools/soak-serve.
        with Server("--threads=2", "--header-timeout=120", "--timeout=120") as server:
            slow = []
            try:
                for i in range(2000):
                    s = connect(server)
                    s.sendall(b"GET /healthz HTTP/1.1\r\nX-" + str(i).encode())
                    slow.append(s)
                for _ in range(3):
                    self.assertEqual(server.get("/healthz")[0], 200)
                    for s in slow[:50]:
                        s.sendall(b"y")
                poller = select.poll()
                for s in slow:
                    poller.register(s, select.POLLIN)
                self.assertEqual(poller.poll(0), [], "a slow head was closed or answered")
            finally:
                for s in slow:
                    s.close()

    def test_a_slow_reader_that_keeps_reading_gets_the_whole_picture(self):
        # A 2000 px BMP, 12 MB, read at 2.5 MB/s through a small window:
        # the transfer outlasts --timeout twice but never stalls for it.
        rate = 2.5e6
        with Server("--timeout=2") as server:
            with connect(server, receive_buffer=16384) as s:
                s.sendall(get(f"/board.bmp?fen={START}&size=2000"))
                data = b""
                while b"\r\n\r\n" not in data:
                    data += s.recv(65536)
                began = time.monotonic()
                head, body = data.split(b"\r\n\r\n", 1)
                length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                while len(body) < length:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, f"cut off after {len(body)} of {length} bytes")
                    body += chunk
                    ahead = len(body) / rate - (time.monotonic() - began)
                    if ahead > 0:
                        time.sleep(ahead)
                self.assertGreater(time.monotonic() - began, 4.0)
                self.assertEqual(len(body), length)
                self.assertTrue(body.startswith(b"BM"))

    def test_a_reader_that_stops_is_closed_after_the_timeout(self):
        with Server("--timeout=1", "--metrics") as server:
            with connect(server, receive_buffer=4096) as s:
                s.sendall(get(f"/board.bmp?fen={START}&size=2000"))
                time.sleep(3 * SLOWDOWN)
                self.assertEqual(metrics(server)["fenvista_connections_open"], 1)  # the /metrics one alone


class Work(unittest.TestCase):
    def test_identical_concurrent_requests_are_drawn_once(self):
        with Server("--threads=1", "--cache-mb=0", "--metrics") as server:
            # The one drawer is busy with a large AVIF meanwhile, so the 32
            # requests all arrive before theirs is drawn.
            busy = connect(server, timeout=120)
            busy.sendall(get(f"/board.avif?fen={START}&size=2000&coordinates=1&style=adventurer"))
            target = f"/board.png?fen={START}&size=600&coordinates=1"
            sockets = [connect(server, timeout=120) for _ in range(32)]
            for s in sockets:
                s.sendall(get(target))
            bodies = set()
            for s in sockets:
                status, _, body = read_answer(s)
                self.assertEqual(status, 200)
                bodies.add(body)
                s.close()
            self.assertEqual(read_answer(busy)[0], 200)
            busy.close()
            self.assertEqual(len(bodies), 1)
            values = metrics(server)
            self.assertEqual(values["fenvista_draw_seconds_count"], 2)
            self.assertEqual(values["fenvista_shared_draws_total"], 31)

    def test_pictures_drawn_at_once_stay_within_drawing_mb(self):
        def png_size(body):
            self.assertEqual(body[:8], b"\x89PNG\r\n\x1a\n")
            return int.from_bytes(body[16:20], "big"), int.from_bytes(body[20:24], "big")

        # (threads, --drawing-mb, sizes): each picture holds 4 bytes a
        # pixel while drawn. 40 MiB takes two of the eight 1993-2000 px
        # pictures at a time and never three; 1 MiB is less than any one
        # picture, which is then drawn alone, so the most held at once is
        # exactly the largest picture.
        cores = len(os.sched_getaffinity(0))
        for threads, bound, sizes in [(min(8, 4 * cores), 40, [2000 - i for i in range(8)]),
                                      (2, 1, [1000, 1001, 999])]:
            with self.subTest(bound=bound), \
                    Server(f"--threads={threads}", f"--drawing-mb={bound}", "--cache-mb=0", "--metrics") as server:
                sockets = [connect(server, timeout=120 * SLOWDOWN) for _ in sizes]
                for s, size in zip(sockets, sizes):
                    s.sendall(get(f"/board.png?fen={START}&size={size}"))
                for s, size in zip(sockets, sizes):
                    status, _, body = read_answer(s)
                    s.close()
                    self.assertEqual(status, 200)
                    self.assertEqual(png_size(body), (size, size))
                values = metrics(server)
                peak = values["fenvista_drawing_bytes_peak"]
                if bound == 1:
                    self.assertEqual(peak, 4 * max(sizes) ** 2)
                else:
                    self.assertLessEqual(peak, bound << 20)
                    # The bound is not a lock: two were drawn together.
                    self.assertGreaterEqual(peak, 2 * 4 * min(sizes) ** 2)
                self.assertEqual(values["fenvista_drawing_bytes"], 0)
                self.assertEqual(values["fenvista_draw_seconds_count"], len(sizes))

    def test_a_drawing_under_way_stops_when_every_client_has_gone(self):
        with Server("--threads=2", "--cache-mb=0", "--metrics", "--access-log") as server:
            targets = [f"/board.bmp?fen={START}&size={1981 + i}&coordinates=1" for i in range(20)]
            sockets = [connect(server) for _ in targets]
            for s, target in zip(sockets, targets):
                s.sendall(get(target))
            deadline = time.monotonic() + 30 * SLOWDOWN
            while metrics(server)["fenvista_draws_in_progress"] < 1:
                self.assertLess(time.monotonic(), deadline, "no drawing began")
            for s in sockets:
                s.close()
            # Each request ends one way: not drawn, given up, or drawn whole
            # (one that was already being encoded).
            deadline = time.monotonic() + 60 * SLOWDOWN
            while True:
                values = metrics(server)
                ended = (values["fenvista_gone_not_drawn_total"] + values["fenvista_cancelled_draws_total"]
                         + values["fenvista_draw_seconds_count"])
                # A drawing's room is given back just after it is counted as
                # ended: wait for that too (a room never given back fails).
                if (ended == len(targets) and values["fenvista_connections_open"] == 1
                        and values["fenvista_inflight_bytes"] == 0 and values["fenvista_draws_in_progress"] == 0):
                    break
                self.assertLess(time.monotonic(), deadline, values)
                time.sleep(0.05)
            self.assertGreaterEqual(values["fenvista_cancelled_draws_total"], 1)
            # Healthy, and a picture given up is drawn whole when asked again.
            self.assertEqual(server.get("/healthz")[:3:2], (200, b"ok\n"))
            status, headers, body = server.get(targets[0])
            self.assertEqual((status, headers["content-type"], body[:2], len(body)),
                             (200, "image/bmp", b"BM", int.from_bytes(body[2:6], "little")))
            _, _, log = server.stop()
        # Every request whose client went away before its answer is logged
        # as such.
        gone = re.findall(r'"GET /board\.bmp\?[^"]*" 499 0 ', log)
        self.assertEqual(len(gone), values["fenvista_gone_not_drawn_total"] + values["fenvista_cancelled_draws_total"])

    def test_in_flight_bound_refuses_with_retry_after_and_gone_clients_are_not_drawn(self):
        with Server("--threads=1", "--inflight-mb=1", "--metrics") as server:
            # A client that asks for a 12 MB picture and does not read holds
            # it in flight, past the bound.
            hog = connect(server, receive_buffer=4096)
            hog.sendall(get(f"/board.bmp?fen={START}&size=2000"))
            deadline = time.monotonic() + 30 * SLOWDOWN
            while metrics(server)["fenvista_inflight_bytes"] < (1 << 20):
                self.assertLess(time.monotonic(), deadline, "the picture never went in flight")
                time.sleep(0.05)
            # A new picture waits a second for room, then is refused.
            waiting = connect(server)
            waiting.sendall(get(f"/board.png?fen={START}&size=90"))
            # Meanwhile clients ask for pictures and go away.
            for i in range(10):
                with connect(server) as s:
                    s.sendall(get(f"/board.png?fen={START}&size={100 + i}"))
            status, head, body = read_answer(waiting)
            self.assertEqual(status, 503)
            self.assertIn(b"\r\nRetry-After: 1\r\n", head)
            self.assertEqual(body, b"Busy: too many answers are waiting to be sent\n")
            waiting.close()
            deadline = time.monotonic() + 30 * SLOWDOWN
            while metrics(server)["fenvista_gone_not_drawn_total"] < 10:
                self.assertLess(time.monotonic(), deadline, metrics(server))
                time.sleep(0.05)
            values = metrics(server)
            self.assertEqual(values["fenvista_busy_refusals_total"], 1)
            self.assertEqual(values["fenvista_draw_seconds_count"], 1)  # the hog's picture alone
            hog.close()
            # With the hog gone there is room again.
            self.assertEqual(server.get(f"/board.png?fen={START}&size=90")[0], 200)


class Stopping(unittest.TestCase):
    def test_sigterm_answers_every_request_already_read(self):
        with Server("--threads=1", "--cache-mb=0") as server:
            sockets = []
            for i in range(80):
                s = connect(server)
                # Large enough that 80 of them outlast the pause below.
                s.sendall(get(f"/board.png?fen={START}&size={1500 + i}&style=adventurer&coordinates=1"))
                sockets.append(s)
            time.sleep(0.3 * SLOWDOWN)  # every request read and queued
            os.kill(server.pid, signal.SIGTERM)
            statuses = []
            for s in sockets:
                status, head, body = read_answer(s)
                statuses.append(status)
                if status == 503:
                    self.assertEqual(body, b"Stopping\n")
                    self.assertIn(b"\r\nConnection: close", head)
                else:
                    self.assertTrue(body.startswith(b"\x89PNG"))
                s.close()
            status, taken, stderr = server.stop()
        self.assertEqual(status, 0, stderr)
        self.assertLess(taken, 4.0 * SLOWDOWN)
        self.assertEqual(set(statuses) - {200, 503}, set())
        self.assertIn(503, statuses)


if __name__ == "__main__":
    unittest.main()
