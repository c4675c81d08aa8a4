"""End-to-end tests of the program where its surroundings fail it: standard output that cannot
be written, standard descriptors closed at start, and the token file under concurrent `auth`
runs, a full file system and a symbolic link."""

import os
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_case import TOKEN, E2ETestCase, Step, answer  # noqa: E402
from harness import Result  # noqa: E402

FULL = "Could not write to standard output: No space left on device."


class EnvironmentCase(E2ETestCase):
    def start_with(self, args, stdout, stdin=subprocess.DEVNULL, closed=()):
        """Starts repkit with the given standard output (and input), standard error a pipe;
        `closed` lists descriptors the program starts without."""
        def close_descriptors():
            for fd in closed:
                os.close(fd)

        process = subprocess.Popen([self.binary, *args], env=self.env(), stdin=stdin,
                                   stdout=stdout, stderr=subprocess.PIPE,
                                   preexec_fn=close_descriptors)
        self.addCleanup(process.kill)
        return process

    def finish(self, process, timeout=30):
        err = process.communicate(timeout=timeout)[1]
        result = Result(process.returncode, b"", err)
        self.assert_no_secret(result)
        return result

    def run_with(self, args, stdout, **options):
        return self.finish(self.start_with(args, stdout, **options))

    def run_to_full(self, *args):
        with open("/dev/full", "wb") as full:
            return self.run_with(args, full)


class FullOutputTest(EnvironmentCase):
    def test_an_answer_that_cannot_be_written_fails_the_command(self):
        self.write_token()
        self.script(answer("HTTP/1.1 200 OK", b"published"))
        result = self.run_to_full("publish")
        self.assertEqual(result.exit_code, 1, result.stderr)
        self.assert_report(result.stderr, FULL)
        self.assertEqual(len(self.requests()), 1)

    def test_auth_saves_the_token_but_fails_on_its_line(self):
        token = "fresh-token-123"
        self.keep_secret(token)
        result = self.run_to_full("auth", token)
        self.assertEqual(result.exit_code, 1, result.stderr)
        self.assert_report(result.stderr, FULL)
        self.assertEqual(self.read_token(), token.encode())

    def test_help_version_and_parse_errors_end_with_one_line(self):
        line = FULL.encode() + b"\n"
        cases = [(["--help"], line), (["remove", "-h"], line), (["--version"], line),
                 (["[suggest]"], line), (["uplod"], line),
                 (["upload"], b"Required argument missing for command: 'upload'.\n\n" + line)]
        for args, stderr in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_to_full(*args), (1, b"", stderr))

    def test_a_reader_that_went_away_still_ends_the_run_by_sigpipe(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        with os.fdopen(write_end, "wb") as closed_pipe:
            result = self.run_with(["--help"], closed_pipe)
        self.assertEqual(result, (-signal.SIGPIPE, b"", b""))


class ClosedDescriptorsTest(EnvironmentCase):
    def test_output_to_a_closed_descriptor_is_discarded(self):
        self.write_token()
        self.script(answer("HTTP/1.1 200 OK", b"published"))
        self.assertEqual(self.run_with(["publish"], None, stdin=None, closed=(0, 1)),
                         (0, b"", b""))

    def test_an_interrupt_is_honoured_with_input_and_output_closed(self):
        self.write_token()
        package = os.path.join(self.home, "big.deb")
        with open(package, "wb") as out:
            out.write(os.urandom(256 * 1024))
        self.script(Step(hang=True))
        process = self.start_with(["upload", package], None, stdin=None, closed=(0, 1))
        self.requests(1, complete=False)
        process.send_signal(signal.SIGINT)
        try:
            result = self.finish(process, timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the interrupt was not acted on")
        self.assertIn(result.exit_code, (1, 130), result)


class TokenFileTest(EnvironmentCase):
    def auth(self, token):
        self.keep_secret(token)
        return self.run_repkit("auth", token)

    def assert_token_file(self, expected):
        self.assertEqual(self.read_token(), expected)
        info = os.lstat(self.token_path)
        self.assertTrue(stat.S_ISREG(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o600)
        self.assertEqual(os.listdir(os.path.dirname(self.token_path)), ["token"])

    def test_concurrent_runs_leave_one_whole_token(self):
        short, long = "short-tok", "a-much-longer-token-" + "x" * 4000
        self.keep_secret(short)
        self.keep_secret(long)
        for _ in range(200):
            runs = [subprocess.Popen([self.binary, "auth", token], env=self.env(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE) for token in (short, long)]
            for run in runs:
                out, err = run.communicate(timeout=30)
                self.assertEqual((run.returncode, out, err), (0, b"Token saved\n", b""))
            token = self.read_token()
            self.assertTrue(token in (short.encode(), long.encode()),
                            "a token of %d bytes, neither run's" % len(token))
        self.assert_token_file(self.read_token())

    def test_a_symbolic_link_is_replaced_and_its_target_left_alone(self):
        target = os.path.join(self.home, "elsewhere")
        with open(target, "wb") as out:
            out.write(b"not a token")
        os.chmod(target, 0o644)
        os.makedirs(os.path.dirname(self.token_path))
        os.symlink(target, self.token_path)
        self.assertEqual(self.auth("new-token"), (0, b"Token saved\n", b""))
        self.assert_token_file(b"new-token")
        with open(target, "rb") as source:
            self.assertEqual(source.read(), b"not a token")
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o644)

    def test_a_full_file_system_keeps_the_old_token(self):
        mount_point = tempfile.mkdtemp(prefix="repkit-full-")
        self.addCleanup(os.rmdir, mount_point)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs",
                                  mount_point], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: %s" % mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", mount_point], check=True)
        home = os.path.join(mount_point, "home")
        token_path = os.path.join(home, ".config", "repkit", "token")
        os.makedirs(os.path.dirname(token_path))
        with open(token_path, "wb") as out:
            out.write(TOKEN.encode())
        filler = os.open(os.path.join(mount_point, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"\0" * 4096):
                pass
        except OSError:  # full
            pass
        finally:
            os.close(filler)
        new_token = "n" * 64 * 1024
        self.keep_secret(new_token)
        code, out, err = self.run_repkit("auth", new_token, home=home)
        self.assertEqual((code, out), (1, b""), err)
        self.assert_report(err, "No space left on device : '%s'" % token_path)
        with open(token_path, "rb") as source:
            self.assertEqual(source.read(), TOKEN.encode())
        self.assertEqual(os.listdir(os.path.dirname(token_path)), ["token"])


if __name__ == "__main__":
    unittest.main()
