"""End-to-end tests of `remove`: which set the flag picks, the chunked JSON request byte for byte,
how names are escaped, and what stdout holds on success and failure."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_case import TOKEN, E2ETestCase, answer  # noqa: E402


def chunked_json(text):
    data = text.encode("utf-8")
    return b"%X\r\n%s\r\n0\r\n\r\n" % (len(data), data)


def remove_request(target, text):
    return (b"POST " + target + b" HTTP/1.1\r\nHost: api.repkit.example\r\n"
            b"X-Api-Key: " + TOKEN.encode() + b"\r\nTransfer-Encoding: chunked\r\n"
            b"Content-Type: application/json; charset=utf-8\r\n\r\n" + chunked_json(text))


class RemoveTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.write_token()

    def test_the_request_byte_for_byte(self):
        self.script(answer("HTTP/1.1 200 OK", b"Removed hello"))
        self.assertEqual(self.run_repkit("remove", "hello"), (0, b"\nRemoved hello\n", b""))
        (request,) = self.requests(1)
        self.assertEqual(request.raw, remove_request(b"/remove/pooled", '{"Files":["hello"]}'))
        self.assertTrue(request.raw.endswith(b"\r\n\r\n13\r\n{\"Files\":[\"hello\"]}\r\n0\r\n\r\n"))
        self.assertIsNone(request.header("Content-Length"))

    def test_which_set(self):
        cases = [
            (["hello"], b"/remove/pooled", "hello"),
            (["--staged", "hello"], b"/remove/incoming", "hello"),
            (["hello", "--staged"], b"/remove/incoming", "hello"),
            (["-s", "hello"], b"/remove/incoming", "hello"),
            (["hello", "-s"], b"/remove/incoming", "hello"),
            (["staged", "hello"], b"/remove/incoming", "hello"),
            (["hello", "staged"], b"/remove/incoming", "hello"),
            (["--staged:true", "hello"], b"/remove/incoming", "hello"),
            (["--staged", "false", "hello"], b"/remove/pooled", "hello"),
            (["--", "staged"], b"/remove/pooled", "staged"),
            (["-s", "--", "-s"], b"/remove/incoming", "-s"),
        ]
        for args, target, name in cases:
            with self.subTest(args=args):
                self.service.clear()
                self.assertEqual(self.run_repkit("remove", *args), (0, b"\nok\n", b""))
                self.assertEqual(self.requests(1)[0].raw,
                                 remove_request(target, '{"Files":["%s"]}' % name))

    def test_names_as_the_json_writer_escapes_them(self):
        cases = [
            ("", '""'),
            ("my package", '"my package"'),
            ("caf\u00e9", '"caf\\u00E9"'),
            ("libc++1", '"libc\\u002B\\u002B1"'),
            ("a\"b'c&<>`", '"a\\u0022b\\u0027c\\u0026\\u003C\\u003E\\u0060"'),
            ("back\\slash/solidus", '"back\\\\slash/solidus"'),
            ("tab\there\nnl\x7f", '"tab\\there\\nnl\\u007F"'),
            ("\U0001F600", '"\\uD83D\\uDE00"'),
            ("pkg_1.0~rc:2-x", '"pkg_1.0~rc:2-x"'),
        ]
        for name, json_text in cases:
            with self.subTest(name=name):
                self.service.clear()
                self.assertEqual(self.run_repkit("remove", name), (0, b"\nok\n", b""))
                self.assertEqual(self.requests(1)[0].raw,
                                 remove_request(b"/remove/pooled", '{"Files":[%s]}' % json_text))

    def test_a_long_name_goes_out_in_two_chunks(self):
        # The text before the closing brace fits one buffer up to 14745 bytes.
        for length, chunks in ((14745 - 13, 1), (14745 - 12, 2)):
            with self.subTest(length=length):
                self.service.clear()
                name = "n" * length
                self.assertEqual(self.run_repkit("remove", name), (0, b"\nok\n", b""))
                request = self.requests(1)[0]
                text = ('{"Files":["%s"]}' % name).encode()
                expected = (chunked_json(text.decode()) if chunks == 1 else
                            b"%X\r\n%s\r\n1\r\n}\r\n0\r\n\r\n" % (len(text) - 1, text[:-1]))
                self.assertEqual(request.body, expected)

    def test_answers_and_failures(self):
        cases = [
            (answer("HTTP/1.1 200 OK"), (0, b"\n\n")),
            (answer("HTTP/1.1 200 OK", b"two\nlines\n"), (0, b"\ntwo\nlines\n\n")),
            (answer("HTTP/1.1 404 Not Found", b"no such package"),
             "Response status code does not indicate success: 404 (Not Found)."),
        ]
        for raw, expected in cases:
            with self.subTest(answer=raw[:24]):
                self.script(raw)
                result = self.run_repkit("remove", "hello")
                if isinstance(expected, tuple):
                    self.assertEqual(result, expected + (b"",))
                else:
                    self.assert_fails(result, expected, stdout=b"\n")

    def test_a_307_sends_the_body_again(self):
        self.script(answer("HTTP/1.1 307 Temporary Redirect", headers=("Location: /remove/v2",)))
        self.assertEqual(self.run_repkit("remove", "-s", "hello"), (0, b"\nok\n", b""))
        first, second = self.requests(2)
        self.assertEqual(second.raw, first.raw.replace(b"/remove/incoming", b"/remove/v2"))

    def test_tokens_that_stop_it_before_any_output(self):
        cases = [(None, "No token found."),
                 (TOKEN + "\n", "New-line characters are not allowed in header values.")]
        for token, message in cases:
            with self.subTest(token=token):
                os.remove(self.token_path)
                if token is not None:
                    self.write_token(token)
                self.assert_fails(self.run_repkit("remove", "hello"), message)
                self.assert_no_connection()
                self.write_token()

    def test_an_empty_token_is_sent(self):
        self.write_token("")
        self.assertEqual(self.run_repkit("remove", "hello"), (0, b"\nok\n", b""))
        self.assertIn(b"\r\nX-Api-Key: \r\n", self.requests(1)[0].head)


if __name__ == "__main__":
    unittest.main()
