"""Checks the test kit itself (CA, service, proxy, runner) with Python's own HTTPS client."""

import hashlib
import http.client
import os
import signal
import ssl
import sys
import unittest
import unittest.mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import KitTestCase, Step, wait_until  # noqa: E402


class KitTest(KitTestCase):
    def connect(self, host="api.repkit.example"):
        """An HTTPS connection tunnelled through the kit's proxy, trusting only the test CA."""
        context = ssl.create_default_context(cafile=self.certs.ca_pem)
        connection = http.client.HTTPSConnection("127.0.0.1", self.proxy.port, context=context,
                                                 timeout=10)
        connection.set_tunnel(host, 443)
        self.addCleanup(connection.close)
        return connection

    def test_records_requests_byte_for_byte_and_plays_the_script(self):
        self.script(b"HTTP/1.1 201\r\nTransfer-Encoding: chunked\r\nSet-Cookie: a=b\r\n\r\n"
                    b"3\r\nabc\r\n0\r\n\r\n")
        connection = self.connect()
        connection.request("POST", "/upload", body=iter([b"hello", b"world!"]),
                           headers={"X-Api-Key": "k"}, encode_chunked=True)
        response = connection.getresponse()
        self.assertEqual((response.status, response.reason, response.read()), (201, "", b"abc"))
        self.assertEqual(response.getheader("Set-Cookie"), "a=b")
        # The script is used up: the default answer, on the same connection.
        connection.request("POST", "/publish", body=b"12345")
        self.assertEqual(connection.getresponse().read(), b"ok")

        first, second = self.requests(2)
        self.assertEqual(first.raw,
                         b"POST /upload HTTP/1.1\r\nHost: api.repkit.example\r\n"
                         b"Accept-Encoding: identity\r\nTransfer-Encoding: chunked\r\n"
                         b"X-Api-Key: k\r\n\r\n"
                         b"5\r\nhello\r\n6\r\nworld!\r\n0\r\n\r\n")
        self.assertEqual(first.decoded_body(), b"helloworld!")
        self.assertEqual((second.target, second.body, second.connection),
                         ("/publish", b"12345", first.connection))
        self.assertEqual(self.proxy.targets, ["api.repkit.example:443"])
        info = self.service.connections[0]
        self.assertEqual(info.sni, "api.repkit.example")

    def test_the_certificate_fits_the_names_and_nothing_else(self):
        self.connect("localhost").request("GET", "/")
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.connect("other.repkit.example").request("GET", "/")

    def test_closing_modes(self):
        short = b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"
        cases = [
            (Step(close="before"), http.client.RemoteDisconnected),
            (Step(short + b"67890", close="middle", close_at=len(short)),
             http.client.IncompleteRead),
        ]
        for step, error in cases:
            with self.subTest(step=step):
                self.script(step)
                connection = self.connect()
                with self.assertRaises(error):
                    connection.request("POST", "/", body=b"x")
                    connection.getresponse().read()

    def test_close_while_the_body_arrives(self):
        self.script(Step(close_after_body_bytes=1000))
        connection = self.connect()
        with self.assertRaises(OSError):
            connection.request("POST", "/", body=b"y" * (8 << 20))
            connection.getresponse().read()
        request = self.requests(1, complete=False)[0]
        self.assertFalse(request.complete)
        self.assertEqual(request.body, b"y" * 1000)

    def test_answer_before_the_body_then_read_it(self):
        self.script(Step(b"HTTP/1.1 413 Too Large\r\nContent-Length: 0\r\n\r\n",
                         answer_before_body=True, delay=0.05))
        connection = self.connect()
        connection.request("POST", "/", body=b"z" * 100000)
        self.assertEqual(connection.getresponse().status, 413)
        self.assertEqual(self.requests(1)[0].body, b"z" * 100000)

    def test_refused_and_closed_tunnels(self):
        for mode, error in (("refuse", "403"), ("close", "")):
            with self.subTest(mode=mode):
                self.proxy.mode = mode
                with self.assertRaisesRegex(OSError, error):
                    self.connect().request("GET", "/")

    def test_runner_gives_a_terminal_and_delivers_signals(self):
        tty = "import os, sys; sys.stdout.write(str(os.isatty(1))); sys.stderr.write('e')"
        self.assertEqual(self.run_program([sys.executable, "-c", tty]), (0, b"False", b"e"))
        self.assertEqual(self.run_program([sys.executable, "-c", tty], pty_stdout=True),
                         (0, b"True", b"e"))
        # Whatever terminal runs the tests, the program sees a TERM only where a test sets one.
        env = ("import os; print(os.environ['HOME'], os.environ['https_proxy'], "
               "'NO_COLOR' in os.environ, os.environ.get('TERM'))")
        with unittest.mock.patch.dict(os.environ, {"TERM": "xterm"}):
            code, out, _ = self.run_program([sys.executable, "-c", env], env={"NO_COLOR": None})
            self.assertEqual(out.decode().split(), [self.home, self.proxy.url, "False", "None"])
            code, out, _ = self.run_program([sys.executable, "-c", env], env={"TERM": "dumb"})
            self.assertEqual(out.decode().split()[-1], "dumb")

        sleeper = self.start_program([sys.executable, "-c",
                                      "import time; print('up', flush=True); time.sleep(30)"])
        self.assertTrue(wait_until(lambda: sleeper.stdout_so_far() == b"up\n"))
        sleeper.send_signal(signal.SIGTERM)
        self.assertEqual(sleeper.wait(10).exit_code, -signal.SIGTERM)


class SinkTest(KitTestCase):
    service_options = {"sink": True}

    def test_keeps_the_head_length_and_checksum_only(self):
        body = os.urandom(3 << 20)
        context = ssl.create_default_context(cafile=self.certs.ca_pem)
        connection = http.client.HTTPSConnection("localhost", self.service.port, context=context,
                                                 timeout=10)
        self.addCleanup(connection.close)
        connection.request("POST", "/upload", body=body)
        self.assertEqual(connection.getresponse().read(), b"ok")
        request = self.requests(1)[0]
        self.assertEqual((request.body, request.body_length, request.body_sha256),
                         (b"", len(body), hashlib.sha256(body).hexdigest()))
        self.assertTrue(request.head.startswith(b"POST /upload HTTP/1.1\r\n"))


if __name__ == "__main__":
    unittest.main()
