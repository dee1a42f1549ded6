"""Animated games over HTTP: POST /game.gif with lila-gif's JSON or a PGN
body, and GET /game.gif?pgn=. The streamed GIFs are read by PIL and
giflib's tools, and every composed frame is compared with the single
/image.gif of its position; the positions of a PGN come from pgn-extract.
The chunked framing is read off a raw socket; bad bodies get whole
answers (status and message)."""

import io
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from PIL import Image

from serve_support import SLOWDOWN, START, Server, SharedServerTest, metrics

PGN_EXTRACT = shutil.which("pgn-extract") or (
    "/usr/games/pgn-extract" if os.path.exists("/usr/games/pgn-extract") else None)
START_FEN = START + " w KQkq - 0 1"

# A short game with a castling, a check, a capture and the arrows and
# circles of lichess's comments.
GAME_PGN = """[Event "Casual game"]
[Date "2024.05.01"]
[White "Anna"]
[Black "Boris"]
[Result "1-0"]

1. e4 {[%cal Ge2e4,Rd7d5]} e5 2. Nf3 Nc6 3. Bc4 {[%csl Yf7]} Nf6 4. O-O Bc5
5. Bxf7+ {[%cal Bf7e8][%csl Rf7]} Kxf7 6. Ng5+ Kg8 1-0
"""


def query(**params):
    return urllib.parse.urlencode(params, safe="/")


def read_answer(s):
    """(status, head bytes, raw body bytes) of one answer read off s to its
    end: chunked answers are read to their last chunk."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise AssertionError(f"closed in the head: {data!r}")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    status = int(head.split(b" ", 2)[1])
    length = re.search(rb"\r\ncontent-length: *(\d+)", head, re.I)
    if length:
        while len(rest) < int(length.group(1)):
            rest += s.recv(65536)
        return status, head, rest
    while not rest.endswith(b"\r\n0\r\n\r\n"):
        chunk = s.recv(65536)
        if not chunk:
            raise AssertionError("closed before the last chunk")
        rest += chunk
    return status, head, rest


def dechunk(raw):
    """The chunks of a chunked body, each checked against its size line."""
    chunks = []
    while True:
        line, raw = raw.split(b"\r\n", 1)
        size = int(line, 16)
        if size == 0:
            if raw != b"\r\n":
                raise AssertionError(f"bytes after the last chunk: {raw!r}")
            return chunks
        chunks.append(raw[:size])
        if raw[size:size + 2] != b"\r\n":
            raise AssertionError("a chunk does not end in CRLF")
        raw = raw[size + 2:]


def frames_of(gif):
    """Every composed frame (RGB bytes), its duration, and the file's info."""
    frames, durations = [], []
    with Image.open(io.BytesIO(gif)) as image:
        info = dict(image.info)
        size = image.size
        for k in range(image.n_frames):
            image.seek(k)
            durations.append(image.info.get("duration"))
            frames.append(image.convert("RGB").tobytes())
    return frames, durations, info, size


def single_pixels(body):
    with Image.open(io.BytesIO(body)) as image:
        return image.convert("RGB").tobytes()


class Games(SharedServerTest):

    def post(self, body, content_type="application/json", target="/game.gif", headers=None):
        if isinstance(body, str):
            body = body.encode()
        connection = self.server.connection()
        try:
            connection.request("POST", target, body=body, headers={"Content-Type": content_type, **(headers or {})})
            response = connection.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            connection.close()

    def single(self, params):
        status, headers, body = self.server.get("/image.gif?" + query(**params))
        self.assertEqual(status, 200, body)
        return single_pixels(body)

    def assert_frames_are_singles(self, gif, singles, delays):
        """The GIF's frames are the single pictures, shown for delays, then
        a 1 cs frame that repeats the last."""
        frames, durations, info, _ = frames_of(gif)
        self.assertEqual(len(frames), len(singles) + 1)
        for k, expected in enumerate(singles):
            self.assertEqual(frames[k], expected, f"frame {k}")
        self.assertEqual(frames[-1], singles[-1])
        self.assertEqual(durations, [10 * d for d in delays] + [10])
        self.assertEqual(info.get("loop"), 0)
        return info

    def test_json_game_frames_are_the_single_pictures(self):
        fens = [START_FEN,
                "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
                "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
                "rnbqkbnr/ppp1pppp/8/3P4/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2"]
        game = {
            "white": "Anna Ångström", "black": "Борис", "comment": "a test of lila-gif's JSON",
            "orientation": "black", "theme": "brown",
            "piece": "cburnett", "coordinates": True, "delay": 50,
            "frames": [
                {"fen": fens[0]},
                {"fen": fens[1], "lastMove": "e2e4", "arrows": "Gd7d5", "delay": 30},
                {"fen": fens[2], "lastMove": "d7d5", "squares": ["e4", "d5"], "arrows": ["Re4d5", "Bd1h5"]},
                {"fen": fens[3], "lastMove": "e4d5", "check": None, "delay": 700},
            ]}
        status, headers, gif = self.post(json.dumps(game), target="/game.gif?size=240")
        self.assertEqual(status, 200, gif)
        self.assertEqual(headers["content-type"], "image/gif")
        self.assertEqual(headers["transfer-encoding"], "chunked")
        self.assertEqual(headers["cache-control"], "no-store")
        self.assertNotIn("etag", headers)
        shared = {"size": 240, "orientation": "black", "theme": "brown", "style": "adventurer", "coordinates": 1,
                  "white": "Anna Ångström", "black": "Борис"}
        singles = [
            self.single({"fen": fens[0], **shared}),
            self.single({"fen": fens[1], "lastMove": "e2e4", "arrows": "Gd7d5", **shared}),
            self.single({"fen": fens[2], "lastMove": "d7d5", "squares": "e4,d5", "arrows": "Re4d5,Bd1h5", **shared}),
            self.single({"fen": fens[3], "lastMove": "e4d5", **shared}),
        ]
        info = self.assert_frames_are_singles(gif, singles, [50, 30, 50, 700])
        self.assertEqual(info.get("comment"), b"a test of lila-gif's JSON")
        self.assertGreater(frames_of(gif)[3][1], 240)  # the name bars above and below

    def test_json_delays_and_check(self):
        # Without delays of its own the last frame is shown for lastDelay;
        # check true marks the king of the side to move.
        checked = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3"
        game = {"frames": [{"fen": START_FEN}, {"fen": checked, "lastMove": "d8h4", "check": True}]}
        status, _, gif = self.post(json.dumps(game), target="/game.gif?size=120&lastDelay=250")
        self.assertEqual(status, 200, gif)
        singles = [self.single({"fen": START_FEN, "size": 120}),
                   self.single({"fen": checked, "lastMove": "d8h4", "check": "e1", "size": 120})]
        self.assert_frames_are_singles(gif, singles, [80, 250])

    @unittest.skipIf(PGN_EXTRACT is None, "pgn-extract is missing")
    def test_pgn_frames_are_pgn_extracts_positions(self):
        with tempfile.TemporaryDirectory(prefix="fenvista-games-") as folder:
            path = os.path.join(folder, "game.pgn")
            with open(path, "w") as f:
                f.write(GAME_PGN)

            def moves(notation):
                out = subprocess.run([PGN_EXTRACT, "-s", "--fencomments", "--nocomments", notation, path],
                                     capture_output=True, text=True, check=True).stdout
                text = out.split("\n\n", 1)[1]
                return re.findall(r"(\S+) \{ ([^}]*) \}", re.sub(r"\d+\.+ ", "", text.replace("\n", " ")))

            uci = moves("-Wuci")
            san = moves("-Wsan")
        self.assertEqual(len(uci), 12)
        marks = {1: "Ge2e4,Rd7d5", 5: "Yf7", 9: "Bf7e8,Rf7"}
        shared = {"size": 200, "theme": "green", "white": "Anna", "black": "Boris"}
        singles = [self.single({"fen": START, **shared})]
        for ply, ((move, fen), (written, _)) in enumerate(zip(uci, san), start=1):
            params = {"fen": fen.split()[0], "lastMove": move[:4], **shared}
            if written.endswith("+") or written.endswith("#"):
                side = fen.split()[1]
                placement = fen.split()[0]
                king = "K" if side == "w" else "k"
                rank_index, file_index = next((r, f) for r, row in enumerate(placement.split("/"))
                                              for f, c in enumerate(re.sub(r"\d", lambda m: "1" * int(m[0]), row))
                                              if c == king)
                params["check"] = "abcdefgh"[file_index] + str(8 - rank_index)
            if ply in marks:
                params["arrows"] = marks[ply]
            singles.append(self.single(params))
        delays = [40] * 12 + [300]

        status, headers, posted = self.post(GAME_PGN, "application/x-chess-pgn",
                                            "/game.gif?size=200&theme=green&delay=40&lastDelay=300")
        self.assertEqual(status, 200, posted)
        info = self.assert_frames_are_singles(posted, singles, delays)
        self.assertEqual(info.get("comment"), b"Anna - Boris, Casual game, 2024.05.01")

        target = "/game.gif?" + query(pgn=GAME_PGN, size=200, theme="green", delay=40, lastDelay=300)
        status, headers, got = self.server.get(target)
        self.assertEqual(status, 200, got)
        self.assertEqual(got, posted)
        self.assertRegex(headers["etag"], r'^"[0-9.]+-[0-9a-f]{32}"$')
        self.assertEqual(headers["cache-control"], "public, max-age=31536000, immutable")

    def test_get_is_cached_and_tagged_over_the_normalised_game(self):
        pgn = "1. e4 e5 2. Nf3 Nc6 *"
        first = "/game.gif?" + query(pgn=pgn, size=100)
        # The same game written otherwise: comments, blanks, a variation,
        # another order of parameters.
        same = "/game.gif?" + query(size=100, pgn='1.e4 {a comment} e5\n2. Nf3 (2. Nc3)\nNc6 *')
        status, headers, body = self.server.get(first)
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("transfer-encoding"), "chunked")
        status, again, cached = self.server.get(first)
        self.assertEqual(status, 200)
        self.assertEqual(again["content-length"], str(len(body)))  # from the cache, whole
        self.assertEqual(cached, body)
        self.assertEqual(again["etag"], headers["etag"])
        status, other, _ = self.server.get(same)
        self.assertEqual(other["etag"], headers["etag"])
        cases = [
            (headers["etag"], 304),
            ('"0.0.0-00000000000000000000000000000000"', 200),
            ("*", 304),
        ]
        for tag, expected in cases:
            with self.subTest(tag=tag):
                status, _, got = self.server.get(first, headers={"If-None-Match": tag})
                self.assertEqual(status, expected)
                self.assertEqual(got, b"" if expected == 304 else body)
        status, bigger, _ = self.server.get("/game.gif?" + query(pgn=pgn, size=101))
        self.assertNotEqual(bigger["etag"], headers["etag"])

    def test_head_sends_the_headers_alone(self):
        status, headers, body = self.server.get("/game.gif?" + query(pgn="1. d4 *"), method="HEAD")
        self.assertEqual(status, 200)
        self.assertEqual(body, b"")
        self.assertEqual(headers["content-type"], "image/gif")
        self.assertIn("etag", headers)

    def test_chunks_on_a_raw_socket(self):
        game = {"frames": [{"fen": START_FEN}] + [
            {"fen": f"rnbqkbnr/pppppppp/8/8/8/{'8' if k % 2 else '4P3'}/PPPPPPPP/RNBQKBNR"} for k in range(8)]}
        body = json.dumps(game).encode()
        with socket.create_connection((self.server.host, self.server.port), timeout=30) as s:
            s.sendall(b"POST /game.gif?size=64 HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
            status, head, raw = read_answer(s)
        self.assertEqual(status, 200)
        self.assertIn(b"\r\nTransfer-Encoding: chunked", head)
        self.assertNotIn(b"Content-Length", head)
        chunks = dechunk(raw)
        # The header and first frame, a chunk a frame, the closing frame
        # with the trailer.
        self.assertEqual(len(chunks), 10)
        self.assertTrue(chunks[0].startswith(b"GIF89a"))
        self.assertTrue(chunks[-1].endswith(b";"))
        gif = b"".join(chunks)
        frames, _, _, size = frames_of(gif)
        self.assertEqual((len(frames), size), (10, (64, 64)))
        if shutil.which("giftext"):
            with tempfile.NamedTemporaryFile(suffix=".gif") as f:
                f.write(gif)
                f.flush()
                text = subprocess.run(["giftext", f.name], capture_output=True, text=True, check=True).stdout
            self.assertIn("GIF file terminated normally.", text)
            self.assertEqual(text.count("Image #"), 10)
            self.assertIn("application block (Ext Code = 255", text)  # the loop
            self.assertEqual(re.findall(r"DelayTime: (\d+)", text), ["80"] * 8 + ["500", "1"])

    def test_a_body_sent_in_chunks(self):
        body = json.dumps({"frames": [{"fen": START_FEN}]}).encode()
        with socket.create_connection((self.server.host, self.server.port), timeout=30) as s:
            pieces = [body[:10], body[10:]]
            data = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n"
            s.sendall(b"POST /game.gif?size=50 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + data)
            status, _, raw = read_answer(s)
        self.assertEqual(status, 200)
        frames, _, _, size = frames_of(b"".join(dechunk(raw)))
        self.assertEqual((len(frames), size), (2, (50, 50)))

    def test_expect_100_continue(self):
        # The body follows the interim answer, as curl sends bodies over 1 KiB.
        body = json.dumps({"frames": [{"fen": START_FEN}]}).encode()
        with socket.create_connection((self.server.host, self.server.port), timeout=30) as s:
            s.sendall(b"POST /game.gif?size=30 HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                      b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n")
            interim = b""
            while not interim.endswith(b"\r\n\r\n"):
                interim += s.recv(1)
            self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(body)
            status, _, raw = read_answer(s)
        self.assertEqual(status, 200)
        self.assertEqual(frames_of(b"".join(dechunk(raw)))[3], (30, 30))

    @unittest.skipIf(shutil.which("curl") is None, "curl is missing")
    def test_curl_posts_a_pgn_file(self):
        # curl sends a body over 1 KiB after "Expect: 100-continue" and reads
        # the chunked answer; the comment pads the PGN past that.
        with tempfile.TemporaryDirectory(prefix="fenvista-games-") as folder:
            pgn = os.path.join(folder, "game.pgn")
            with open(pgn, "w") as f:
                f.write(GAME_PGN.replace(" e5 2.", " e5 {" + "a long comment " * 100 + "} 2."))
            out = os.path.join(folder, "game.gif")
            result = subprocess.run(
                ["curl", "-sS", "--max-time", "60", "-o", out, "-w", "%{http_code} %{content_type}",
                 "-H", "Content-Type: application/x-chess-pgn", "--data-binary", "@" + pgn,
                 f"http://{self.server.host}:{self.server.port}/game.gif?size=100"],
                capture_output=True, text=True, check=True)
            self.assertEqual(result.stdout, "200 image/gif")
            with open(out, "rb") as f:
                frames, durations, info, _ = frames_of(f.read())
        self.assertEqual(len(frames), 14)
        self.assertEqual(durations, [800] * 12 + [5000, 10])

    def test_frame_limit(self):
        tiny = {"frames": [{"fen": "8/8/8/8/8/8/8/8"}] * 601}
        status, _, gif = self.post(json.dumps(tiny), target="/game.gif?size=16")
        self.assertEqual(status, 200)
        self.assertEqual(Image.open(io.BytesIO(gif)).n_frames, 602)
        for count in (602, 1000, 10000):
            with self.subTest(frames=count):
                status, _, body = self.post(json.dumps({"frames": [{"fen": START}] * count}))
                self.assertEqual((status, body), (400, b'The field "frames" holds more than 601 frames '
                                                       b'(at most a first position and 600 plies)\n'))

    def test_bad_games_get_400_naming_the_field_and_frame(self):
        frame = {"fen": START}
        ok = [frame, frame, frame]
        cases = [
            ("not json", "application/json",
             "The game is not JSON: at line 1, column 2: syntax error while parsing value - invalid literal; "
             "last read: 'no'"),
            ('{"frames": [', "application/json",
             "The game is not JSON: at line 1, column 13: syntax error while parsing value - unexpected end of "
             "input; expected '[', '{', or a literal"),
            ("[1, 2]", "application/json",
             'The game is JSON but not an object: a game is {"frames": [{"fen": ...}, ...], ...}'),
            ("{}", None, 'The field "frames" is missing: a game is {"frames": [{"fen": ...}, ...], ...}'),
            ({"frames": []}, None, 'The field "frames" is empty: a game needs a frame at least'),
            ({"frames": "e4"}, None, 'The field "frames" is a string, where it takes a list of frames'),
            ({"frames": ok + ["e4"]}, None,
             'The field "frames[3]" is a string, where it takes an object such as {"fen": ...}'),
            ({"frames": ok + [{"fen": "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"}]}, None,
             'frames[3]: Invalid value for "fen": "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR" '
             "(invalid fen: rank 7 has 7 squares, not 8)"),
            ({"frames": ok + [{"lastMove": "e2e4"}]}, None, 'frames[3]: the field "fen" is missing'),
            ({"frames": ok + [{"fen": START, "delay": 1.5}]}, None,
             'The field "frames[3].delay" is a number with a fraction, where it takes a string, an integer or '
             "true/false"),
            ({"frames": ok + [{"fen": START, "delay": 70000}]}, None,
             'frames[3]: Invalid value for "delay": "70000" (centiseconds, an integer from 0 to 65535)'),
            ({"frames": ok + [{"fen": START, "arrows": ["Ge2e4", 5]}]}, None,
             'The field "frames[3].arrows[1]" is a number, where it takes a string'),
            ({"frames": ok + [{"fen": START, "lastMove": "e2e2"}]}, None,
             'frames[3]: Invalid value for "lastMove": "e2e2" (a move such as e2e4 or e7e8q: two different '
             "squares a1-h8 and an optional promotion q, r, b or n)"),
            ({"frames": ok + [{"fen": START, "colors": "brown"}]}, None,
             'Unknown field "colors" in frames[3] (a frame has fen, lastMove, check, delay, arrows and squares)'),
            ({"frames": [{"fen": START, "arrows": [["Ge2e4"]]}]}, None,
             "The game is nested deeper than a game's fields go: a frame's fields hold a value or a list of "
             "strings"),
            ({"white": 7, "frames": ok}, None, 'The field "white" is a number, where it takes a string'),
            ({"theme": "plaid", "frames": ok}, None,
             'Invalid value for "theme": "plaid" (book, brown, blue, green, wikipedia, ic, pink, purple or '
             "lichess-green; lichess-brown and lichess-blue are brown and blue)"),
            ({"fen": START, "frames": ok}, None,
             'The parameter "fen" cannot be given for a game: each picture takes it from the game'),
            ("1. e4 e5 2. Ke3 *", "application/x-chess-pgn",
             'The game cannot be read: pgn:1:13: game 1: 2.Ke3: impossible move "Ke3": no white king can go to e3'),
            ("1. e4 *\n\n1. d4 *\n", "application/x-chess-pgn",
             "The PGN holds more than one game: a request draws one"),
            ("  \n", "application/x-chess-pgn", "The PGN holds no game"),
        ]
        for body, content_type, message in cases:
            with self.subTest(body=body):
                text = body if isinstance(body, str) else json.dumps(body)
                status, headers, got = self.post(text, content_type or "application/json")
                self.assertEqual((status, got.decode()), (400, message + "\n"))
                self.assertEqual(headers["x-content-type-options"], "nosniff")

    def test_get_without_pgn_and_other_methods(self):
        cases = [
            ("GET", "/game.gif?size=200", 400,
             b'The parameter "pgn" is missing: give the game as pgn=... (its PGN, percent-encoded), or POST it\n'),
            ("GET", "/game.gif?pgn=1.+e4&pgn=1.+d4", 400,
             b'The parameter "pgn" is given twice: "pgn=1.+e4" and "pgn=1.+d4"\n'),
            ("PUT", "/game.gif", 405, b"Method not allowed\n"),
            ("POST", "/board.png", 405, b"Method not allowed\n"),
        ]
        for method, target, expected, message in cases:
            with self.subTest(method=method, target=target):
                status, headers, body = self.server.get(target, method=method)
                self.assertEqual((status, body), (expected, message))
                if expected == 405:
                    self.assertEqual(headers["allow"], "GET, HEAD, POST" if target == "/game.gif" else "GET, HEAD")

    def test_body_limits(self):
        # A game's body may take 1 MiB; past it, and past 64 KiB anywhere
        # else, 413, read from the head alone.
        padding = b" " * ((1 << 20) - 200)
        body = json.dumps({"frames": [{"fen": START}]}).encode() + padding
        status, _, _ = self.post(body, target="/game.gif?size=20")
        self.assertEqual(status, 200)
        cases = [
            ("/game.gif", (1 << 20) + 1),
            ("/game.gif", 10 * 1000 * 1000),
            ("/image.gif", 70000),
        ]
        for target, length in cases:
            with self.subTest(target=target, length=length):
                with socket.create_connection((self.server.host, self.server.port), timeout=30) as s:
                    s.sendall(b"POST " + target.encode() + b" HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                              str(length).encode() + b"\r\n\r\n")
                    status, head, got = read_answer(s)
                self.assertEqual((status, got), (413, b"Request body too large\n"))
        # Sent in chunks, the limit holds as the chunks come.
        with socket.create_connection((self.server.host, self.server.port), timeout=30) as s:
            s.sendall(b"POST /game.gif HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
            piece = b"%x\r\n%s\r\n" % (1 << 16, b" " * (1 << 16))
            try:
                for _ in range(17):
                    s.sendall(piece)
            except (BrokenPipeError, ConnectionResetError):
                pass
            status, _, got = read_answer(s)
        self.assertEqual((status, got), (413, b"Request body too large\n"))



BUSY = b"Busy: too many answers are waiting to be sent\n"


class GameRoom(unittest.TestCase):
    """A game under --inflight-mb: with no room left, each way of asking
    for one gets the whole 503 that pictures get, and once the room is
    back games are drawn again."""

    def test_no_room_for_a_game_then_room_again(self):
        game_json = json.dumps({"frames": [{"fen": START_FEN}, {"fen": START_FEN, "lastMove": "e2e4"}]}).encode()
        pgn = GAME_PGN.encode()

        def post(body, content_type, chunked=False):
            head = b"POST /game.gif?size=64 HTTP/1.1\r\nHost: x\r\nContent-Type: " + content_type.encode()
            if chunked:
                return head + b"\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
            return head + b"\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)

        # Each request, and the size and frames of its game when drawn: the
        # PGN's game has its players' name bars (5 px each at 64 px), 13
        # positions and the closing frame.
        requests = [
            ("JSON body", post(game_json, "application/json"), (64, 64), 3),
            ("PGN body", post(pgn, "application/x-chess-pgn"), (64, 74), 14),
            ("body in chunks", post(game_json, "application/json", chunked=True), (64, 64), 3),
            ("GET ?pgn=", b"GET /game.gif?size=64&" + query(pgn=GAME_PGN).encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n",
             (64, 74), 14),
        ]
        # --timeout: the client that does not read is not dropped meanwhile.
        with Server("--threads=1", "--inflight-mb=1", "--metrics", "--timeout=120") as server:
            # A client that asks for a 12 MB picture and does not read
            # holds it in flight, past the bound.
            hog = socket.socket()
            hog.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            hog.settimeout(30)
            hog.connect((server.host, server.port))
            hog.sendall(f"GET /board.bmp?fen={START}&size=2000 HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            deadline = time.monotonic() + 30 * SLOWDOWN
            while metrics(server)["fenvista_inflight_bytes"] < (1 << 20):
                self.assertLess(time.monotonic(), deadline, "the picture never went in flight")
                time.sleep(0.05)
            for name, request, _, _ in requests:
                with self.subTest(name):
                    with socket.create_connection((server.host, server.port), timeout=30) as s:
                        s.sendall(request)
                        status, head, body = read_answer(s)
                        self.assertEqual((status, body), (503, BUSY))
                        self.assertIn(b"\r\nRetry-After: 1\r\n", head)
                        self.assertIn(b"\r\nContent-Length: %d\r\n" % len(BUSY), head)
                        if request.startswith(b"POST"):
                            # Refused from the head, the body unread: the
                            # answer is whole, then the connection closes.
                            self.assertIn(b"\r\nConnection: close", head)
                            rest = b""
                            try:
                                while chunk := s.recv(65536):
                                    rest += chunk
                            except ConnectionResetError:
                                pass
                            self.assertEqual(rest, b"")
                        else:
                            # Refused by the pool: the connection serves the
                            # next request.
                            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                            self.assertEqual(read_answer(s)[::2], (200, b"ok\n"))
            values = metrics(server)
            self.assertEqual(values["fenvista_busy_refusals_total"], len(requests))
            self.assertEqual(values["fenvista_draw_seconds_count"], 1)  # the hog's picture alone
            # With the hog gone the room comes back, and every way of
            # asking draws the game.
            hog.close()
            deadline = time.monotonic() + 30 * SLOWDOWN
            while metrics(server)["fenvista_inflight_bytes"] != 0:
                self.assertLess(time.monotonic(), deadline, "the hog's room was never given back")
                time.sleep(0.05)
            for name, request, size, count in requests:
                with self.subTest(name, room=True):
                    with socket.create_connection((server.host, server.port), timeout=30) as s:
                        s.sendall(request)
                        status, head, raw = read_answer(s)
                    self.assertEqual(status, 200, raw)
                    frames, _, _, got = frames_of(b"".join(dechunk(raw)))
                    self.assertEqual((got, len(frames)), (size, count))
            self.assertEqual(server.get("/healthz")[:3:2], (200, b"ok\n"))
            self.assertEqual(metrics(server)["fenvista_busy_refusals_total"], len(requests))


if __name__ == "__main__":
    unittest.main()
