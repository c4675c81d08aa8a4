// Tests of the token store: its path under HOME, owner-only writes of
// exactly the token, and reading it back untrimmed, less a byte-order mark.
#include "cli/token_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"
namespace repkit::cli {
namespace {

namespace fs = std::filesystem;

// Fixture that points HOME at a fresh temporary directory before each test and puts the old value
// back afterwards, so every store call in a test lands inside that directory.
class TokenStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.Path();
    const char* old = getenv("HOME");
    old_home_ = old ? old : "";
    // The overwrite flag 1 replaces any HOME already set. PathFollowsHome shows that the store
    // reads HOME again on each call.
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { setenv("HOME", old_home_.c_str(), 1); }
  std::string TokenPath() const { return home_ + "/.config/repkit/token"; }
  // Reads the file in binary through stream iterators, so the bytes come back exactly as stored,
  // newlines included.
  std::string ReadRaw() const {
    std::ifstream in(TokenPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Declared before home_, so it is built first. SetUp takes its Path.
  test_support::TempDir temp_{"repkit-home"};
  std::string home_;
  std::string old_home_;
};

TEST_F(TokenStoreTest, PathFollowsHome) {
  EXPECT_EQ(GetExpectedPath(), TokenPath());
  // With HOME set to "/", the expected path has one leading slash, not two, so the join does not
  // double the separator.
  setenv("HOME", "/", 1);
  EXPECT_EQ(GetExpectedPath(), "/.config/repkit/token");
}

TEST_F(TokenStoreTest, SavesExactlyWhatItIsGivenWithOwnerOnlyMode) {
  SaveToken("abc");
  EXPECT_EQ(ReadRaw(), "abc");
  struct stat st {};
  ASSERT_EQ(stat(TokenPath().c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits. 0600 is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  SaveToken("second");
  EXPECT_EQ(ReadRaw(), "second");
  // An empty token is written as an empty file and reads back as an empty string, not as nullopt.
  SaveToken("");
  EXPECT_EQ(ReadRaw(), "");
  EXPECT_EQ(GetToken(), std::optional<std::string>(""));
}

TEST_F(TokenStoreTest, ExistingFileReadableByAllBecomesOwnerOnly) {
  fs::create_directories(home_ + "/.config/repkit");
  { std::ofstream(TokenPath()) << "old token"; }
  // Makes the existing file readable by everyone, to show that SaveToken tightens the mode of a
  // file that is already there.
  fs::permissions(TokenPath(), fs::perms(0644));
  SaveToken("new");
  struct stat st {};
  ASSERT_EQ(stat(TokenPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadRaw(), "new");
}

TEST_F(TokenStoreTest, ReadsTheTokenUntrimmedAndDropsAByteOrderMark) {
  EXPECT_EQ(GetToken(), std::nullopt);
  fs::create_directories(home_ + "/.config/repkit");
  { std::ofstream(TokenPath(), std::ios::binary) << "\xEF\xBB\xBFtok\n"; }
  EXPECT_EQ(GetToken(), std::optional<std::string>("tok\n"));
}

TEST_F(TokenStoreTest, ADirectoryNamedTokenCountsAsNoToken) {
  // Creates a directory at the token's own path.
  fs::create_directories(TokenPath());
  EXPECT_EQ(GetToken(), std::nullopt);
}

TEST_F(TokenStoreTest, UnreadableHomeIsStillUsedNeverTheWorkingDirectory) {
  // Root bypasses directory permission checks, so removing read access proves nothing there.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  // Leaves the owner only write and search access, so HOME can no longer be listed.
  fs::permissions(home_, fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_EQ(GetExpectedPath(), TokenPath());
}

}  // namespace
}  // namespace repkit::cli
