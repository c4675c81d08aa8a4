"""The base class of the end-to-end test files: the kit's RepkitTestCase plus checks every test wants.

Every run of the program goes through run_program or start_program, and both
check that no token the test wrote (or passed to `auth`) shows up in the
program's standard output or standard error.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
# Step is passed on to the test files.
from harness import RepkitTestCase, Step  # noqa: E402,F401

TOKEN = "tk-7Qz9xLp2"
REPORT = "Unhandled exception: "


def answer(status_line, body=b"", headers=()):
    """A raw HTTP/1.1 answer with a Content-Length."""
    head = [status_line.encode("latin-1")]
    head += [h.encode("latin-1") for h in headers]
    head.append(b"Content-Length: %d" % len(body))
    return b"\r\n".join(head) + b"\r\n\r\n" + body


class E2ETestCase(RepkitTestCase):
    def setUp(self):
        super().setUp()
        self.secrets = [TOKEN.encode()]  # in whatever form a test writes it

    def write_token(self, token=TOKEN):
        self.keep_secret(token)
        return super().write_token(token)

    def keep_secret(self, token):
        data = token.encode("utf-8") if isinstance(token, str) else token
        if len(data.strip()) >= 3:  # shorter ones would match by chance
            self.secrets.append(data.strip())

    def assert_no_secret(self, result):
        for secret in self.secrets:
            for name, stream in (("stdout", result.stdout), ("stderr", result.stderr)):
                self.assertNotIn(secret, stream, "the token leaked into " + name)

    def run_program(self, argv, env=None, timeout=30, home=None, **options):
        result = super().run_program(argv, env, timeout, home, **options)
        self.assert_no_secret(result)
        return result

    def start_program(self, argv, env=None, home=None, **options):
        running = super().start_program(argv, env, home, **options)
        wait = running.wait

        def checked_wait(timeout=30):
            result = wait(timeout)
            self.assert_no_secret(result)
            return result

        running.wait = checked_wait
        return running

    def run_in(self, cwd, *args):
        """run_repkit with another working directory."""
        return self.run_program([self.binary, *args], cwd=cwd)

    # -- assertions ---------------------------------------------------------
    def assert_report(self, stderr, message):
        """stderr is one error report whose first line carries `message`."""
        self.assertRegex(stderr.decode("utf-8", "replace"),
                         r"\A" + re.escape(REPORT) + r"[\w.:]+: " + re.escape(message) + r"\n")

    def assert_fails(self, result, message, stdout=b""):
        self.assertEqual((result.exit_code, result.stdout), (1, stdout), result.stderr)
        self.assert_report(result.stderr, message)

    def assert_nothing_sent(self):
        self.assertEqual(self.requests(), [])

    def assert_no_connection(self):
        self.assert_nothing_sent()
        self.assertEqual(self.proxy.targets, [])
