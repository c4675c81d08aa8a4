"""End-to-end tests of `upload`: the multipart request byte for byte, the progress line, the
file's name in the form, files that cannot be sent, and answers and faults of the service."""

import fcntl
import os
import re
import signal
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_case import TOKEN, E2ETestCase, Step, answer  # noqa: E402

CHUNK = 8192
STORED = answer("HTTP/1.1 200 OK", b"stored")
BOUNDARY = re.compile(r'\Amultipart/form-data; boundary="([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-'
                      r'[89ab][0-9a-f]{3}-[0-9a-f]{12})"\Z')
PROGRESS_ONLY = rb"\A(\r\x1b\[2KProgress: \d+\.\d\d% \t)*\Z"


def _single(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def progress(percentages):
    return b"".join(b"\r\x1b[2KProgress: %s%% \t" % p.encode() for p in percentages)


def percentages(size):
    """What the progress line shows for a file of `size` bytes, in single precision."""
    shown = []
    for chunks in range(1, (size + CHUNK - 1) // CHUNK + 1):
        fraction = _single(_single(min(chunks * CHUNK, size)) / _single(size))
        shown.append("%.2f" % _single(fraction * 100.0))
    return shown


def disposition(filename, filename_star):
    return "form-data; name=file; filename=%s; filename*=utf-8''%s" % (filename, filename_star)


class UploadCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.write_token()

    def make_file(self, name, size=0, data=None):
        path = os.path.join(self.home, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data if data is not None else bytes(i % 251 for i in range(size)))
        return path

    def assert_upload(self, request, data, content_disposition):
        """The request is a complete upload of `data`; yields its boundary."""
        self.assertTrue(request.complete)
        self.assertEqual((request.method, request.target), ("POST", "/upload"))
        match = BOUNDARY.match(request.header("Content-Type") or "")
        self.assertIsNotNone(match, request.head)
        boundary = match.group(1).encode()
        self.assertEqual(request.head,
                         b"POST /upload HTTP/1.1\r\nHost: api.repkit.example\r\n"
                         b"X-Api-Key: " + TOKEN.encode() + b"\r\n"
                         b"Content-Type: multipart/form-data; boundary=\"" + boundary + b"\"\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(request.body))
        self.assertEqual(request.body,
                         b"--" + boundary + b"\r\n"
                         b"Content-Type: application/octet-stream\r\n"
                         b"Content-Disposition: " + content_disposition.encode() + b"\r\n\r\n" +
                         data + b"\r\n--" + boundary + b"--\r\n")
        return boundary


class UploadRequestTest(UploadCase):
    def test_the_request_byte_for_byte(self):
        path = self.make_file("hello_1.0_amd64.deb", 1000)
        value = disposition("hello_1.0_amd64.deb", "hello_1.0_amd64.deb")
        self.assertEqual(len(value), 88)
        boundaries = []
        for _ in range(2):
            self.script(STORED)
            self.assertEqual(self.run_repkit("upload", path), (0, progress(["100.00"]) + b"stored\n", b""))
        for request in self.requests(2):
            self.assertEqual(request.header("Content-Length"), "1237")
            with open(path, "rb") as source:
                boundaries.append(self.assert_upload(request, source.read(), value))
        self.assertNotEqual(boundaries[0], boundaries[1])
        self.assertEqual(self.proxy.targets, ["api.repkit.example:443"] * 2)

    def test_an_empty_file(self):
        path = self.make_file("hello_1.0_amd64.deb")
        self.script(STORED)
        self.assertEqual(self.run_repkit("upload", path), (0, b"stored\n", b""))
        (request,) = self.requests(1)
        self.assertEqual(request.header("Content-Length"), "237")
        self.assert_upload(request, b"", disposition("hello_1.0_amd64.deb", "hello_1.0_amd64.deb"))

    def test_file_names_in_the_form(self):
        cases = [
            ("my package.deb", '"my package.deb"', "my%20package.deb"),
            ("1:2.0-1_all.deb", '"1:2.0-1_all.deb"', "1%3A2.0-1_all.deb"),
            ("paquet-\u00e9.deb", '"=?utf-8?B?cGFxdWV0LcOpLmRlYg==?="', "paquet-%C3%A9.deb"),
            ("a\\b.deb", '"a\\b.deb"', "a%5Cb.deb"),
            ('"pkg.deb"', '"pkg.deb"', "%22pkg.deb%22"),
            ("~weird!#$&+^`|.deb", "~weird!#$&+^`|.deb", "~weird!#$&+^`|.deb"),
            ("50%'(x)*.deb", "\"50%'(x)*.deb\"", "50%25%27%28x%29%2A.deb"),
        ]
        for name, filename, filename_star in cases:
            with self.subTest(name=name):
                self.service.clear()
                path = self.make_file(name, data=b"x")
                self.assertEqual(self.run_repkit("upload", path)[0], 0)
                self.assert_upload(self.requests(1)[0], b"x", disposition(filename, filename_star))

    def test_the_base_name_is_that_of_the_path_as_typed(self):
        self.make_file("dir/sub/pkg.deb", data=b"x")
        real = self.make_file("real_1.0_all.deb", data=b"x")
        os.symlink(real, os.path.join(self.home, "link.deb"))
        cases = [(self.home, "dir/sub/pkg.deb", "pkg.deb"),
                 (os.path.join(self.home, "dir", "sub"), "pkg.deb", "pkg.deb"),
                 (os.path.join(self.home, "dir"), "../dir/./sub//pkg.deb", "pkg.deb"),
                 (self.home, "link.deb", "link.deb")]
        for cwd, path, name in cases:
            with self.subTest(path=path):
                self.service.clear()
                self.assertEqual(self.run_in(cwd, "upload", path), (0, progress(["100.00"]) + b"ok\n", b""))
                self.assert_upload(self.requests(1)[0], b"x", disposition(name, name))


class UploadProgressTest(UploadCase):
    def test_progress_line(self):
        anchors = {20000: ["40.96", "81.92", "100.00"], 8192: ["100.00"], 8193: ["99.99", "100.00"],
                   1: ["100.00"], 0: []}
        for size in (20000, 262144, 8192, 8193, 1, 0):
            with self.subTest(size=size):
                self.service.clear()
                shown = percentages(size)
                if size in anchors:
                    self.assertEqual(shown, anchors[size])
                if size == 262144:
                    self.assertEqual((len(shown), shown[0], shown[2], shown[-1]),
                                     (32, "3.12", "9.38", "100.00"))
                name = "p_%d.deb" % size
                path = self.make_file(name, size)
                self.script(STORED)
                self.assertEqual(self.run_repkit("upload", path), (0, progress(shown) + b"stored\n", b""))
                request = self.requests(1)[0]
                with open(path, "rb") as source:
                    self.assert_upload(request, source.read(), disposition(name, name))
                self.assertEqual(len(request.body), 199 + 2 * len(name) + size)

    def test_an_empty_answer_ends_the_line_after_the_tab(self):
        path = self.make_file("pkg.deb", 20000)
        self.script(answer("HTTP/1.1 200 OK"))
        self.assertEqual(self.run_repkit("upload", path), (0, progress(percentages(20000)) + b"\n", b""))


class UploadRefusedTest(UploadCase):
    def test_files_that_cannot_be_sent(self):
        home = os.path.realpath(self.home)
        self.make_file("pkg.deb", 10)
        self.make_file(" ", 10)
        self.make_file('"pkg.deb', 10)
        os.mkdir(os.path.join(home, "adir"))
        locked = self.make_file("locked.deb", 10)
        holder = open(locked, "rb")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)
        cases = [
            ("missing.deb", "Could not find file '%s/missing.deb'." % home),
            ("./adir/../missing.deb", "Could not find file '%s/missing.deb'." % home),
            ("nodir/pkg.deb", "Could not find a part of the path '%s/nodir/pkg.deb'." % home),
            ("pkg.deb/x.deb", "Could not find a part of the path '%s/pkg.deb/x.deb'." % home),
            ("adir", "Access to the path '%s/adir' is denied." % home),
            ("locked.deb", "The process cannot access the file '%s/locked.deb' because it is being "
                           "used by another process." % home),
            ("", "The value cannot be an empty string. (Parameter 'path')"),
            (" ", "The value cannot be an empty string or composed entirely of whitespace. "
                  "(Parameter 'fileName')"),
            ('"pkg.deb', "The format of value '\"pkg.deb' is invalid."),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                self.assert_fails(self.run_in(home, "upload", path), message)
        self.assert_no_connection()

    def test_a_stream_that_cannot_seek(self):
        result = self.run_repkit("upload", "/dev/stdin", stdin=b"not a file")
        self.assert_fails(result, "Stream does not support seeking.")
        self.assert_no_connection()

    def test_without_a_token_the_file_is_not_looked_at(self):
        os.remove(self.token_path)
        self.assert_fails(self.run_repkit("upload", os.path.join(self.home, "no", "such.deb")),
                          "No token found.")
        self.assert_no_connection()

    def test_a_shared_lock_does_not_stop_the_upload(self):
        path = self.make_file("pkg.deb", 10)
        with open(path, "rb") as reader:
            fcntl.flock(reader, fcntl.LOCK_SH)
            self.assertEqual(self.run_repkit("upload", path), (0, progress(["100.00"]) + b"ok\n", b""))


class UploadAnswerTest(UploadCase):
    def test_a_refusal_follows_the_progress(self):
        path = self.make_file("pkg.deb", 20000)
        self.script(answer("HTTP/1.1 401 Unauthorized", b"who are you"))
        self.assert_fails(self.run_repkit("upload", path),
                          "Response status code does not indicate success: 401 (Unauthorized).",
                          stdout=progress(percentages(20000)))
        self.assertTrue(self.requests(1)[0].complete)

    def test_a_307_sends_the_file_again_in_full(self):
        data = bytes(range(256)) * 80
        path = self.make_file("pkg.deb", data=data)
        self.script(answer("HTTP/1.1 307 Temporary Redirect", headers=("Location: /upload",)), STORED)
        self.assertEqual(self.run_repkit("upload", path),
                         (0, progress(percentages(len(data))) * 2 + b"stored\n", b""))
        first, second = self.requests(2)
        self.assertEqual(second.raw, first.raw)
        self.assert_upload(second, data, disposition("pkg.deb", "pkg.deb"))

    def test_a_redirect_to_get_sends_no_form(self):
        path = self.make_file("pkg.deb", 20000)
        self.script(answer("HTTP/1.1 303 See Other", headers=("Location: /status",)), STORED)
        self.assertEqual(self.run_repkit("upload", path),
                         (0, progress(percentages(20000)) + b"stored\n", b""))
        self.assertEqual(self.requests(2)[1].raw,
                         b"GET /status HTTP/1.1\r\nHost: api.repkit.example\r\n"
                         b"X-Api-Key: " + TOKEN.encode() + b"\r\n\r\n")

    def test_an_answer_sent_while_the_file_goes_out(self):
        path = self.make_file("big.deb", 3 << 20)
        self.script(Step(STORED, answer_before_body=True))
        self.assertEqual(self.run_repkit("upload", path),
                         (0, progress(percentages(3 << 20)) + b"stored\n", b""))
        with open(path, "rb") as source:
            self.assert_upload(self.requests(1)[0], source.read(), disposition("big.deb", "big.deb"))

    def test_the_service_drops_the_connection_mid_upload(self):
        path = self.make_file("big.deb", 1 << 20)
        self.script(Step(close_after_body_bytes=100000))
        code, out, err = self.run_repkit("upload", path, timeout=20)
        self.assertEqual(code, 1)
        self.assertRegex(out, PROGRESS_ONLY)
        self.assertRegex(err, rb"\AUnhandled exception: [\w.:]+: \S")
        self.assertFalse(self.requests(1, complete=False)[0].complete)

    def test_a_refusal_before_the_body_is_read_is_reported_as_the_refusal(self):
        # As front ends do with a body too large: answer after the head, then close without
        # reading on, so that sending the rest fails.
        path = self.make_file("big.deb", 32 << 20)
        refusal = answer("HTTP/1.1 413 Request Entity Too Large", headers=("Connection: close",))
        self.script(Step(refusal, answer_before_body=True, close_after_body_bytes=1))
        code, out, err = self.run_repkit("upload", path, timeout=60)
        self.assertEqual(code, 1, err)
        self.assertRegex(out, PROGRESS_ONLY)
        self.assertLess(len(out), len(progress(percentages(32 << 20))))  # the send did fail
        self.assert_report(err, "Response status code does not indicate success: 413 "
                                "(Request Entity Too Large).")
        self.assertFalse(self.requests(1, complete=False)[0].complete)


class UploadRefusedEarlyTest(UploadCase):
    """A service (or a front end) that refuses the request on its head alone: the upload stops
    once the answer is in, and the answer is reported as after a whole upload."""
    SIZE = 64 << 20
    REFUSALS = (("HTTP/1.1 413 Request Entity Too Large",
                 "Response status code does not indicate success: 413 (Request Entity Too Large)."),
                ("HTTP/1.1 401 Unauthorized",
                 "Response status code does not indicate success: 401 (Unauthorized)."))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.path = os.path.join(cls._kit_dir, "big.deb")
        with open(cls.path, "wb") as out:
            out.write(os.urandom(cls.SIZE))

    def upload_refused(self, message):
        code, out, err = self.run_repkit("upload", self.path, timeout=120)
        self.assertEqual(code, 1, err)
        self.assert_report(err, message)
        # The progress line stops where the sending stopped.
        self.assertRegex(out, PROGRESS_ONLY)
        self.assertNotIn(b"Progress: 100.00%", out)
        (request,) = self.requests()  # once the service has seen its end, or held it
        self.assertFalse(request.complete)
        self.assertLess(request.body_length, self.SIZE // 10)

    def test_a_refusal_stops_the_upload_whether_the_service_closes_reads_on_or_holds(self):
        ways = {"close": dict(answer_before_body=True, close_after_body_bytes=1),
                "read on": dict(answer_before_body=True),
                # Refused at a limit: the answer comes while the upload waits to send.
                "hold": dict(hold_after_body_bytes=1 << 20)}
        for status_line, message in self.REFUSALS:
            refusal = answer(status_line, b"refused", headers=("Connection: close",))
            for way, options in ways.items():
                with self.subTest(status=status_line, way=way):
                    self.service.clear()
                    self.script(Step(refusal, **options))
                    self.upload_refused(message)

    def test_an_interim_answer_is_read_past(self):
        refusal = (b"HTTP/1.1 100 Continue\r\n\r\n" +
                   answer("HTTP/1.1 413 Request Entity Too Large", headers=("Connection: close",)))
        self.script(Step(refusal, answer_before_body=True))
        self.upload_refused(self.REFUSALS[0][1])


class UploadInterruptTest(UploadCase):
    GRACE = 2.0

    def test_an_upload_the_service_stops_reading_ends_after_the_grace(self):
        # The sends stall on full socket buffers, and the copy waits on them.
        path = self.make_file("big.deb", data=os.urandom(64 << 20))
        for signum, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=signum.name):
                self.service.clear()
                self.script(Step(answer_before_body=True, hang=True))
                running = self.start_repkit("upload", path)
                self.requests(1, complete=False)
                started = time.monotonic()
                running.send_signal(signum)
                exit_code, out, err = running.wait(20)
                self.assertGreater(time.monotonic() - started, self.GRACE - 0.2)
                self.assertEqual((exit_code, err), (code, b""))
                self.assertRegex(out, PROGRESS_ONLY)


if __name__ == "__main__":
    unittest.main()
