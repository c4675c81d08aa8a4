// Tests of path text operations and the home directory.
#include "platform/io/path.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "tests/platform/io/env_guard.h"

namespace repkit::io {
namespace {

using testing_support::EnvGuard;

TEST(JoinPathTest, AddsOneSeparatorAndSkipsAnEmptyHead) {
  // Each join adds exactly one slash. A head ending in "/" gets no second slash, and an empty head
  // yields a relative path.
  auto token_path = [](std::string_view home) {
    return JoinPath(JoinPath(JoinPath(home, ".config"), "repkit"), "token");
  };
  EXPECT_EQ(token_path("/home/u"), "/home/u/.config/repkit/token");
  EXPECT_EQ(token_path("/home/u/"), "/home/u/.config/repkit/token");
  EXPECT_EQ(token_path("/"), "/.config/repkit/token");
  EXPECT_EQ(token_path(""), ".config/repkit/token");
}

struct PathCase {
  std::string path;
  std::string expected;
};
// Prints the path quoted, so the " " and "" cases can be told apart in failure output.
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.path);
}

class BaseNameTest : public testing::TestWithParam<PathCase> {};
TEST_P(BaseNameTest, TakesTheTextAfterTheLastSlash) {
  // Only "/" separates names: a backslash stays part of the name, and a trailing slash gives an
  // empty name.
  EXPECT_EQ(BaseName(GetParam().path), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, BaseNameTest,
                         testing::Values(PathCase{"pkg.deb", "pkg.deb"},
                                         PathCase{"dir/sub/pkg.deb", "pkg.deb"},
                                         PathCase{"/abs/pkg.deb", "pkg.deb"},
                                         PathCase{"dir\\pkg.deb",
                                                  "dir\\pkg.deb"},
                                         PathCase{"dir/", ""},
                                         PathCase{" ", " "}, PathCase{"", ""}));

class DirectoryNameTest : public testing::TestWithParam<PathCase> {};
TEST_P(DirectoryNameTest, TakesThePathUpToTheLastSlash) {
  // Repeated slashes before the last name collapse, so "/a//b" gives "/a". A root-level name keeps
  // "/", and a path with no slash gives "".
  EXPECT_EQ(DirectoryName(GetParam().path), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryNameTest,
    testing::Values(PathCase{"/home/u/.config/repkit/token",
                             "/home/u/.config/repkit"},
                    PathCase{".config/repkit/token", ".config/repkit"},
                    PathCase{"/a//b", "/a"}, PathCase{"/x", "/"},
                    PathCase{"/", "/"}, PathCase{"token", ""},
                    PathCase{"", ""}));

class GetFullPathTest : public testing::TestWithParam<PathCase> {};
TEST_P(GetFullPathTest, ResolvesAsText) {
  // Purely textual resolution. ".." at the root stays at the root, so "/../../x" gives "/x". A
  // trailing slash is kept, and "..." or "..b" are ordinary names.
  EXPECT_EQ(GetFullPath(GetParam().path), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, GetFullPathTest,
    testing::Values(PathCase{"/a/b/c", "/a/b/c"}, PathCase{"/a/./b", "/a/b"},
                    PathCase{"/a//b///c", "/a/b/c"},
                    PathCase{"/a/b/../c", "/a/c"}, PathCase{"/a/b/..", "/a"},
                    PathCase{"/..", "/"}, PathCase{"/../../x", "/x"},
                    PathCase{"/a/../..", "/"}, PathCase{"/", "/"},
                    PathCase{"//", "/"}, PathCase{"/a/b/", "/a/b/"},
                    PathCase{"/a/...", "/a/..."},
                    PathCase{"/a/..b/.c", "/a/..b/.c"}));

TEST(GetFullPathTest, JoinsARelativePathToTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string base = cwd;
  // When the working directory is the root, base is cleared so the joins give "/x/y" and not
  // "//x/y"; "." then expects "/".
  if (base == "/") base.clear();
  EXPECT_EQ(GetFullPath("x/./y"), base + "/x/y");
  EXPECT_EQ(GetFullPath("."), base.empty() ? "/" : base);
  // Resolution never consults the file system: the names need not exist.
  EXPECT_EQ(GetFullPath("no-such-dir/../file"), base + "/file");
}

TEST(GetFullPathTest, RefusesAnEmptyPath) { EXPECT_ANY_THROW(GetFullPath("")); }

TEST(HomeDirectoryTest, PrefersHome) {
  // HOME is returned exactly as set.
  EnvGuard home("HOME", "/some/where");
  EXPECT_EQ(HomeDirectory(), "/some/where");
}

TEST(HomeDirectoryTest, KeepsAHomeThatCannotBeRead) {
  // The value is not checked against the file system: a directory that cannot be read is still
  // returned.
  EnvGuard home("HOME", "/proc/1/root/nonexistent");
  EXPECT_EQ(HomeDirectory(), "/proc/1/root/nonexistent");
}

TEST(HomeDirectoryTest, FallsBackToThePasswordDatabase) {
  // Both an empty and an unset HOME fall back to the password entry's directory, or to "/" when
  // that entry or its directory is empty. Each EnvGuard restores HOME when its block ends.
  passwd* entry = getpwuid(geteuid());
  std::string expected =
      entry && entry->pw_dir && *entry->pw_dir ? entry->pw_dir : "/";
  {
    EnvGuard home("HOME", "");
    EXPECT_EQ(HomeDirectory(), expected);
  }
  {
    EnvGuard home("HOME", nullptr);
    EXPECT_EQ(HomeDirectory(), expected);
  }
}

}  // namespace
}  // namespace repkit::io
