"""End-to-end tests of the program as it is installed and put in place: the install tree, the
manual page against the help, the hardening of the binary, running without libcurl or with one
too old, and the README's way of writing the token file in CI."""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_case import E2ETestCase, answer  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAN_PAGE = os.path.join(ROOT, "doc", "repkit.1")
README = os.path.join(ROOT, "README.md")
INSTALL_HINT = (" Install libcurl 7.85.0 or later (on Debian and Ubuntu: the package libcurl4, or"
                " libcurl4t64 on newer releases).")


def man_section(page, name):
    """The roff lines of one .SH section."""
    match = re.search(r"^\.SH %s\n(.*?)(?=^\.SH |\Z)" % re.escape(name), page, re.S | re.M)
    return match.group(1) if match else ""


def ci_snippet():
    """The first sh block under the README's heading about CI."""
    with open(README, encoding="utf-8") as source:
        text = source.read()
    match = re.search(r"^## Use in CI\n.*?^```sh\n(.*?)^```", text, re.S | re.M)
    return match.group(1) if match else None


class InstallTest(E2ETestCase):
    def temp_dir(self):
        path = tempfile.mkdtemp(prefix="repkit-install-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def build_dir(self):
        build_dir = os.environ.get("REPKIT_BUILD_DIR")
        if not build_dir:
            self.skipTest("REPKIT_BUILD_DIR names no build tree")
        return build_dir

    def cmake_install(self, prefix, destdir=None):
        """cmake --install into prefix (under destdir when given); the record goes on cleanup."""
        subprocess.run(["cmake", "--install", self.build_dir(), "--prefix", prefix],
                       env=self.destdir_env(destdir), check=True, stdout=subprocess.DEVNULL)
        self.addCleanup(self.cmake_uninstall, prefix, destdir)

    def cmake_uninstall(self, prefix, destdir=None):
        """The README's uninstall, for an install into prefix (under destdir when given)."""
        return subprocess.run(["cmake", "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P",
                               os.path.join(self.build_dir(), "cmake_uninstall.cmake")],
                              env=self.destdir_env(destdir), capture_output=True, text=True)

    @staticmethod
    def destdir_env(destdir):
        env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
        if destdir is not None:
            env["DESTDIR"] = destdir
        return env

    @staticmethod
    def files_under(top):
        return sorted(os.path.relpath(os.path.join(d, f), top)
                      for d, _, files in os.walk(top) for f in files)

    def test_the_install_tree_holds_the_program_and_the_manual_page(self):
        prefix = self.temp_dir()
        self.cmake_install(prefix)
        installed = self.files_under(prefix)
        self.assertEqual(installed, ["bin/repkit", "share/man/man1/repkit.1"])
        program = os.path.join(prefix, "bin", "repkit")
        self.assertTrue(os.access(program, os.X_OK))
        self.assertEqual(self.run_program([program, "--version"]),
                         self.run_repkit("--version"))
        with open(MAN_PAGE, "rb") as a, open(os.path.join(prefix, "share/man/man1/repkit.1"),
                                             "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_uninstalling_a_staged_install_leaves_the_live_one_beside_it(self):
        # Blanks in every part of the paths, which a split at white space would cut.
        root = self.temp_dir()
        prefix = os.path.join(root, "live tree", "usr local")
        stage = os.path.join(root, "stage dir")
        staged_prefix = stage + prefix
        installed = ["bin/repkit", "share/man/man1/repkit.1"]
        self.cmake_install(prefix)
        self.cmake_install(prefix, destdir=stage)
        self.assertEqual(self.files_under(prefix), installed)
        self.assertEqual(self.files_under(staged_prefix), installed)
        # Somebody else's file in the staged tree.
        with open(os.path.join(staged_prefix, "bin", "other tool"), "w"):
            pass

        result = self.cmake_uninstall(prefix, destdir=stage)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.files_under(stage), [os.path.relpath(
            os.path.join(staged_prefix, "bin", "other tool"), stage)])
        self.assertEqual(self.files_under(prefix), installed)

        # No install went there (or it is removed already): refused, nothing touched.
        for destdir in (os.path.join(root, "elsewhere"), stage):
            with self.subTest(destdir=destdir):
                result = self.cmake_uninstall(prefix, destdir=destdir)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("nothing was removed", " ".join(result.stderr.split()))
                self.assertEqual(self.files_under(prefix), installed)

        result = self.cmake_uninstall(prefix)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.files_under(prefix), [])

    def test_the_manual_page_renders_clean_and_its_synopsis_names_every_command(self):
        rendered = subprocess.run(["groff", "-man", "-ww", "-z", MAN_PAGE],
                                  capture_output=True)
        self.assertEqual((rendered.returncode, rendered.stderr), (0, b""))

        with open(MAN_PAGE, encoding="utf-8") as source:
            page = source.read()
        synopsis = man_section(page, "SYNOPSIS").replace("\\-", "-")
        code, help_text, _ = self.run_repkit("--help")
        self.assertEqual(code, 0)
        help_text = help_text.decode()
        commands = re.findall(r"^  (\w+)", help_text.split("Commands:\n")[1], re.M)
        options = re.findall(r"--[\w-]+", help_text.split("Options:\n")[1].split("\n\n")[0])
        self.assertEqual(sorted(commands), ["auth", "publish", "remove", "upload"])
        for name in commands:
            self.assertRegex(synopsis, r"(?m)^\.B repkit %s\b" % name)
        for option in options + ["--staged"]:
            self.assertIn(option, synopsis)
        self.assertIn("@", synopsis)

        version = self.run_repkit("--version").stdout.decode().split("+")[0]
        self.assertIn('"repkit %s"' % version, page.splitlines()[1])

    @unittest.skipUnless(os.environ.get("REPKIT_HARDENED") == "1", "not a hardened build")
    def test_the_program_is_hardened(self):
        check = subprocess.run([os.path.join(ROOT, "scripts", "check-hardening"), self.binary],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        # The program may call no checked function, so the compile lines show _FORTIFY_SOURCE.
        build_dir = os.environ.get("REPKIT_BUILD_DIR")
        if build_dir:
            with open(os.path.join(build_dir, "compile_commands.json")) as source:
                commands = [entry["command"] for entry in json.load(source)]
            unprotected = [c for c in commands if "-fstack-protector-strong" not in c.split()]
            self.assertEqual(unprotected, [])
            if os.environ.get("REPKIT_FORTIFIED") == "1":
                unfortified = [c for c in commands if "-D_FORTIFY_SOURCE=2" not in c.split()]
                self.assertEqual(unfortified, [])

    def assert_only_requests_need_libcurl(self, libraries, message, token):
        """With LD_LIBRARY_PATH=libraries, commands that open no connection run as ever, and a
        request fails with `message` before any connection."""
        env = {"LD_LIBRARY_PATH": libraries}
        for args in (["--help"], ["--version"], ["auth", "--help"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_repkit(*args, env=env), self.run_repkit(*args))
        self.keep_secret(token)
        self.assertEqual(self.run_repkit("auth", token, env=env), (0, b"Token saved\n", b""))
        self.assertEqual(self.read_token(), token.encode())

        result = self.run_repkit("publish", env=env)
        self.assert_fails(result, message + INSTALL_HINT)
        self.assert_no_connection()

    def test_help_version_and_auth_work_without_libcurl_and_a_request_says_what_to_install(self):
        # The loader looks in LD_LIBRARY_PATH first and stops at this empty file.
        libraries = self.temp_dir()
        open(os.path.join(libraries, "libcurl.so.4"), "wb").close()
        self.assert_only_requests_need_libcurl(
            libraries, "libcurl (libcurl.so.4) could not be loaded: " + libraries +
            "/libcurl.so.4: file too short.", "tk-nocurl9")

    def test_a_libcurl_too_old_is_named_with_its_version(self):
        libraries = os.environ.get("REPKIT_OLD_LIBCURL_DIR")
        if not libraries:
            self.skipTest("REPKIT_OLD_LIBCURL_DIR names no stand-in for an old libcurl")
        self.assert_only_requests_need_libcurl(
            libraries, "libcurl 7.81.0 (libcurl.so.4) is too old: 7.85.0 or later is needed.",
            "tk-oldcurl7")

    def test_the_ci_snippet_writes_a_private_token_file_that_publish_sends_unchanged(self):
        snippet = ci_snippet()
        self.assertIsNotNone(snippet, "README has no sh block under 'Use in CI'")
        token = "tk-Ci/9+z=Q_7"
        self.keep_secret(token)
        for secret in (token, token + "\n", token + "\r\n"):  # as a secret store may hold it
            with self.subTest(secret=secret):
                shutil.rmtree(os.path.join(self.home, ".config"), ignore_errors=True)
                # Traced, as a CI log would show it: the token must not appear.
                shell = self.run_program(["bash", "-x", "-e", "-c", snippet],
                                         env={"REPKIT_TOKEN": secret})
                self.assertEqual((shell.exit_code, shell.stdout), (0, b""), shell.stderr)
                self.assertEqual(self.read_token(), token.encode())
                self.assertEqual(stat.S_IMODE(os.stat(self.token_path).st_mode), 0o600)

                self.service.clear()
                self.script(answer("HTTP/1.1 200 OK", b"Published"))
                self.assertEqual(self.run_repkit("publish"), (0, b"Published\n", b""))
                self.assertEqual(self.requests(1)[0].header("X-Api-Key"), token)


if __name__ == "__main__":
    unittest.main()
