"""Runs fenvista-serve for a test: on 127.0.0.1, port 0, read from the
listening line through a pipe, stopped by its own pid.

The binary comes from FENVISTA_SERVE (set by CTest)."""

import http.client
import os
import resource
import select
import signal
import subprocess
import time
import unittest

SERVE = os.environ.get("FENVISTA_SERVE", "fenvista-serve")
START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"
LISTENING = "fenvista-serve listening on http://"
# Sanitizer builds run several times slower: time bounds stretch by this.
SANITIZED = os.environ.get("FENVISTA_SANITIZED") == "1"
SLOWDOWN = 10 if SANITIZED else 1


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Server:
    """fenvista-serve with the given options; a context manager."""

    def __init__(self, *options, start_timeout=30):
        self.process = subprocess.Popen([SERVE, "--port=0", *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        deadline = time.monotonic() + start_timeout
        line = b""
        while not line.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(0.0, remaining))
            if not ready:
                self.kill()
                raise AssertionError(f"no listening line within {start_timeout} s, only {line!r}")
            # Unbuffered: a buffered read would take more than select saw.
            byte = os.read(self.process.stdout.fileno(), 1)
            if not byte:
                self.process.wait()
                raise AssertionError(f"fenvista-serve ended ({self.process.returncode}) before listening: "
                                     f"{self.process.stderr.read().decode(errors='replace')}")
            line += byte
        text = line.decode()
        assert text.startswith(LISTENING), text
        address = text[len(LISTENING):].strip()
        self.host, port = address.rsplit(":", 1)
        self.port = int(port)
        self.stderr_text = None

    @property
    def pid(self):
        return self.process.pid

    def connection(self, timeout=30):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def get(self, target, method="GET", headers=None):
        """One request on a new connection: (status, headers dict with
        lower-case names, body)."""
        connection = self.connection()
        try:
            connection.request(method, target, headers=headers or {})
            response = connection.getresponse()
            body = response.read()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, body
        finally:
            connection.close()

    def alive(self):
        return self.process.poll() is None

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Sends sig to the server's pid and waits: (exit status, seconds
        taken, standard error)."""
        began = time.monotonic()
        if self.alive():
            os.kill(self.pid, sig)
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"fenvista-serve still running {timeout} s after signal {sig}")
        taken = time.monotonic() - began
        self.stderr_text = self.process.stderr.read().decode(errors="replace")
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, taken, self.stderr_text

    def kill(self):
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.alive():
            self.stop()
        return False


def metrics(server):
    """The service's /metrics as a dict of name to value."""
    status, _, body = server.get("/metrics")
    assert status == 200, status
    values = {}
    for line in body.decode().splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            values[name] = float(value)
    return values


class SharedServerTest(unittest.TestCase):
    """Test cases sharing one server, started with server_options, that
    must stop with status 0."""

    server_options = ()

    @classmethod
    def setUpClass(cls):
        cls.server = Server(*cls.server_options)

    @classmethod
    def tearDownClass(cls):
        status, _, stderr = cls.server.stop()
        if status != 0:
            raise AssertionError(f"fenvista-serve stopped with status {status}: {stderr}")
