"""End-to-end tests of the command line: help, version, parse errors, response files, auth,
the colour of the error report and interrupts while an action runs."""

import os
import signal
import stat
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_case import REPORT, TOKEN, E2ETestCase, Step, answer  # noqa: E402

ROOT_HELP = (b"Description:\n  Repkit\n\n"
             b"Usage:\n  repkit [command] [options]\n\n"
             b"Options:\n"
             b"  -?, -h, --help  Show help and usage information\n"
             b"  --version       Show version information\n\n"
             b"Commands:\n"
             b"  upload <filepath>      Upload a apt package\n"
             b"  publish                Publish pending package\n"
             b"  auth <token>           Authorize with token\n"
             b"  remove <package-name>  Remove a package\n\n")
_HELP_OPTION = b"  -?, -h, --help  Show help and usage information\n\n"
UPLOAD_HELP = (b"Description:\n  Upload a apt package\n\n"
               b"Usage:\n  repkit upload <filepath> [options]\n\n"
               b"Arguments:\n  <filepath>\n\n"
               b"Options:\n" + _HELP_OPTION)
PUBLISH_HELP = (b"Description:\n  Publish pending package\n\n"
                b"Usage:\n  repkit publish [options]\n\n"
                b"Options:\n" + _HELP_OPTION)
AUTH_HELP = (b"Description:\n  Authorize with token\n\n"
             b"Usage:\n  repkit auth <token> [options]\n\n"
             b"Arguments:\n  <token>\n\n"
             b"Options:\n" + _HELP_OPTION)
REMOVE_HELP = (b"Description:\n  Remove a package\n\n"
               b"Usage:\n  repkit remove <package-name> [options]\n\n"
               b"Arguments:\n  <package-name>\n\n"
               b"Options:\n"
               b"  staged, -s      Remove the staged (unpublished) package\n" + _HELP_OPTION)

ESC = b"\x1b"
# What the terminfo description of xterm gives: orig_pair, then setaf with red.
XTERM = {"TERM": "xterm"}
XTERM_RESET = b"\x1b[39;49m"
XTERM_RED = b"\x1b[31m"


class HelpAndVersionTest(E2ETestCase):
    def test_help_texts(self):
        cases = [([alias], ROOT_HELP) for alias in ("-h", "/h", "-?", "/?", "--help")]
        cases += [
            (["upload", "--help"], UPLOAD_HELP),  # the missing path is no error here
            (["upload", "pkg.deb", "-h"], UPLOAD_HELP),
            (["publish", "/?"], PUBLISH_HELP),
            (["auth", "-?"], AUTH_HELP),
            (["remove", "/h"], REMOVE_HELP),
            (["remove", "-sh"], REMOVE_HELP),
            (["--help", "uplod"], ROOT_HELP),  # errors on the line are dropped
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_repkit(*args), (0, expected, b""))
        self.assert_no_connection()

    def test_version(self):
        code, out, err = self.run_repkit("--version")
        self.assertEqual((code, err), (0, b""))
        self.assertRegex(out, rb"\A1\.3\.1\+[0-9a-f]{40}\n\Z")


class ParseErrorTest(E2ETestCase):
    def test_parse_errors(self):
        def unmatched(arg, *suggestions):
            return b"'%s' was not matched. Did you mean one of the following?\n%s" % (
                arg, b"".join(s + b"\n" for s in suggestions))

        cases = [
            ([], ROOT_HELP, b"Required command was not provided.\n\n"),
            (["upload"], UPLOAD_HELP, b"Required argument missing for command: 'upload'.\n\n"),
            (["uplod", "pkg.deb"], unmatched(b"uplod", b"upload") + b"\n" + ROOT_HELP,
             b"Required command was not provided.\n"
             b"Unrecognized command or argument 'uplod'.\n"
             b"Unrecognized command or argument 'pkg.deb'.\n\n"),
            (["add"], unmatched(b"add", b"auth", b"-h") + b"\n" + ROOT_HELP,
             b"Required command was not provided.\nUnrecognized command or argument 'add'.\n\n"),
            (["remove", "a", "b"], unmatched(b"b", b"-s") + b"\n" + REMOVE_HELP,
             b"Unrecognized command or argument 'b'.\n\n"),
            (["remove", "staged"], REMOVE_HELP,
             b"Required argument missing for command: 'remove'.\n\n"),
            # After a subcommand --version is no option; publish has nothing to suggest.
            (["publish", "--version"], b"\n" + PUBLISH_HELP,
             b"Unrecognized command or argument '--version'.\n\n"),
        ]
        self.write_token()
        for args, out, err in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_repkit(*args), (1, out, err))
        self.assert_no_connection()

    def test_response_files(self):
        args_file = os.path.join(self.home, "args")
        with open(args_file, "w") as out:
            out.write("# the token of the test\n\nauth\n   %s  \n" % TOKEN)
        self.keep_secret(TOKEN)
        self.assertEqual(self.run_repkit("@" + args_file), (0, b"Token saved\n", b""))
        self.assertEqual(self.read_token(), TOKEN.encode())

        # A line is split like a command line, and an @ inside is expanded in turn.
        flag_file = os.path.join(self.home, "flag")
        with open(flag_file, "w") as out:
            out.write("-s\n")
        with open(args_file, "w") as out:
            out.write("remove hello\n@%s\n" % flag_file)
        self.assertEqual(self.run_repkit("@" + args_file), (0, b"\nok\n", b""))
        self.assertEqual(self.requests(1)[0].target, "/remove/incoming")

        missing = os.path.join(self.home, "missing")
        self.assertEqual(self.run_repkit("publish", "@" + missing),
                         (1, PUBLISH_HELP, b"Response file not found '%s'.\n\n" % missing.encode()))
        self.assertEqual(len(self.requests()), 1)


class AuthTest(E2ETestCase):
    def auth(self, token):
        self.keep_secret(token)
        return self.run_repkit("auth", token)

    def assert_token_file(self, content):
        self.assertEqual(self.read_token(), content)
        self.assertEqual(stat.S_IMODE(os.stat(self.token_path).st_mode), 0o600)

    def test_saves_and_replaces_the_token(self):
        self.assertFalse(os.path.exists(os.path.join(self.home, ".config")))
        self.assertEqual(self.auth("abc"), (0, b"Token saved\n", b""))
        self.assert_token_file(b"abc")
        self.assertEqual(self.auth("second-token"), (0, b"Token saved\n", b""))
        self.assert_token_file(b"second-token")
        self.assertEqual(self.auth(""), (0, b"Token saved\n", b""))
        self.assert_token_file(b"")
        self.assertEqual(self.auth("p\u00e4ss w\u00f6rd"), (0, b"Token saved\n", b""))
        self.assert_token_file("p\u00e4ss w\u00f6rd".encode())
        self.assert_no_connection()

    def test_tightens_the_mode_of_an_existing_file(self):
        self.write_token("old-token")
        os.chmod(self.token_path, 0o644)
        self.assertEqual(self.auth("new-token"), (0, b"Token saved\n", b""))
        self.assert_token_file(b"new-token")

    def test_leaves_an_existing_config_directory_alone(self):
        config = os.path.join(self.home, ".config")
        os.mkdir(config, 0o751)
        os.chmod(config, 0o751)
        self.assertEqual(self.auth("abc"), (0, b"Token saved\n", b""))
        self.assert_token_file(b"abc")
        self.assertEqual(stat.S_IMODE(os.stat(config).st_mode), 0o751)

    def test_a_file_where_the_directory_must_be(self):
        with open(os.path.join(self.home, ".config"), "w"):
            pass
        code, out, err = self.auth("abc")
        self.assertEqual((code, out), (1, b""))
        self.assertTrue(err.startswith(b"Unhandled exception: "), err)


class ErrorReportColourTest(E2ETestCase):
    """The colours come from the description of the terminal that TERM names."""

    NO_COLOUR = [("TERM=dumb", {"TERM": "dumb"}), ("TERM unset", {"TERM": None}),
                 ("TERM empty", {"TERM": ""}),
                 ("TERM=no-such-terminal", {"TERM": "no-such-terminal"}),
                 ("NO_COLOR", {"TERM": "xterm", "NO_COLOR": "1"})]

    def test_red_only_on_a_terminal_whose_description_has_colours(self):
        # publish without a token fails before any request.
        code, out, err = self.run_repkit_in_pty("publish", env=XTERM)
        self.assertEqual((code, out), (1, XTERM_RESET + XTERM_RED + XTERM_RESET))
        self.assert_report(err, "No token found.")
        self.assertNotIn(ESC, err)

        # On one terminal for both streams the report sits between the two.
        code, shown, _ = self.run_repkit_in_pty("publish", env=XTERM, stderr_tty=True)
        self.assertEqual(code, 1)
        self.assertTrue(shown.startswith(XTERM_RESET + XTERM_RED + REPORT.encode()), shown)
        self.assertTrue(shown.endswith(b"\r\n" + XTERM_RESET), shown)
        self.assertEqual(shown.count(ESC), 3)

        cases = [(name, self.run_repkit_in_pty("publish", env=env)) for name, env in self.NO_COLOUR]
        cases.append(("pipe", self.run_repkit("publish", env=XTERM)))
        for name, result in cases:
            with self.subTest(name):
                self.assert_fails(result, "No token found.")
                self.assertNotIn(ESC, result.stderr)

    def test_parse_errors_follow_the_same_rule(self):
        help_text = UPLOAD_HELP.replace(b"\n", b"\r\n")
        self.assertEqual(self.run_repkit_in_pty("upload", env=XTERM),
                         (1, XTERM_RESET + XTERM_RED + XTERM_RESET + help_text,
                          b"Required argument missing for command: 'upload'.\n\n"))
        for name, env in self.NO_COLOUR:
            with self.subTest(name):
                self.assertEqual(self.run_repkit_in_pty("upload", env=env),
                                 (1, help_text,
                                  b"Required argument missing for command: 'upload'.\n\n"))


class InterruptTest(E2ETestCase):
    GRACE = 2.0

    def start_publish(self, step):
        self.write_token()
        self.script(step)
        running = self.start_repkit("publish")
        self.requests(1)
        return running

    def test_a_hanging_action_ends_after_the_grace(self):
        for signum, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=signum.name):
                self.service.clear()
                running = self.start_publish(Step(hang=True))
                started = time.monotonic()
                running.send_signal(signum)
                result = running.wait(60)
                self.assertEqual(result, (code, b"", b""))
                # It waited for the action that long at least (a busy machine takes longer).
                self.assertGreater(time.monotonic() - started, self.GRACE - 0.2)

    def test_an_answer_within_the_grace_stands(self):
        release = threading.Event()
        running = self.start_publish(Step(answer("HTTP/1.1 200 OK", b"published"),
                                          release=release))
        running.send_signal(signal.SIGINT)
        running.send_signal(signal.SIGINT)  # a second one changes nothing
        time.sleep(0.1)  # so that the signals most likely come first; the outcome is the same
        release.set()
        self.assertEqual(running.wait(60), (0, b"published\n", b""))


if __name__ == "__main__":
    unittest.main()
