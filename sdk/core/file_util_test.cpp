/*
 * Exercises the util file helpers, each test in a fresh TempDirectory, reading results back with
 * read_text_file and checking leftovers with dir.entries(). The cases cover line splitting,
 * cutting at NUL, and whole-file replacement that keeps the mode and symbolic links. They also
 * cover failures on /dev/full, an unread FIFO, a lowered file-size limit and a missing parent
 * directory; each failure must leave the old contents and the directory listing unchanged.
 */
#include "sdk/core/file_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sdk/core/testing/temp_directory.h"

namespace util {
namespace {

using testing::read_text_file;
using testing::TempDirectory;
using testing::write_text_file;

TEST(FileUtil, WriteLinesEndsEveryLineAndReadLinesKeepsTheLastEmptyPiece) {
  TempDirectory dir;
  std::string path = dir.file("lines.txt");
  ASSERT_TRUE(write_lines(path, {"a", "b"}));
  EXPECT_EQ(read_text_file(path), "a\nb\n");
  // The trailing "\n" of "b\n" ends one more piece, so two written lines read back as three
  // entries, the last one empty.
  EXPECT_EQ(read_lines(path), (std::vector<std::string>{"a", "b", ""}));
}

TEST(FileUtil, ReadLinesSplitsAtNewlines) {
  struct Case {
    const char* contents;
    std::vector<std::string> lines;
  };
  // "\r\n" is not treated as a line ending: the "\r" stays on "x", and an empty file still yields
  // one empty entry.
  const Case cases[] = {
      {"a\nb", {"a", "b"}},
      {"", {""}},
      {"\n", {"", ""}},
      {"x\r\ny", {"x\r", "y"}},
  };
  TempDirectory dir;
  for (const Case& c : cases) {
    write_text_file(dir.file("f"), c.contents);
    EXPECT_EQ(read_lines(dir.file("f")), c.lines) << "contents: " << c.contents;
  }
  // A missing file gives zero entries, unlike the empty file's single empty entry above.
  EXPECT_TRUE(read_lines(dir.file("missing")).empty());
}

TEST(FileUtil, WriteLinesCutsALineAtItsFirstNul) {
  TempDirectory dir;
  // The length constructor keeps the embedded NUL and "cd"; the writer stops at the NUL, so "cd"
  // never reaches the file.
  ASSERT_TRUE(write_lines(dir.file("f"), {std::string("ab\0cd", 5), "e"}));
  EXPECT_EQ(read_text_file(dir.file("f")), "ab\ne\n");
}

TEST(FileUtil, WritersReplaceAnExistingFileWholeAndKeepItsMode) {
  TempDirectory dir;
  std::string path = dir.file("f");
  // The old contents are longer than either new one, so any leftover tail from an in-place
  // overwrite would show in the reads below.
  write_text_file(path, "old contents that are longer");
  // 0640 is set explicitly so that keeping the mode is observable after the replacement.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  ASSERT_TRUE(write_bytes(path, {'n', 'e', 'w'}));
  EXPECT_EQ(read_text_file(path), "new");
  ASSERT_TRUE(write_file(path, "12345", 5));
  EXPECT_EQ(read_text_file(path), "12345");

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"f"}) << "no temporary file is left";
}

TEST(FileUtil, WriteThroughASymbolicLinkReplacesTheTargetAndKeepsTheLink) {
  TempDirectory dir;
  write_text_file(dir.file("target"), "old");
  // The relative target "target" resolves inside the link's own directory.
  ASSERT_EQ(::symlink("target", dir.file("link").c_str()), 0);
  ASSERT_TRUE(write_lines(dir.file("link"), {"new"}));
  EXPECT_EQ(read_text_file(dir.file("target")), "new\n");
  struct stat st;
  // lstat examines the link itself, so this fails if the writer replaced the link with a regular
  // file.
  ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(FileUtil, WritingToAFullDeviceFailsAndLeavesTheDeviceInPlace) {
  struct stat before;
  if (::stat("/dev/full", &before) != 0) GTEST_SKIP() << "no /dev/full here";
  // Every write to /dev/full fails for lack of space; the device node must then be neither removed
  // nor replaced.
  EXPECT_FALSE(write_lines("/dev/full", {"a line"}));
  EXPECT_FALSE(write_bytes("/dev/full", {1, 2, 3}));
  EXPECT_FALSE(write_file("/dev/full", "abc", 3));
  struct stat after;
  ASSERT_EQ(::stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST(FileUtil, WritingToAPipeNobodyReadsFailsInsteadOfHanging) {
  TempDirectory dir;
  std::string path = dir.file("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // A blocking open of a FIFO for writing waits for a reader, so the writer has to refuse it
  // rather than open it.
  EXPECT_FALSE(write_lines(path, {"a"}));
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is not replaced";
}

TEST(FileUtil, ReadRegularFileReadsFilesAndRefusesEverythingElseWithoutBlocking) {
  TempDirectory dir;
  // out starts non-empty, so the test can see it overwritten on success and left untouched on each
  // failure below.
  std::vector<unsigned char> out = {9};
  write_text_file(dir.file("data"), std::string("ab\0c", 4));
  ASSERT_TRUE(read_regular_file(dir.file("data"), out));
  EXPECT_EQ(out, (std::vector<unsigned char>{'a', 'b', 0, 'c'}));
  write_text_file(dir.file("empty"), "");
  ASSERT_TRUE(read_regular_file(dir.file("empty"), out));
  EXPECT_TRUE(out.empty());

  out = {9};
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  for (const char* name : {"pipe", "folder", "missing"}) {
    EXPECT_FALSE(read_regular_file(dir.file(name), out)) << name;
    EXPECT_EQ(out, std::vector<unsigned char>{9}) << name;
  }
}

// A file-size limit makes the write fail part way, as a full disk would.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that crossing the limit makes the write return an error instead of
  // killing the test process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; the hard limit is copied from the saved values.
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(FileUtil, AFailedWriteReportsFailureAndKeepsTheOldContents) {
  TempDirectory dir;
  std::string path = dir.file("f");
  write_text_file(path, "precious");
  // 64 KiB against a 4096-byte limit makes every writer fail part way through.
  std::string big(64 * 1024, 'x');
  {
    FileSizeLimit limit(4096);
    EXPECT_FALSE(write_lines(path, {big}));
    EXPECT_FALSE(write_bytes(path, std::vector<unsigned char>(big.begin(), big.end())));
    EXPECT_FALSE(write_file(path, big.data(), static_cast<int>(big.size())));
    // A path that did not exist before must not be left behind as a partial file.
    EXPECT_FALSE(write_file(dir.file("new"), big.data(), static_cast<int>(big.size())));
  }
  EXPECT_EQ(read_text_file(path), "precious");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"f"}) << "nothing partial is left";
}

TEST(FileUtil, WritersFailInAMissingDirectoryAndCreateNothing) {
  TempDirectory dir;
  std::string path = dir.file("missing/f");
  EXPECT_FALSE(write_file(path, "a", 1));
  EXPECT_FALSE(write_lines(path, {"a"}));
  EXPECT_FALSE(write_bytes(path, {1}));
  EXPECT_TRUE(dir.entries().empty());
}

TEST(FileUtil, WriteFileRefusesBadArgumentsAndADirectory) {
  TempDirectory dir;
  EXPECT_FALSE(write_file(dir.file("f"), "a", -1));
  EXPECT_FALSE(write_file(dir.file("f"), nullptr, 3));
  // dir.path() is the directory itself, which cannot be written as a file.
  EXPECT_FALSE(write_file(dir.path(), "a", 1));
  // A null pointer with size 0 is accepted and gives an empty file.
  EXPECT_TRUE(write_file(dir.file("empty"), nullptr, 0));
  EXPECT_EQ(read_text_file(dir.file("empty")), "");
}

TEST(FileUtil, ReadFileReturnsTheWholeFile) {
  TempDirectory dir;
  // An embedded NUL and the byte 0xff check that the read is binary and not cut short.
  std::string bytes("a\0b\xff", 4);
  write_text_file(dir.file("f"), bytes);
  int size = -1;
  char* data = read_file(dir.file("f"), size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, static_cast<size_t>(size)), bytes);
  delete[] data;

  write_text_file(dir.file("empty"), "");
  data = read_file(dir.file("empty"), size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 0);
  delete[] data;

  // size is preset to 42 so the test can see that a failed read leaves it untouched.
  size = 42;
  EXPECT_EQ(read_file(dir.file("missing"), size), nullptr);
  EXPECT_EQ(size, 42);
}

TEST(FileUtil, FileExistsAndRemoveFile) {
  TempDirectory dir;
  write_text_file(dir.file("f"), "x");
  EXPECT_TRUE(file_exists(dir.file("f")));
  EXPECT_TRUE(remove_file(dir.file("f")));
  EXPECT_FALSE(file_exists(dir.file("f")));
  // The file is already gone, so a second removal reports false.
  EXPECT_FALSE(remove_file(dir.file("f")));
}

TEST(FileUtil, EnsureDirectoryCreatesOneLevelOnly) {
  TempDirectory dir;
  ensure_directory(dir.file("keep"));
  write_text_file(dir.file("keep/inside"), "1");
  // A second call on an existing directory must not recreate it or disturb its contents.
  ensure_directory(dir.file("keep"));
  EXPECT_EQ(read_text_file(dir.file("keep/inside")), "1") << "an existing directory is unchanged";

  // The parent "a" is missing and only one level is created, so nothing appears.
  ensure_directory(dir.file("a/b"));
  EXPECT_FALSE(file_exists(dir.file("a")));
  struct stat st;
  ASSERT_EQ(::stat(dir.file("keep").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
}  // namespace util
