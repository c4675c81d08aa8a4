"""An HTTP CONNECT proxy on 127.0.0.1 that sends every tunnel to one local port.

    with Proxy(target_port=service.port) as proxy:
        env["https_proxy"] = "http://127.0.0.1:%d" % proxy.port
        ...
        proxy.targets      # ["api.repkit.example:443", ...] as asked for in each CONNECT
        proxy.heads        # the raw CONNECT request heads (Proxy-Authorization included)

Whatever host:port a client asks for, the tunnel goes to 127.0.0.1:target_port,
so a client can use the real service name and reach the local test service.
mode: "tunnel" (default), "refuse" (answer refuse_answer, 403 by default, and
close), "close" (close without answering) or "hang" (never answer). Requests other than CONNECT get
405. As a command, until SIGTERM or SIGINT:

    python3 proxy.py --port-file F --target-port P [--mode tunnel|refuse|close|hang]
                     [--record-file R]    (R: one CONNECT target per line)
"""

import argparse
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from localserver import LocalServer, abort, serve_until_signalled  # noqa: E402

REFUSE_ANSWER = b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
_RELAY_SIZE = 1 << 20
_MAX_HEAD = 64 << 10


class Proxy(LocalServer):
    def __init__(self, target_port, target_host="127.0.0.1", mode="tunnel",
                 refuse_answer=REFUSE_ANSWER, record_file=None, socket_buffer=None):
        super().__init__()
        self.socket_buffer = socket_buffer
        self.target_port = target_port
        self.target_host = target_host
        self.mode = mode
        self.refuse_answer = refuse_answer
        self.record_file = record_file
        self._targets = []
        self._heads = []

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    @property
    def targets(self):
        with self._lock:
            return list(self._targets)

    @property
    def heads(self):
        with self._lock:
            return list(self._heads)

    def clear(self):
        with self._lock:
            self._targets.clear()
            self._heads.clear()

    def _handle(self, client, number):
        upstream = None
        try:
            client.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head:
                data = client.recv(4096)
                if not data or len(head) > _MAX_HEAD:
                    return
                head += data
            head, _, rest = head.partition(b"\r\n\r\n")
            head += b"\r\n\r\n"
            parts = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
            if len(parts) < 2 or parts[0] != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                               b"Connection: close\r\n\r\n")
                return
            self._record(parts[1], head)
            if self.mode == "close":
                return
            if self.mode == "hang":
                self._stopping.wait()
                return
            if self.mode == "refuse":
                client.sendall(self.refuse_answer)
                return
            try:
                upstream = self._track(socket.create_connection(
                    (self.target_host, self.target_port), timeout=10))
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            client.settimeout(None)
            upstream.settimeout(None)
            for sock in (client, upstream):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self.socket_buffer:
                client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.socket_buffer)
                upstream.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, self.socket_buffer)
            # Shallow buffers hold shallow relays too: what the proxy holds is bounded.
            size = min(_RELAY_SIZE, self.socket_buffer or _RELAY_SIZE)
            back = threading.Thread(target=_relay, args=(upstream, client, size), daemon=True)
            back.start()
            _relay(client, upstream, size)
            back.join()
        except OSError:
            pass
        finally:
            self._forget(client, *([upstream] if upstream else []))

    def _record(self, target, head):
        with self._lock:
            self._targets.append(target)
            self._heads.append(head)
            if self.record_file:
                with open(self.record_file, "a") as out:
                    out.write(target + "\n")


def _relay(source, sink, size=_RELAY_SIZE):
    """Copies until end of stream, then passes the end on (half-close).

    When the sink breaks, this direction just stops: what the sink had sent the other way
    before it went (an answer, then a reset) still goes through, in order, as on one wire."""
    buffer = bytearray(size)
    view = memoryview(buffer)
    while True:
        try:
            n = source.recv_into(buffer)
        except OSError:
            abort(source)
            abort(sink)
            return
        if n == 0:
            break
        try:
            sink.sendall(view[:n])
        except OSError:
            return
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def main(argv=None):
    parser = argparse.ArgumentParser(description="HTTP CONNECT proxy on 127.0.0.1")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--mode", choices=("tunnel", "refuse", "close", "hang"), default="tunnel")
    parser.add_argument("--record-file")
    args = parser.parse_args(argv)
    proxy = Proxy(args.target_port, mode=args.mode, record_file=args.record_file).start()
    serve_until_signalled(proxy, args.port_file)


if __name__ == "__main__":
    main()
