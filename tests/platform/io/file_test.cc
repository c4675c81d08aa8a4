// Tests of files: the open failures and their messages, the shared lock,
// read-ahead reads, private writes, whole-file text and directories.
#include "platform/io/file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/io/path.h"
#include "platform/io/read_only_file.h"
#include "platform/io/whole_file.h"
#include "tests/support/temp_dir.h"

namespace repkit::io {
namespace {

using namespace std::string_literals;

// Fixture for the file tests: temp_ supplies a scratch directory for each test, and dir_ caches
// its path for the helpers and assertions below.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.Path();
    // Open to all so that the unprivileged child below can work in it.
    chmod(dir_.c_str(), 0777);
  }

  std::string PathOf(std::string_view name) const {
    return JoinPath(dir_, name);
  }

  // Creates or truncates the file, then calls chmod after writing because open's mode is filtered
  // by the umask. Under umask 022 a requested 0666 would become 0644, and the later chmod restores
  // 0666 exactly; it also lets the file be written before it gets 0000.
  std::string MakeFile(std::string_view name, std::string_view content,
                       mode_t mode = 0644) const {
    std::string path = PathOf(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    close(fd);
    chmod(path.c_str(), mode);
    return path;
  }

  // Masks with 07777 to drop the file-type bits, so a regular file with st_mode 0100600 compares
  // equal to 0600.
  static mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  // Runs `body` in a child process as an unprivileged user (root passes
  // every permission check), and yields the message it reports, "" for
  // success.
  static std::string AsUnprivileged(const std::function<std::string()>& body) {
    // The pipe carries the child's report string back to the parent; it is the only channel, since
    // the child's memory is a copy.
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      std::string report;
      // Ids are dropped only when running as root, because a non-root runner already meets the
      // permission checks. setgid comes first because once the user id is no longer root, changing
      // the group is refused. A failure yields a report that matches no expected message, so the
      // test fails.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
        report = "cannot drop privileges";
      } else {
        report = body();
      }
      ssize_t ignored = write(pipe_fds[1], report.data(), report.size());
      (void)ignored;
      // _exit ends the forked copy without unwinding or exit handlers, so the fixture members that
      // fork copied are not torn down a second time in the child.
      _exit(0);
    }
    // The parent must close its own write end, or the read loop below would never see end of file
    // while the parent itself still held a writer.
    close(pipe_fds[1]);
    std::string report;
    char chunk[256];
    ssize_t got;
    // Reads until read returns 0, which happens once the child has exited and its write end is
    // closed; a read error also ends the loop.
    while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) {
      report.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    // Reaps the child so no zombie is left; the exit status is not checked, only the report.
    waitpid(child, &status, 0);
    return report;
  }

  test_support::TempDir temp_{"repkit-io-test"};
  std::string dir_;
};

// Folds the outcome into one string, so a single EXPECT_EQ checks both the kind and the text. A
// Kind yields its message, any other std::exception yields "wrong kind: " plus its description,
// and no throw yields "no error".
template <typename Kind>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Kind& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return "wrong kind: " + errors::Describe(e);
  }
  return "no error";
}

TEST_F(FileTest, OpenNamesTheMissingFile) {
  std::string path = PathOf("absent.deb");
  EXPECT_EQ(
      MessageOf<errors::FileNotFoundError>([&] { ReadOnlyFile::Open(path); }),
      "Could not find file '" + path + "'.");
}

TEST_F(FileTest, OpenNamesAMissingDirectory) {
  std::string path = PathOf("no-dir/absent.deb");
  EXPECT_EQ(MessageOf<errors::DirectoryNotFoundError>(
                [&] { ReadOnlyFile::Open(path); }),
            "Could not find a part of the path '" + path + "'.");
}

TEST_F(FileTest, OpenThroughAFileAsDirectory) {
  MakeFile("plain", "x");
  std::string path = PathOf("plain/inner");
  EXPECT_EQ(MessageOf<errors::DirectoryNotFoundError>(
                [&] { ReadOnlyFile::Open(path); }),
            "Could not find a part of the path '" + path + "'.");
}

TEST_F(FileTest, OpenRefusesADirectory) {
  EXPECT_EQ(
      MessageOf<errors::AccessDeniedError>([&] { ReadOnlyFile::Open(dir_); }),
      "Access to the path '" + dir_ + "' is denied.");
}

TEST_F(FileTest, OpenRefusesAnEmptyPath) {
  EXPECT_EQ(MessageOf<errors::ArgumentError>([] { ReadOnlyFile::Open(""); }),
            "The value cannot be an empty string. (Parameter 'path')");
}

TEST_F(FileTest, OpenNamesAPathTooLong) {
  std::string path = PathOf(std::string(300, 'n'));
  EXPECT_EQ(
      MessageOf<errors::PathTooLongError>([&] { ReadOnlyFile::Open(path); }),
      "The path '" + path +
          "' is too long, or a component of the specified path is too "
          "long.");
}

// "./sub/../absent.deb" is resolved as text to dir_/absent.deb even though sub does not exist, so
// the message names the missing file, not a missing directory. The working directory is restored
// before the message is compared, so a mismatch cannot leave later tests running inside the temp
// directory.
TEST_F(FileTest, OpenMakesARelativePathAbsoluteInMessages) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::string message = MessageOf<errors::FileNotFoundError>(
      [] { ReadOnlyFile::Open("./sub/../absent.deb"); });
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(message, "Could not find file '" + PathOf("absent.deb") + "'.");
}

TEST_F(FileTest, OpenRefusesAFileWithoutReadPermission) {
  // With mode 0000 only an unprivileged process is refused, so the open runs in the child.
  std::string path = MakeFile("secret", "x", 0000);
  std::string report = AsUnprivileged([&] {
    return MessageOf<errors::AccessDeniedError>(
        [&] { ReadOnlyFile::Open(path); });
  });
  EXPECT_EQ(report, "Access to the path '" + path + "' is denied.");
}

TEST_F(FileTest, OpenFailsWhileAnotherHolderHasTheExclusiveLock) {
  std::string path = MakeFile("locked.deb", "x");
  // flock belongs to the open file description, so another open() in this
  // very process is a holder of its own.
  int other = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(MessageOf<errors::IoError>([&] { ReadOnlyFile::Open(path); }),
            "The process cannot access the file '" + path +
                "' because it is being used by another process.");
  close(other);
  // Once the other holder's descriptor is closed its exclusive lock is gone, and the same open
  // succeeds.
  EXPECT_NO_THROW(ReadOnlyFile::Open(path));
}

TEST_F(FileTest, OpenSharesTheLockWithOtherReaders) {
  std::string path = MakeFile("shared.deb", "x");
  int other = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
  ReadOnlyFile file = ReadOnlyFile::Open(path);
  // After other closes, the only shared lock left on the file is the one held by file itself.
  close(other);
  // The file holds the shared lock itself: a would-be writer is kept out
  // until it is closed.
  int writer = open(path.c_str(), O_RDONLY);
  // The exclusive attempt fails while file is open and succeeds right after Close, which shows
  // that Close releases the lock.
  EXPECT_NE(flock(writer, LOCK_EX | LOCK_NB), 0);
  file.Close();
  EXPECT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
  close(writer);
}

// A pipe opened through /dev/fd cannot report a length, so Length throws NotSupportedError, yet
// Read still works. It returns the 4 bytes written and then 0, because the write end was closed
// before the open.
TEST_F(FileTest, PipeCannotTellItsLength) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "data", 4), 4);
  close(pipe_fds[1]);
  ReadOnlyFile file =
      ReadOnlyFile::Open("/dev/fd/" + std::to_string(pipe_fds[0]));
  EXPECT_EQ(MessageOf<errors::NotSupportedError>([&] { file.Length(); }),
            "Stream does not support seeking.");
  char buffer[16];
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "data");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  close(pipe_fds[0]);
}

// The bytes are random from a fixed seed, so a failure repeats. The size is 3*262144 + 12345 =
// 811065 bytes, which is 99 whole 8192-byte chunks (811008 bytes) plus a 57-byte tail.
TEST_F(FileTest, ReadAheadGivesTheExactBytesInFullChunks) {
  std::string content(3 * 256 * 1024 + 12345, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  std::string path = MakeFile("big.deb", content);

  ReadOnlyFile file = ReadOnlyFile::Open(path);
  EXPECT_EQ(file.Path(), path);
  EXPECT_EQ(file.Length(), static_cast<std::int64_t>(content.size()));
  std::string read_back;
  std::vector<std::size_t> sizes;
  char chunk[8192];
  while (std::size_t got = file.Read(chunk, sizeof chunk)) {
    read_back.append(chunk, got);
    sizes.push_back(got);
  }
  EXPECT_EQ(read_back, content);
  EXPECT_EQ(file.Position(), static_cast<std::int64_t>(content.size()));
  // Every chunk but the last is whole, wherever the buffer boundaries lie.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    ASSERT_EQ(sizes[i], sizeof chunk) << "chunk " << i;
  }
  // 811065 % 8192 = 57, so the last chunk must be exactly that tail.
  EXPECT_EQ(sizes.back(), content.size() % sizeof chunk);
}

TEST_F(FileTest, ReadsOfOddSizesAndLargeReadsAndSeeks) {
  // Each byte depends on its offset, so a read from a wrong position returns different bytes. The
  // file is 614400 bytes.
  std::string content(600 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>(i * 31 + i / 251);
  }
  std::string path = MakeFile("odd.deb", content);
  ReadOnlyFile file = ReadOnlyFile::Open(path);

  std::string buffer(300 * 1024, '\0');
  // The first read takes bytes 0–999. The next asks for 307200 bytes starting at offset 1000,
  // which the 614400-byte file can fill completely.
  ASSERT_EQ(file.Read(buffer.data(), 1000), 1000u);
  EXPECT_EQ(buffer.substr(0, 1000), content.substr(0, 1000));
  // Larger than the read-ahead buffer: partly from it, partly direct.
  ASSERT_EQ(file.Read(buffer.data(), buffer.size()), buffer.size());
  EXPECT_EQ(buffer, content.substr(1000, buffer.size()));

  file.Seek(10);  // behind the buffer: a real seek
  ASSERT_EQ(file.Read(buffer.data(), 10), 10u);
  EXPECT_EQ(buffer.substr(0, 10), content.substr(10, 10));
  file.Seek(5);  // inside the buffer just filled
  ASSERT_EQ(file.Read(buffer.data(), 10), 10u);
  EXPECT_EQ(buffer.substr(0, 10), content.substr(5, 10));
  // The seek to 5 followed by a 10-byte read leaves the position at 5 + 10 = 15.
  EXPECT_EQ(file.Position(), 15);
  // After a read past the buffer straight into the caller's memory, a seek
  // back must not find that stretch in the buffer of an earlier fill.
  file.Seek(256 * 1024);
  // This reads offsets 262144 through 569343, so the later seek to 409600 falls inside the stretch
  // that was just read directly.
  ASSERT_EQ(file.Read(buffer.data(), buffer.size()), buffer.size());
  file.Seek(400 * 1024);
  ASSERT_EQ(file.Read(buffer.data(), 16), 16u);
  EXPECT_EQ(buffer.substr(0, 16), content.substr(400 * 1024, 16));
  // Three bytes before the end, a 100-byte request gets only those 3, and the following read
  // returns 0 at end of file.
  file.Seek(static_cast<std::int64_t>(content.size()) - 3);
  EXPECT_EQ(file.Read(buffer.data(), 100), 3u);
  EXPECT_EQ(buffer.substr(0, 3), content.substr(content.size() - 3));
  EXPECT_EQ(file.Read(buffer.data(), 100), 0u);

  file.Close();
  EXPECT_FALSE(file.IsOpen());
  // After Close, Read throws InvalidOperationError rather than quietly returning 0.
  EXPECT_THROW(file.Read(buffer.data(), 1), errors::InvalidOperationError);
}

// ReadView must give the chunks Read gives, byte for byte and size for size,
// wherever the chunks fall against the read-ahead buffer. Chunks that divide
// the buffer are handed out where they lie, all but a short one at the end.
TEST_F(FileTest, ReadViewGivesWhatReadGives) {
  // The same 811065-byte shape as the read-ahead test, but with a different seed.
  std::string content(3 * 256 * 1024 + 12345, '\0');
  std::mt19937 random(11);
  for (char& c : content) c = static_cast<char>(random());
  std::string path = MakeFile("view.deb", content);

  struct Case {
    std::int64_t start;
    std::size_t chunk;
    bool views;  // the chunk divides the buffer
  };
  // The chunk sizes 8192 and 1 are the dividing ones, tried at aligned and unaligned starts. The
  // sizes 5000, 256 KiB and 300 KiB do not divide, so their views may straddle a buffer boundary
  // and be copied.
  const Case cases[] = {
      {0, 8192, true},        {0, 1, true},
      {1000, 8192, true},     {8192 * 3 + 17, 8192, true},
      {0, 5000, false},       {0, 256 * 1024, false},
      {0, 300 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "start " << c.start << ", chunk " << c.chunk);
    ReadOnlyFile by_read = ReadOnlyFile::Open(path);
    ReadOnlyFile by_view = ReadOnlyFile::Open(path);
    by_read.Seek(c.start);
    by_view.Seek(c.start);
    std::vector<char> buffer(c.chunk);
    std::vector<char> scratch;
    int copies = 0;
    // The two files advance in lockstep. Each step compares content and position, and the loop
    // ends when both report 0 bytes at end of file.
    for (;;) {
      const std::size_t got = by_read.Read(buffer.data(), buffer.size());
      const std::string_view view = by_view.ReadView(c.chunk, scratch);
      ASSERT_EQ(view, std::string_view(buffer.data(), got));
      ASSERT_EQ(by_view.Position(), by_read.Position());
      if (got == 0) break;
      // A view whose data lies in scratch was assembled by copying. The emptiness check keeps an
      // empty scratch, whose data pointer may be null, from matching an empty view.
      if (!scratch.empty() && view.data() == scratch.data()) ++copies;
    }
    EXPECT_EQ(by_view.Position(), static_cast<std::int64_t>(content.size()));
    if (c.views) {
      // Only dividing chunks are bounded, to at most one copy, which is the short tail. The other
      // sizes may copy at every straddle.
      EXPECT_LE(copies, 1);
    }
  }

  // A seek back into the buffer, as a second pass of the body makes.
  {
    ReadOnlyFile by_read = ReadOnlyFile::Open(path);
    ReadOnlyFile by_view = ReadOnlyFile::Open(path);
    std::vector<char> buffer(8192);
    std::vector<char> scratch;
    // After three 8192-byte chunks (24576 bytes), both files seek back to offset 100 and are read
    // again to the end.
    for (int chunk = 0;; ++chunk) {
      if (chunk == 3) {
        by_read.Seek(100);
        by_view.Seek(100);
      }
      const std::size_t got = by_read.Read(buffer.data(), buffer.size());
      ASSERT_EQ(by_view.ReadView(buffer.size(), scratch),
                std::string_view(buffer.data(), got));
      ASSERT_EQ(by_view.Position(), by_read.Position());
      if (got == 0) break;
    }
  }

  // A pipe reads short; the view stops where Read stops.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "data", 4), 4);
  ReadOnlyFile pipe_file =
      ReadOnlyFile::Open("/dev/fd/" + std::to_string(pipe_fds[0]));
  std::vector<char> scratch;
  EXPECT_EQ(pipe_file.ReadView(8192, scratch), "data");
  ASSERT_EQ(write(pipe_fds[1], "more", 4), 4);
  close(pipe_fds[1]);
  EXPECT_EQ(pipe_file.ReadView(8192, scratch), "more");
  EXPECT_EQ(pipe_file.ReadView(8192, scratch), "");
  close(pipe_fds[0]);

  pipe_file.Close();
  // Like Read, ReadView on a closed file throws instead of returning an empty view.
  EXPECT_THROW(pipe_file.ReadView(1, scratch), errors::InvalidOperationError);
}

// The descriptor travels with the move, so the new owner reads from the start ('a').
TEST_F(FileTest, MovedFileKeepsItsDescriptor) {
  std::string path = MakeFile("m", "abc");
  ReadOnlyFile first = ReadOnlyFile::Open(path);
  ReadOnlyFile second = std::move(first);
  char c;
  EXPECT_EQ(second.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'a');
}

// The expected text holds a {} placeholder; it is replaced by the quoted path in the test body.
struct ErrnoCase {
  int error_number;
  std::string expected;  // with {} for the quoted path
};
// Lets gtest name each parameter by its errno number.
void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << c.error_number; }

class ThrowForErrnoTest : public testing::TestWithParam<ErrnoCase> {};

TEST_P(ThrowForErrnoTest, UsesTheFileSystemMessages) {
  // Catching errors::Error checks only the text, with no particular kind required for each errno.
  std::string message = MessageOf<errors::Error>(
      [] { ThrowForErrno(GetParam().error_number, "/no-such-dir/f"); });
  std::string expected = GetParam().expected;
  // Replaces the placeholder. For example, "Access to the path {} is denied." becomes "Access to
  // the path '/no-such-dir/f' is denied.". ENOENT here gets the part-of-path text, whereas
  // OpenNamesTheMissingFile expects "Could not find file" for a file missing from a directory that
  // exists.
  expected.replace(expected.find("{}"), 2, "'/no-such-dir/f'");
  EXPECT_EQ(message, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrowForErrnoTest,
    testing::Values(
        ErrnoCase{ENOENT, "Could not find a part of the path {}."},
        ErrnoCase{ENOTDIR, "Could not find a part of the path {}."},
        ErrnoCase{EACCES, "Access to the path {} is denied."},
        ErrnoCase{EPERM, "Access to the path {} is denied."},
        ErrnoCase{EISDIR, "Access to the path {} is denied."},
        ErrnoCase{ENAMETOOLONG,
                  "The path {} is too long, or a component of the specified "
                  "path is too long."},
        ErrnoCase{ENOSPC, "No space left on device : {}"},
        ErrnoCase{EROFS, "Read-only file system : {}"}));

TEST_F(FileTest, WriteCreatesAPrivateFile) {
  // With umask 0 nothing masks the new file's mode, so the 0600 checked below must come from
  // WriteAllTextPrivate itself. The old mask is restored before any assertion can return.
  mode_t old_mask = umask(0);
  std::string path = PathOf("token");
  WriteAllTextPrivate(path, "t\xC3\xB6ken");
  umask(old_mask);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ReadAllText(path), "t\xC3\xB6ken");
}

TEST_F(FileTest, WriteMakesAnExistingFilePrivateAndReplacesIt) {
  // The old content is longer than the new, so a stale tail would show up in the read-back. A
  // later empty write still leaves the file in place, just empty.
  std::string path = MakeFile("token", "a much longer old token", 0644);
  WriteAllTextPrivate(path, "new");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ReadAllText(path), "new");
  WriteAllTextPrivate(path, "");
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ReadAllText(path), "");
}

TEST_F(FileTest, WriteFailuresNameTheFullPath) {
  std::string missing = PathOf("no-dir/token");
  EXPECT_EQ(MessageOf<errors::DirectoryNotFoundError>(
                [&] { WriteAllTextPrivate(missing, "x"); }),
            "Could not find a part of the path '" + missing + "'.");
  // A path that is a directory is refused as access denied, not reported as missing.
  EXPECT_EQ(MessageOf<errors::AccessDeniedError>(
                [&] { WriteAllTextPrivate(dir_, "x"); }),
            "Access to the path '" + dir_ + "' is denied.");

  std::string closed = PathOf("closed");
  // In a 0555 directory only root can create entries, so the write there runs in the unprivileged
  // child.
  ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
  std::string token = JoinPath(closed, "token");
  EXPECT_EQ(AsUnprivileged([&] {
              return MessageOf<errors::AccessDeniedError>(
                  [&] { WriteAllTextPrivate(token, "x"); });
            }),
            "Access to the path '" + token + "' is denied.");
}

TEST_F(FileTest, WriteReplacesALinkAndLeavesItsTargetAlone) {
  std::string target = MakeFile("elsewhere", "kept", 0644);
  std::string path = PathOf("token");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  WriteAllTextPrivate(path, "new");
  struct stat info {};
  // lstat looks at the link name itself: the symlink has been replaced by a regular 0600 file,
  // while its old target keeps its text and its 0644 mode.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ReadAllText(path), "new");
  EXPECT_EQ(ReadAllText(target), "kept");
  EXPECT_EQ(ModeOf(target), 0644u);
}

TEST_F(FileTest, AFailedWriteLeavesTheOldFileAndNothingElse) {
  // Mode 0666 together with the 0777 directory lets the unprivileged child reach this file.
  std::string path = MakeFile("token", "old", 0666);
  // A file-size limit makes the write fail part-way, as a full disk would.
  std::string report = AsUnprivileged([&] {
    // Ignoring SIGXFSZ turns an over-limit write into an error return instead of killing the
    // child. With a 4-byte limit, the 14-byte "a longer token" cannot be written in full.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    return MessageOf<errors::IoError>(
        [&] { WriteAllTextPrivate(path, "a longer token"); });
  });
  EXPECT_EQ(report, "File too large : '" + path + "'");
  EXPECT_EQ(ReadAllText(path), "old");
  std::vector<std::string> names;
  // Lists the directory to check that no partial or helper file was left beside the token.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, testing::ElementsAre("token"));
}

// The label becomes the test's name, so each label must be unique and a valid identifier.
struct TextCase {
  std::string label;
  std::string bytes;
  std::string expected;
};

class ReadAllTextTest : public FileTest,
                        public testing::WithParamInterface<TextCase> {};

// The expected results show the decoding rules. Only one UTF-8 mark is stripped. FF FE 00 00 is
// read as UTF-32LE, not as UTF-16LE followed by a NUL. Invalid bytes and a lone trailing UTF-16
// byte each become U+FFFD (EF BF BD). The s suffix keeps the embedded NUL bytes in the literals.
TEST_P(ReadAllTextTest, DecodesByTheByteOrderMark) {
  std::string path = MakeFile("text", GetParam().bytes);
  EXPECT_EQ(ReadAllText(path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, ReadAllTextTest,
    testing::Values(
        TextCase{"Empty", "", ""}, TextCase{"PlainUtf8", "abc\n", "abc\n"},
        TextCase{"Utf8Mark",
                 "\xEF\xBB\xBF"
                 "abc",
                 "abc"},
        TextCase{"Utf8MarkTwice", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        TextCase{"Utf16Le", "\xFF\xFEh\0i\0"s, "hi"},
        TextCase{"Utf16Be", "\xFE\xFF\0h\0i"s, "hi"},
        TextCase{"Utf32Le", "\xFF\xFE\0\0h\0\0\0"s, "h"},
        TextCase{"Utf32Be", "\0\0\xFE\xFF\0\0\0h"s, "h"},
        TextCase{"InvalidUtf8", "a\xFFz", "a\xEF\xBF\xBDz"},
        TextCase{"Utf16OddTail", "\xFE\xFF\0h\0"s, "h\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<TextCase>& info) {
      return info.param.label;
    });

// ReadAllText reports a missing file with the same kind and text as ReadOnlyFile::Open.
TEST_F(FileTest, ReadAllTextOfAMissingFile) {
  std::string path = PathOf("absent");
  EXPECT_EQ(MessageOf<errors::FileNotFoundError>([&] { ReadAllText(path); }),
            "Could not find file '" + path + "'.");
}

TEST_F(FileTest, CreateDirectoriesMakesEveryMissingOne) {
  // Under umask 022, each created level gets 0777 & ~022 = 0755, both the first level and the
  // deepest.
  mode_t old_mask = umask(022);
  std::string deep = PathOf("a/b/c");
  CreateDirectories(deep);
  umask(old_mask);
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_EQ(ModeOf(PathOf("a")), 0755u);
  EXPECT_EQ(ModeOf(deep), 0755u);
}

TEST_F(FileTest, CreateDirectoriesLeavesExistingOnesAlone) {
  std::string existing = PathOf("a");
  ASSERT_EQ(mkdir(existing.c_str(), 0700), 0);
  // The second identical call must not throw. The existing 0700 directory keeps its mode rather
  // than being changed to the new directories' mode.
  CreateDirectories(PathOf("a/b"));
  CreateDirectories(PathOf("a/b"));
  EXPECT_EQ(ModeOf(existing), 0700u);
  EXPECT_TRUE(DirectoryExists(PathOf("a/b")));
}

TEST_F(FileTest, CreateDirectoriesStopsAtAFileInTheWay) {
  MakeFile("plain", "x");
  // A file at the path itself is an IoError. A path that goes through the file as if it were a
  // directory is a DirectoryNotFoundError.
  EXPECT_THROW(CreateDirectories(PathOf("plain")), errors::IoError);
  EXPECT_THROW(CreateDirectories(PathOf("plain/sub")),
               errors::DirectoryNotFoundError);
}

TEST_F(FileTest, ExistenceTests) {
  std::string file = MakeFile("f", "");
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_TRUE(DirectoryExists(dir_));
  EXPECT_FALSE(FileExists(dir_));
  EXPECT_FALSE(FileExists(PathOf("absent")));
  EXPECT_FALSE(DirectoryExists(PathOf("absent")));
  // Empty paths answer false rather than throwing.
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(DirectoryExists(""));

  // A file behind a directory without search permission counts as absent.
  std::string closed = PathOf("closed");
  ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
  std::string inner = MakeFile("closed/token", "x");
  // The 0700 directory belongs to the runner, so the unprivileged child cannot search it.
  // FileExists must then answer false, not throw; false is reported as "", which is also what a
  // thrown exception escaping is not.
  EXPECT_EQ(AsUnprivileged(
                [&] { return std::string(FileExists(inner) ? "found" : ""); }),
            "");
}

TEST(FileDescriptorTest, ClosesOnDestructionAndMoveAssignment) {
  int first = open("/dev/null", O_RDONLY);
  int second = open("/dev/null", O_RDONLY);
  {
    FileDescriptor a(first);
    FileDescriptor b(second);
    // Move assignment closes a's old descriptor (first) and leaves b empty; fcntl F_GETFD returns
    // -1 for a descriptor that is no longer open. Leaving the scope closes second.
    a = std::move(b);
    EXPECT_EQ(a.Get(), second);
    EXPECT_FALSE(b);
    EXPECT_EQ(fcntl(first, F_GETFD), -1);
  }
  EXPECT_EQ(fcntl(second, F_GETFD), -1);

  int third = open("/dev/null", O_RDONLY);
  FileDescriptor c(third);
  // Release hands back the descriptor without closing it, so the caller must close it itself.
  EXPECT_EQ(c.Release(), third);
  EXPECT_FALSE(c);
  EXPECT_NE(fcntl(third, F_GETFD), -1);
  close(third);
}

}  // namespace
}  // namespace repkit::io
