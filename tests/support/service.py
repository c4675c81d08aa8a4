"""An HTTPS test service on 127.0.0.1 that records raw requests and plays scripted raw answers.

In-process use:

    certs = testca.generate(tmp)
    with Service(certs, script=[Step(b"HTTP/1.1 201\\r\\nContent-Length: 0\\r\\n\\r\\n")]) as service:
        ... connect to 127.0.0.1:service.port (TLS, trust certs.ca_pem) ...
        request = service.wait_for_requests(1)[0]
        request.raw            # head + body exactly as received, chunk framing included

A script is a list of steps, one per request in arrival order across all
connections; when it is exhausted every request gets DEFAULT_ANSWER. A Step is
the raw answer bytes plus options (see Step). `sink=True` keeps only each
request's head, body length and sha256 (for benchmarks that upload a lot).

As a command (demo, benchmarks), until SIGTERM or SIGINT:

    python3 service.py --port-file F [--record-dir D] [--script S.json] [--tls-dir T]
                       [--sink] [--plain] [--offer-h2]

--tls-dir holds ca.pem/server.pem/server.key, made there when missing (default
D/tls, else a temp dir). The script file is a JSON list of step objects with
the keys of Step ("answer" is text whose characters U+0000..U+00FF stand for
bytes; "answer_b64" is base64 instead), or {"steps": [...]}. With a record dir,
each request N (from 1) leaves N.head, N.body (not in sink mode) and N.json
(connection, method, target, complete, body_length, body_sha256), and each
connection C leaves conn-C.json (sni, alpn, tls_version).
"""

import argparse
import base64
import dataclasses
import hashlib
import json
import os
import socket
import ssl
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testca  # noqa: E402
from localserver import LocalServer, serve_until_signalled, write_atomically  # noqa: E402

DEFAULT_ANSWER = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
_RECV_SIZE = 1 << 20  # in sink mode; tests read in smaller pieces (see _handle)
_TEST_RECV_SIZE = 256 << 10
_MAX_HEAD = 1 << 20


@dataclasses.dataclass
class Step:
    """How to answer one request.

    answer: the raw bytes sent back (status line, headers, body, all as given).
    delay: seconds to wait before answering.
    close: None (keep the connection unless a Connection: close header says
        otherwise), "before" (close without answering), "middle" (send the first
        close_at bytes of the answer, default half, then close abruptly), "after"
        (close after the whole answer).
    close_after_body_bytes: close abruptly once this many raw body bytes came in.
    hold_after_body_bytes: stop reading once this many raw body bytes came in (the request is
        recorded then, incomplete), answer then unless answer_before_body did, and hold the
        connection until stop(): a server that counts a body while it streams and refuses
        it at a limit.
    answer_before_body: answer as soon as the head is in, then read the body.
    hang: never answer; hold the connection until the client or stop() ends it.
    release: a threading.Event (in-process services only); the answer waits until it is set.
    """
    answer: bytes = DEFAULT_ANSWER
    delay: float = 0.0
    close: str = None
    close_at: int = None
    close_after_body_bytes: int = None
    hold_after_body_bytes: int = None
    answer_before_body: bool = False
    hang: bool = False
    release: threading.Event = None

    def __post_init__(self):
        if isinstance(self.answer, str):
            self.answer = self.answer.encode("latin-1")
        if self.close not in (None, "before", "middle", "after"):
            raise ValueError("close must be None, before, middle or after")

    @classmethod
    def from_json(cls, item):
        item = dict(item)
        if "answer_b64" in item:
            item["answer"] = base64.b64decode(item.pop("answer_b64"))
        return cls(**item)


@dataclasses.dataclass
class Request:
    """One request as received. In sink mode body is b"" and only body_length/body_sha256 tell."""
    number: int
    connection: int
    head: bytes
    body: bytes = b""
    body_length: int = 0
    body_sha256: str = ""
    complete: bool = False

    @property
    def raw(self):
        return self.head + self.body

    @property
    def request_line(self):
        return self.head.split(b"\r\n", 1)[0].decode("latin-1")

    @property
    def method(self):
        return self.request_line.split(" ")[0]

    @property
    def target(self):
        parts = self.request_line.split(" ")
        return parts[1] if len(parts) > 1 else ""

    @property
    def headers(self):
        """[(name, value)] in order, as latin-1 text."""
        return parse_headers(self.head)

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def decoded_body(self):
        """The body without chunk framing."""
        if (self.header("Transfer-Encoding") or "").lower() != "chunked":
            return self.body
        return dechunk(self.body)


@dataclasses.dataclass
class ConnectionInfo:
    number: int
    sni: str = None
    alpn: str = None
    tls_version: str = None


def parse_headers(head):
    lines = head.split(b"\r\n")[1:]
    headers = []
    for line in lines:
        if not line:
            continue
        name, _, value = line.partition(b":")
        headers.append((name.decode("latin-1"), value.strip().decode("latin-1")))
    return headers


def dechunk(body):
    out = bytearray()
    position = 0
    while True:
        end = body.index(b"\r\n", position)
        size = int(body[position:end].split(b";")[0].strip(), 16)
        position = end + 2
        if size == 0:
            return bytes(out)
        out += body[position:position + size]
        position += size + 2


class _Closed(Exception):
    """The peer closed, or the step wants the connection closed now."""


class _Hold(Exception):
    """The step wants no more of the body read."""


class _Reader:
    """Buffered reads from one socket; every byte handed out is passed on exactly once."""

    def __init__(self, sock, stopping, recv_size=_RECV_SIZE):
        self.sock = sock
        self.stopping = stopping
        self.buffer = bytearray()
        self.chunk = bytearray(recv_size)

    def fill(self):
        while True:
            if self.stopping.is_set():
                raise _Closed()
            try:
                n = self.sock.recv_into(self.chunk)
            except socket.timeout:
                continue  # an idle keep-alive connection
            except (OSError, ssl.SSLError):
                raise _Closed()
            if n == 0:
                raise _Closed()
            self.buffer += memoryview(self.chunk)[:n]
            return

    def read_head(self):
        """The head through its blank line, or None on a clean end before any byte."""
        while True:
            end = self.buffer.find(b"\r\n\r\n")
            if end >= 0:
                head = bytes(self.buffer[:end + 4])
                del self.buffer[:end + 4]
                return head
            if len(self.buffer) > _MAX_HEAD:
                raise _Closed()
            try:
                self.fill()
            except _Closed:
                if self.buffer:
                    raise
                return None

    def read_line(self, consume):
        while True:
            end = self.buffer.find(b"\n")
            if end >= 0:
                line = bytes(self.buffer[:end + 1])
                del self.buffer[:end + 1]
                consume(line)
                return line
            self.fill()

    def read_exact(self, count, consume):
        while count > 0:
            if not self.buffer:
                self.fill()
            take = min(count, len(self.buffer))
            consume(bytes(self.buffer[:take]) if take < len(self.buffer) else bytes(self.buffer))
            del self.buffer[:take]
            count -= take


class _BodySink:
    """Takes the raw body bytes of one request; raises _Closed once the step's limit is reached."""

    def __init__(self, request, keep, limit, hold=False):
        self.request = request
        self.keep = keep
        self.limit = limit
        self.hold = hold
        self.hash = hashlib.sha256()
        self.parts = []

    def __call__(self, data):
        if self.limit is not None:
            data = data[:max(0, self.limit - self.request.body_length)]
        self.request.body_length += len(data)
        self.hash.update(data)
        if self.keep:
            self.parts.append(data)
        if self.limit is not None and self.request.body_length >= self.limit:
            self.finish()
            raise _Hold() if self.hold else _Closed()

    def finish(self):
        self.request.body = b"".join(self.parts) if self.keep else b""
        self.request.body_sha256 = self.hash.hexdigest()


class Service(LocalServer):
    """The service; start() binds 127.0.0.1 on a port the OS picks (self.port)."""

    def __init__(self, certs=None, script=(), sink=False, record_dir=None, tls=True,
                 offer_h2=False):
        super().__init__()
        self.certs = certs
        self.offer_h2 = offer_h2
        self.sink = sink
        self.record_dir = record_dir
        self.tls = tls
        self._script = [s if isinstance(s, Step) else Step.from_json(s) for s in script]
        self._requests = []
        self._connections = []
        self._in_flight = 0  # requests read in part, not yet recorded

    # -- control -----------------------------------------------------------
    def start(self):
        if self.tls:
            self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._context.load_cert_chain(self.certs.server_pem, self.certs.server_key)
            # Offering h2 lets a test see whether a client asks for it (ConnectionInfo.alpn).
            self._context.set_alpn_protocols(["h2", "http/1.1"] if self.offer_h2 else ["http/1.1"])
            self._context.sni_callback = self._remember_sni
        if self.record_dir:
            os.makedirs(self.record_dir, exist_ok=True)
        return super().start()

    def set_script(self, steps):
        """Replaces the script; the next request plays its first step."""
        with self._lock:
            self._script = [s if isinstance(s, Step) else Step.from_json(s) for s in steps]

    def clear(self):
        with self._lock:
            self._requests.clear()
            self._connections.clear()

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def connections(self):
        with self._lock:
            return list(self._connections)

    def settle(self, timeout=30.0):
        """Waits until every request that came in is recorded (one cut short is recorded only
        once the service has seen the end of it); raises TimeoutError otherwise."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while self._in_flight:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("%d requests still coming in after %.1f s"
                                       % (self._in_flight, timeout))
                self._lock.wait(left)

    def wait_for_requests(self, count, timeout=10.0, complete=True):
        """The requests once `count` of them are in (and complete, unless told not to)."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                done = [r for r in self._requests if r.complete or not complete]
                if len(done) >= count:
                    return list(self._requests)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("%d of %d requests after %.1f s" % (len(done), count, timeout))
                self._lock.wait(left)

    # -- serving -----------------------------------------------------------
    def _remember_sni(self, sock, name, context):
        sock.repkit_sni = name

    def _handle(self, raw, number):
        info = ConnectionInfo(number)
        sock = raw
        try:
            if self.sink:
                # Benchmarks want the wire full; tests want what a client sends past an
                # answer to show, not to vanish into a deep buffer.
                raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            raw.settimeout(30)
            if self.tls:
                # wrap_socket takes over the descriptor; stop() must abort the new object.
                sock = self._track(self._context.wrap_socket(raw, server_side=True), replaces=raw)
                info.sni = getattr(sock, "repkit_sni", None)
                info.alpn = sock.selected_alpn_protocol()
                info.tls_version = sock.version()
            with self._lock:
                self._connections.append(info)
            self._record_connection(info)
            self._requests_on(sock, number)
        except (_Closed, OSError, ssl.SSLError):
            pass
        finally:
            self._forget(sock)

    def _next_step(self):
        with self._lock:
            return self._script.pop(0) if self._script else Step()

    def _requests_on(self, sock, number):
        reader = _Reader(sock, self._stopping, _RECV_SIZE if self.sink else _TEST_RECV_SIZE)
        while True:
            head = reader.read_head()
            if head is None:
                return
            step = self._next_step()
            with self._lock:
                request = Request(len(self._requests) + 1, number, head)
                self._requests.append(request)
                self._in_flight += 1
                # wait_for_requests(..., complete=False) waits for this, not the end.
                self._lock.notify_all()
            hold = step.hold_after_body_bytes is not None
            body = _BodySink(request, not self.sink,
                             step.hold_after_body_bytes if hold else step.close_after_body_bytes,
                             hold)
            answered = False
            complete = False
            try:
                if step.answer_before_body:
                    self._answer(sock, step)
                    answered = True
                _read_body(reader, head, body)
                complete = True
            except _Hold:
                self._done(request, body, False)
                if not answered:
                    self._answer(sock, step)
                self._stopping.wait()
                raise _Closed()
            except BaseException:
                self._done(request, body, False)
                raise
            self._done(request, body, complete)
            if not answered:
                if step.close == "before":
                    raise _Closed()
                self._answer(sock, step)
            closes = (step.close == "after" or _says_close(head) or _says_close(step.answer))
            if closes:
                _close_cleanly(sock)
                raise _Closed()

    def _answer(self, sock, step):
        if step.delay:
            if self._stopping.wait(step.delay):
                raise _Closed()
        if step.hang:
            self._stopping.wait()
            raise _Closed()
        if step.release is not None:
            while not step.release.wait(0.05):
                if self._stopping.is_set():
                    raise _Closed()
        if step.close == "middle":
            cut = step.close_at if step.close_at is not None else len(step.answer) // 2
            sock.sendall(step.answer[:cut])
            raise _Closed()
        sock.sendall(step.answer)

    def _done(self, request, body, complete):
        try:
            body.finish()
            request.complete = complete
            self._record_request(request)
        finally:
            with self._lock:
                self._in_flight -= 1
                self._lock.notify_all()

    def _record_request(self, request):
        if not self.record_dir:
            return
        base = os.path.join(self.record_dir, str(request.number))
        write_atomically(base + ".head", request.head)
        if not self.sink:
            write_atomically(base + ".body", request.body)
        meta = {"number": request.number, "connection": request.connection,
                "method": request.method, "target": request.target,
                "complete": request.complete, "body_length": request.body_length,
                "body_sha256": request.body_sha256}
        write_atomically(base + ".json", json.dumps(meta).encode())

    def _record_connection(self, info):
        if self.record_dir:
            write_atomically(os.path.join(self.record_dir, "conn-%d.json" % info.number),
                   json.dumps(dataclasses.asdict(info)).encode())


def _read_body(reader, head, consume):
    headers = parse_headers(head)
    values = {name.lower(): value for name, value in headers}
    if "chunked" in values.get("transfer-encoding", "").lower():
        while True:
            line = reader.read_line(consume)
            size = int(line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while reader.read_line(consume) not in (b"\r\n", b"\n"):
                    pass
                return
            reader.read_exact(size, consume)
            reader.read_line(consume)
    elif "content-length" in values:
        reader.read_exact(int(values["content-length"]), consume)


def _says_close(message):
    head = message.split(b"\r\n\r\n", 1)[0]
    return any(name.lower() == "connection" and "close" in value.lower()
               for name, value in parse_headers(head))


def _close_cleanly(sock):
    """Sends TLS close_notify (bounded wait) so that readers see a clean end."""
    if isinstance(sock, ssl.SSLSocket):
        try:
            sock.settimeout(0.5)
            sock.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass


def load_script(path):
    with open(path, encoding="utf-8") as source:
        data = json.load(source)
    if isinstance(data, dict):
        data = data.get("steps", [])
    return [Step.from_json(item) for item in data]


def main(argv=None):
    parser = argparse.ArgumentParser(description="HTTPS test service on 127.0.0.1")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--record-dir")
    parser.add_argument("--script")
    parser.add_argument("--tls-dir")
    parser.add_argument("--sink", action="store_true")
    parser.add_argument("--plain", action="store_true", help="plain HTTP, no TLS")
    parser.add_argument("--offer-h2", action="store_true",
                        help="offer h2 in ALPN too (to see whether a client takes it)")
    args = parser.parse_args(argv)

    certs = None
    if not args.plain:
        tls_dir = args.tls_dir or (os.path.join(args.record_dir, "tls") if args.record_dir
                                   else tempfile.mkdtemp(prefix="repkit-tls-"))
        certs = testca.load_or_generate(tls_dir)
    script = load_script(args.script) if args.script else []
    service = Service(certs, script, sink=args.sink, record_dir=args.record_dir,
                      tls=not args.plain, offer_h2=args.offer_h2).start()
    serve_until_signalled(service, args.port_file)


if __name__ == "__main__":
    main()
