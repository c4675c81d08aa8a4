"""End-to-end tests of `publish`: the request on the wire, the token checks, how answers become
output (status, charsets), redirects and cookies, and broken services and proxies."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_case import TOKEN, E2ETestCase, Step, answer  # noqa: E402
from harness import closed_port  # noqa: E402
import testca  # noqa: E402

HOST = b"api.repkit.example"


def publish_head(token=TOKEN.encode(), target=b"/publish", host=HOST, extra=b""):
    return (b"POST " + target + b" HTTP/1.1\r\nHost: " + host + b"\r\nX-Api-Key: " + token +
            b"\r\n" + extra + b"Content-Length: 0\r\n\r\n")


def redirect(status_line, location, *headers):
    return answer(status_line, headers=("Location: " + location,) + headers)


def status_message(code, reason=None):
    if reason is None:
        return "Response status code does not indicate success: %d." % code
    return "Response status code does not indicate success: %d (%s)." % (code, reason)


INVALID_CHARSET = ("The character set provided in ContentType is invalid. Cannot read content as "
                   "string using an invalid character set.")


class PublishRequestTest(E2ETestCase):
    def test_sends_exactly_the_publish_request(self):
        self.write_token()
        self.script(answer("HTTP/1.1 200 OK", b"Published 3 packages"))
        self.assertEqual(self.run_repkit("publish"), (0, b"Published 3 packages\n", b""))
        (request,) = self.requests()
        self.assertEqual(request.raw, publish_head())
        self.assertEqual(self.proxy.targets, ["api.repkit.example:443"])
        self.assertEqual(self.service.connections[0].sni, "api.repkit.example")

    def test_the_token_as_read_from_its_file(self):
        cases = [(b"", b""), (b"\xef\xbb\xbf" + TOKEN.encode(), TOKEN.encode()),
                 (b"\xff\xfe" + TOKEN.encode("utf-16-le"), TOKEN.encode()),
                 (b"  " + TOKEN.encode() + b"\t", b"  " + TOKEN.encode() + b"\t")]
        for content, sent in cases:
            with self.subTest(content=content):
                self.service.clear()
                self.write_token(content)
                self.assertEqual(self.run_repkit("publish"), (0, b"ok\n", b""))
                self.assertEqual(self.requests(1)[0].raw, publish_head(token=sent))

    def test_tokens_that_cannot_go_out(self):
        cases = [
            (None, "No token found.", False),
            (TOKEN + "\n", "New-line characters are not allowed in header values.", False),
            ("tk\r" + TOKEN, "New-line characters are not allowed in header values.", False),
            (TOKEN[:4] + "\0" + TOKEN[4:], "Null characters are not allowed in header values.", False),
            # Only the header block is refused: the connection itself is made.
            (TOKEN + "\u00e9", "Request headers must contain only ASCII characters.", True),
        ]
        for token, message, connects in cases:
            with self.subTest(token=token):
                self.service.clear()
                self.proxy.clear()
                if token is not None:
                    self.write_token(token)
                self.assert_fails(self.run_repkit("publish"), message)
                self.assert_nothing_sent()
                self.assertEqual(self.proxy.targets, ["api.repkit.example:443"] if connects else [])


class PublishAnswerTest(E2ETestCase):
    def test_answers(self):
        latin1 = "Content-Type: text/plain; charset=iso-8859-1"
        cases = [
            # (raw answer, stdout of a success, or the failure's message)
            (answer("HTTP/1.1 200 OK"), b"\n"),
            (answer("HTTP/1.1 200 OK", b"line\n"), b"line\n\n"),
            (answer("HTTP/1.1 201 Created", b"a\r\nb\n\n"), b"a\r\nb\n\n\n"),
            (answer("HTTP/1.1 299 Whatever", b"fine"), b"fine\n"),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
             b"abcde\n"),
            (b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", b"until the end\n"),
            (answer("HTTP/1.1 200 OK", b"caf\xe9 \xff", (latin1,)), "caf\u00e9 \u00ff\n".encode()),
            (answer("HTTP/1.1 200 OK", b"\xef\xbb\xbfhi"), b"hi\n"),
            (answer("HTTP/1.1 200 OK", b"\xef\xbb\xbfhi", ('Content-Type: text/plain; charset="utf-8"',)),
             b"hi\n"),
            (answer("HTTP/1.1 200 OK", b"\xff\xfeh\x00i\x00"), b"hi\n"),
            (answer("HTTP/1.1 200 OK", b"h\x00\xe9\x00", ("Content-Type: text/plain; charset=UTF-16LE",)),
             "h\u00e9\n".encode()),
            (answer("HTTP/1.1 200 OK", b"bad \xc3(", ()), "bad \ufffd(\n".encode()),
            (answer("HTTP/1.1 200 OK", b"x", ("Content-Type: text/plain; charset=utf8",)),
             INVALID_CHARSET),
            (answer("HTTP/1.1 204 No Content", b"", ("Content-Type: text/plain; charset=utf8",)), b"\n"),
            (answer("HTTP/1.1 200 OK", b"", ("Content-Type: text/plain; charset=nonesuch",)), b"\n"),
            (answer("HTTP/1.1 300 Multiple Choices", b"pick one"), status_message(300, "Multiple Choices")),
            (answer("HTTP/1.1 404 Not Found", b"secret body"), status_message(404, "Not Found")),
            (answer("HTTP/1.1 401 Unauthorized"), status_message(401, "Unauthorized")),
            (answer("HTTP/1.1 500"), status_message(500)),
            (answer("HTTP/1.1 503  "), status_message(503)),
        ]
        self.write_token()
        for raw, expected in cases:
            with self.subTest(answer=raw):
                self.script(raw)
                result = self.run_repkit("publish")
                if isinstance(expected, bytes):
                    self.assertEqual(result, (0, expected, b""))
                else:
                    self.assert_fails(result, expected)
                    self.assertNotIn(b"body", result.stderr)


class PublishRedirectTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.write_token()

    def test_methods_after_a_redirect(self):
        key = b"X-Api-Key: " + TOKEN.encode() + b"\r\n"
        get = b"GET /moved HTTP/1.1\r\nHost: api.repkit.example\r\n" + key + b"\r\n"
        cases = [
            ("307 Temporary Redirect", publish_head(target=b"/moved")),
            ("308 Permanent Redirect", publish_head(target=b"/moved")),
            ("301 Moved Permanently", get),
            ("302 Found", get),
            ("303 See Other", get),
        ]
        for status, second in cases:
            with self.subTest(status=status):
                self.service.clear()
                self.script(redirect("HTTP/1.1 " + status, "/moved"), answer("HTTP/1.1 200 OK", b"done"))
                self.assertEqual(self.run_repkit("publish"), (0, b"done\n", b""))
                first, again = self.requests(2)
                self.assertEqual((first.raw, again.raw), (publish_head(), second))

    def test_the_key_goes_to_the_same_origin_only(self):
        cases = [
            ("https://api.repkit.example/x", b"api.repkit.example", True),
            ("https://api.repkit.example:443/x", b"api.repkit.example", True),
            ("https://api.repkit.example:8443/x", b"api.repkit.example:8443", False),
            ("https://localhost/x", b"localhost", False),
        ]
        for location, host, keeps_key in cases:
            with self.subTest(location=location):
                self.service.clear()
                self.script(redirect("HTTP/1.1 307 Temporary Redirect", location))
                self.assertEqual(self.run_repkit("publish"), (0, b"ok\n", b""))
                second = self.requests(2)[1]
                expected = (publish_head(target=b"/x", host=host) if keeps_key else
                            b"POST /x HTTP/1.1\r\nHost: " + host + b"\r\nContent-Length: 0\r\n\r\n")
                self.assertEqual(second.raw, expected)

    def test_a_cookie_set_by_a_redirect_goes_along(self):
        self.script(redirect("HTTP/1.1 307 Temporary Redirect", "/again", "Set-Cookie: sid=a1b2; Path=/"))
        self.assertEqual(self.run_repkit("publish"), (0, b"ok\n", b""))
        self.assertEqual(self.requests(2)[1].raw,
                         publish_head(target=b"/again", extra=b"Cookie: sid=a1b2\r\n"))

    def test_a_redirect_away_from_https_is_not_followed(self):
        self.script(redirect("HTTP/1.1 302 Found", "http://api.repkit.example/x"))
        self.assert_fails(self.run_repkit("publish"), status_message(302, "Found"))
        self.assertEqual(len(self.requests()), 1)

    def test_at_most_fifty_redirects(self):
        hops = [redirect("HTTP/1.1 307 Temporary Redirect", "/hop%d" % n) for n in range(1, 51)]
        cases = [(answer("HTTP/1.1 200 OK", b"arrived"), None),
                 (redirect("HTTP/1.1 308 Permanent Redirect", "/hop51"),
                  status_message(308, "Permanent Redirect"))]
        for last, message in cases:
            with self.subTest(last=last[:12]):
                self.service.clear()
                self.script(*hops, last)
                result = self.run_repkit("publish")
                if message is None:
                    self.assertEqual(result, (0, b"arrived\n", b""))
                else:
                    self.assert_fails(result, message)
                requests = self.requests()
                self.assertEqual(len(requests), 51)
                self.assertEqual(requests[-1].raw, publish_head(target=b"/hop50"))


class PublishFaultTest(E2ETestCase):
    """Broken services and proxies: each a report and exit code 1, nothing hangs."""

    def test_broken_answers(self):
        full = answer("HTTP/1.1 200 OK", b"hello")
        cases = [
            ("closed before the status line", Step(close="before")),
            ("closed inside the status line", Step(full, close="middle", close_at=5)),
            ("closed after the status line",
             Step(full, close="middle", close_at=len(b"HTTP/1.1 200 OK\r\n"))),
            ("body cut short", Step(full, close="middle", close_at=len(full) - 2)),
            ("chunked body cut short",
             Step(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", close="middle",
                  close_at=1000)),
            ("not HTTP", Step(b"SSH-2.0-OpenSSH_9.2\r\n\r\n", close="after")),
        ]
        self.write_token()
        for name, step in cases:
            with self.subTest(name):
                self.script(step)
                code, out, err = self.run_repkit("publish", timeout=20)
                self.assertEqual((code, out), (1, b""))
                self.assertRegex(err, rb"\AUnhandled exception: [\w.:]+: \S")

    def test_no_way_to_the_service(self):
        dead_proxy = "http://127.0.0.1:%d" % closed_port()
        cases = [("proxy refuses", "refuse", None), ("proxy closes", "close", None),
                 ("proxy unreachable", "tunnel", dead_proxy)]
        self.write_token()
        for name, mode, proxy in cases:
            with self.subTest(name):
                self.proxy.mode = mode
                env = {"https_proxy": proxy} if proxy else None
                code, out, err = self.run_repkit("publish", env=env, timeout=20)
                self.assertEqual((code, out), (1, b""))
                self.assertRegex(err, rb"\AUnhandled exception: [\w.:]+: \S")
                self.assert_nothing_sent()

    def test_a_proxy_out_of_reach_is_named_without_its_user_name_or_password(self):
        port = closed_port()
        self.write_token()
        for variable in ("https_proxy", "HTTPS_PROXY", "all_proxy"):
            with self.subTest(variable):
                env = {"https_proxy": None,
                       variable: "http://alice:s3cret%%21@127.0.0.1:%d" % port}
                code, out, err = self.run_repkit("publish", env=env, timeout=20)
                self.assertEqual((code, out), (1, b""))
                self.assertRegex(err.decode(), r"\AUnhandled exception: [\w.:]+: " + re.escape(
                    "Could not reach the proxy http://127.0.0.1:%d (from %s): Failed to connect"
                    " to 127.0.0.1 port %d " % (port, variable, port)) + r".*" +
                    re.escape(" (api.repkit.example:443)") + r"\n")
                for secret in (b"s3cret", b"alice"):
                    self.assertNotIn(secret, out + err)
        self.assert_nothing_sent()

    def test_an_untrusted_certificate(self):
        other_ca = testca.generate(os.path.join(self.home, "other-ca"), ca_name="another CA")
        self.write_token()
        code, out, err = self.run_repkit("publish", env={"SSL_CERT_FILE": other_ca.ca_pem},
                                         timeout=20)
        self.assertEqual((code, out), (1, b""))
        self.assertRegex(err, rb"\AUnhandled exception: [\w.:]+: \S")
        self.assert_nothing_sent()


if __name__ == "__main__":
    unittest.main()
