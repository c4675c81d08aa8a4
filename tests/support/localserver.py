"""What the test service and the proxy share: a listener on 127.0.0.1 with one thread per connection."""

import os
import signal
import socket
import threading


class LocalServer:
    """Listens on 127.0.0.1 on a port the OS picks (self.port once started).

    Subclasses implement _handle(sock, number); stop() aborts every tracked
    socket so that no handler thread outlives it.
    """

    def __init__(self):
        self.port = None
        self._lock = threading.Condition()
        self._sockets = set()
        self._threads = []
        self._stopping = threading.Event()
        self._listener = None

    def start(self):
        self._listener = socket.create_server(("127.0.0.1", 0), backlog=64)
        self.port = self._listener.getsockname()[1]
        self._spawn(self._accept_loop)
        return self

    def stop(self):
        self._stopping.set()
        abort(self._listener)  # shutdown() is what wakes a blocked accept()
        with self._lock:
            sockets = list(self._sockets)
        for sock in sockets:
            abort(sock)
        for thread in list(self._threads):
            thread.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _handle(self, sock, number):
        raise NotImplementedError

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        with self._lock:
            self._threads = [t for t in self._threads if t.is_alive()]
            self._threads.append(thread)
        thread.start()

    def _track(self, sock, replaces=None):
        with self._lock:
            self._sockets.discard(replaces)
            self._sockets.add(sock)
        return sock

    def _forget(self, *socks):
        with self._lock:
            for sock in socks:
                self._sockets.discard(sock)
            self._lock.notify_all()
        for sock in socks:
            abort(sock)

    def _accept_loop(self):
        number = 0
        while not self._stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            number += 1
            self._track(sock)
            self._spawn(self._handle, sock, number)


def abort(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def write_atomically(path, data):
    temp = path + ".tmp"
    with open(temp, "wb") as out:
        out.write(data)
    os.replace(temp, path)


def serve_until_signalled(server, port_file):
    """Writes the port into port_file, then serves until SIGTERM or SIGINT."""
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    write_atomically(port_file, str(server.port).encode())
    while not stop.wait(0.5):
        pass
    server.stop()
