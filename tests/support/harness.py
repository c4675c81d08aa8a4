"""Helpers for end-to-end tests (Python unittest) that run the built program against the local kit.

Import from a test file under tests/:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    from harness import RepkitTestCase, Step

    class PublishTest(RepkitTestCase):
        def test_prints_the_answer(self):
            self.write_token("t0k3n")
            self.script(Step(b"HTTP/1.1 200 OK\\r\\nContent-Length: 4\\r\\n\\r\\ndone"))
            code, out, err = self.run_repkit("publish")
            self.assertEqual((code, out, err), (0, b"done\\n", b""))
            request = self.requests(1)[0]
            self.assertEqual(request.head, b"POST /publish HTTP/1.1\\r\\n...")

Once per test class (setUpClass): a throw-away CA (self.certs: ca_pem,
server_pem, server_key), the HTTPS test service (self.service, see
service.Service) and the CONNECT proxy in front of it (self.proxy, see
proxy.Proxy; every tunnel, e.g. to api.repkit.example:443, lands on the service).
Before each test: the service's script and records and the proxy's records
and mode are reset, and self.home is a fresh empty temp dir (removed after).

Running the program (path: $REPKIT_BIN, else <repo>/build/repkit; when
REPKIT_BIN is unset and that file is missing, RepkitTestCase skips):
  run_repkit(*args, env=None, stdin=b"", timeout=60, home=None) -> Result(exit_code, stdout, stderr)
      environment: HOME=self.home, https_proxy=http://127.0.0.1:<proxy port>,
      SSL_CERT_FILE=<ca.pem>, LANG=C.UTF-8, PATH, sanitizer options; nothing
      else (TERM, NO_COLOR and other proxy variables are not passed, so the
      terminal of whoever runs the tests never shows: a test that wants a
      terminal type sets TERM). `env` adds or replaces variables; a value of
      None removes one. Result is a named tuple:
      `code, out, err = self.run_repkit(...)`. A signal death gives -signum.
  run_repkit_in_pty(*args, env=None, timeout=60, columns=80, stderr_tty=False)
      -> Result; standard output (and standard input) are a terminal; stdout is
      what the terminal showed (a pty turns "\\n" into "\\r\\n"); stderr is a pipe
      unless stderr_tty, then it is mixed into stdout.
  start_repkit(*args, env=None, pty=False, ...) -> Running: .pid, .send_signal(sig),
      .stdout_so_far(), .wait(timeout) -> Result, .kill(). For interrupt tests: script a Step(hang=True),
      wait for self.requests(1, complete=False), then send SIGINT or SIGTERM.
  run_program(argv, env=None, ...) / start_program(argv, ...) do the same for any command.

State and records:
  env() -> the environment dict the program gets.
  token_path -> <home>/.config/repkit/token; write_token(text or bytes) creates
      the directories and the file; read_token() -> bytes, or None when absent.
  script(*steps) -> the service's answers, one per request (bytes or Step); then
      service.DEFAULT_ANSWER ("HTTP/1.1 200 OK ... ok").
  requests(count=None, timeout=30, complete=True) -> [service.Request]: .raw
      (head + body exactly as received), .head, .body, .decoded_body(),
      .method, .target, .headers, .header(name), .complete, .connection.
  proxy.targets -> ["api.repkit.example:443", ...]; proxy.mode = "refuse" | "close" | "hang".
  service.connections -> [ConnectionInfo(sni, alpn, tls_version)].
  closed_port() -> a port on 127.0.0.1 that nothing listens on.
"""

import collections
import os
import pty
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testca  # noqa: E402
from proxy import Proxy  # noqa: E402

# The service, the proxy and the test share this process: with Python's default switch
# interval (5 ms) an answer can wait that long for its relay thread while the other direction
# keeps the interpreter busy, and a client sees it megabytes late.
sys.setswitchinterval(0.0005)
from service import DEFAULT_ANSWER, Request, Service, Step  # noqa: E402,F401

REPO_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
_PASSED_THROUGH = ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")

Result = collections.namedtuple("Result", "exit_code stdout stderr")


def repkit_binary():
    return os.environ.get("REPKIT_BIN") or os.path.join(REPO_ROOT, "build", "repkit")


class Running:
    """A started child process; wait() collects its output."""

    def __init__(self, process, output_threads, outputs, master_fd=None):
        self.process = process
        self.pid = process.pid
        self._threads = output_threads
        self._outputs = outputs
        self._master_fd = master_fd

    def stdout_so_far(self):
        return bytes(self._outputs["stdout"])

    def send_signal(self, signum):
        self.process.send_signal(signum)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()

    def wait(self, timeout=60):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        finally:
            for thread in self._threads:
                thread.join(timeout=10)
            for stream in (self.process.stdout, self.process.stderr):
                if stream is not None:
                    stream.close()
            if self._master_fd is not None:
                os.close(self._master_fd)
                self._master_fd = None
        return Result(code, bytes(self._outputs["stdout"]), bytes(self._outputs["stderr"]))


def _drain(fd_or_file, sink):
    """Reads until end of stream; a pty master reports the end as EIO."""
    read = fd_or_file.read1 if hasattr(fd_or_file, "read1") else (lambda n: os.read(fd_or_file, n))
    while True:
        try:
            data = read(65536)
        except OSError:
            return
        if not data:
            return
        sink += data


def start_program(argv, env, stdin=b"", pty_stdout=False, stderr_tty=False, columns=80, cwd=None):
    outputs = {"stdout": bytearray(), "stderr": bytearray()}
    threads = []
    if not pty_stdout:
        process = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for name, stream in (("stdout", process.stdout), ("stderr", process.stderr)):
            threads.append(threading.Thread(target=_drain, args=(stream, outputs[name]), daemon=True))
        _feed(process, stdin)
        for thread in threads:
            thread.start()
        return Running(process, threads, outputs)

    master, slave = pty.openpty()
    _set_window(slave, columns)
    process = subprocess.Popen(argv, env=env, cwd=cwd, stdin=slave, stdout=slave,
                               stderr=slave if stderr_tty else subprocess.PIPE,
                               start_new_session=True)
    os.close(slave)  # else the master never sees the end
    threads.append(threading.Thread(target=_drain, args=(master, outputs["stdout"]), daemon=True))
    if not stderr_tty:
        threads.append(threading.Thread(target=_drain, args=(process.stderr, outputs["stderr"]),
                                        daemon=True))
    for thread in threads:
        thread.start()
    return Running(process, threads, outputs, master_fd=master)


def _feed(process, data):
    try:
        if data:
            process.stdin.write(data)
        process.stdin.close()
    except BrokenPipeError:
        pass


def _set_window(fd, columns):
    import fcntl
    import struct
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


def run_program(argv, env, timeout=60, **options):
    return start_program(argv, env, **options).wait(timeout)


class KitTestCase(unittest.TestCase):
    """Starts the CA, the service and the proxy once per class; a fresh HOME per test."""

    service_options = {}  # extra Service(...) arguments for a class, e.g. {"sink": True}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls._kit_dir = tempfile.mkdtemp(prefix="repkit-kit-")
        cls.certs = testca.generate(os.path.join(cls._kit_dir, "tls"))
        cls.service = Service(cls.certs, **cls.service_options).start()
        cls.proxy = Proxy(cls.service.port, socket_buffer=128 << 10).start()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.stop()
        cls.service.stop()
        shutil.rmtree(cls._kit_dir, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.service.set_script([])
        self.service.clear()
        self.proxy.clear()
        self.proxy.mode = "tunnel"
        self.home = tempfile.mkdtemp(prefix="repkit-home-")
        self.addCleanup(shutil.rmtree, self.home, True)

    # -- environment and state ----------------------------------------------
    def env(self, extra=None, home=None):
        env = {name: os.environ[name] for name in _PASSED_THROUGH if name in os.environ}
        env.update({"HOME": home or self.home, "https_proxy": self.proxy.url,
                    "SSL_CERT_FILE": self.certs.ca_pem, "LANG": "C.UTF-8"})
        for name, value in (extra or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    @property
    def token_path(self):
        return os.path.join(self.home, ".config", "repkit", "token")

    def write_token(self, token):
        os.makedirs(os.path.dirname(self.token_path), exist_ok=True)
        with open(self.token_path, "wb") as out:
            out.write(token.encode("utf-8") if isinstance(token, str) else token)
        return self.token_path

    def read_token(self):
        try:
            with open(self.token_path, "rb") as source:
                return source.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def script(self, *steps):
        self.service.set_script([s if isinstance(s, Step) else Step(s) for s in steps])

    def requests(self, count=None, timeout=30, complete=True):
        if count is None:
            self.service.settle()
            return self.service.requests
        return self.service.wait_for_requests(count, timeout, complete)

    # -- running ------------------------------------------------------------
    def run_program(self, argv, env=None, timeout=60, home=None, **options):
        return run_program(argv, self.env(env, home), timeout, **options)

    def start_program(self, argv, env=None, home=None, **options):
        running = start_program(argv, self.env(env, home), **options)
        self.addCleanup(running.kill)
        return running


class RepkitTestCase(KitTestCase):
    """KitTestCase plus the program: run_repkit, run_repkit_in_pty, start_repkit."""

    def setUp(self):
        binary = repkit_binary()
        if not os.access(binary, os.X_OK):
            if "REPKIT_BIN" in os.environ:
                self.fail("REPKIT_BIN=%s is not an executable" % binary)
            self.skipTest("no program at %s (build it or set REPKIT_BIN)" % binary)
        super().setUp()
        self.binary = binary

    def run_repkit(self, *args, env=None, stdin=b"", timeout=60, home=None):
        return self.run_program([self.binary, *args], env, timeout, home, stdin=stdin)

    def run_repkit_in_pty(self, *args, env=None, timeout=60, home=None, columns=80,
                          stderr_tty=False):
        return self.run_program([self.binary, *args], env, timeout, home, pty_stdout=True,
                                columns=columns, stderr_tty=stderr_tty)

    def start_repkit(self, *args, env=None, home=None, pty=False, stdin=b""):
        if pty:
            return self.start_program([self.binary, *args], env, home, pty_stdout=True)
        return self.start_program([self.binary, *args], env, home, stdin=stdin)


def closed_port():
    """A port on 127.0.0.1 that nothing listens on: bound, then released."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_until(predicate, timeout=10.0, interval=0.02):
    """Polls predicate until it is true; False after timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return bool(predicate())


__all__ = ["DEFAULT_ANSWER", "KitTestCase", "RepkitTestCase", "Request", "Result", "Running",
           "Step", "closed_port", "repkit_binary", "run_program", "start_program",
           "wait_until"]
