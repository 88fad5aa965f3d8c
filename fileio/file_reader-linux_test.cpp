// The file reader on Linux: a directory's read error, standard input as a file, a pipe and a
// temporary folder that cannot be written, and strerror's texts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "fileio/file_reader.h"
#include "fileio/system_error.h"

namespace fileio {
namespace {

TEST(LinuxFileReader, ADirectoryOpensButFailsToReadWithTheSystemsText) {
  std::string name = std::filesystem::temp_directory_path().string();
  std::string error;
  FilePtr file = OpenForReading(name, &error);
  ASSERT_TRUE(file) << error;
  mp3::ByteSource source = FileSource(*file);
  std::uint8_t byte;
  EXPECT_EQ(source.read(source.context, &byte, 1, &error), -1);
  EXPECT_EQ(error, "read " + name + ": Is a directory");
}

// Puts `fd` in place of standard input for the test's life, and a fresh folder in place of
// TMPDIR, so that a temporary file left behind shows.
class StandardInputTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_input_ = dup(STDIN_FILENO);
    const char* old = std::getenv("TMPDIR");
    saved_tmpdir_ = old != nullptr ? old : "";
    had_tmpdir_ = old != nullptr;
    folder_ = std::filesystem::temp_directory_path() /
              ("stdin_test_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directory(folder_);
    setenv("TMPDIR", folder_.c_str(), 1);
    contents_.resize(3 * kBufferBytes + 1234);
    for (std::size_t i = 0; i < contents_.size(); ++i) {
      contents_[i] = static_cast<std::uint8_t>(i * 13 + (i >> 10));
    }
  }
  void TearDown() override {
    dup2(saved_input_, STDIN_FILENO);
    close(saved_input_);
    if (had_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(folder_);
  }
  void UseAsStandardInput(int fd) {
    ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
    close(fd);
  }
  // The source's bytes from `offset` to the end.
  std::vector<std::uint8_t> ReadFrom(const mp3::ByteSource& source, std::int64_t offset) {
    std::string error;
    EXPECT_TRUE(source.seek(source.context, offset, &error)) << error;
    std::vector<std::uint8_t> all, piece(5000);
    for (;;) {
      const std::ptrdiff_t count = source.read(source.context, piece.data(), piece.size(), &error);
      EXPECT_GE(count, 0) << error;
      if (count <= 0) return all;
      all.insert(all.end(), piece.begin(), piece.begin() + count);
    }
  }
  std::vector<std::uint8_t> Tail(std::size_t from) const {
    return std::vector<std::uint8_t>(contents_.begin() + static_cast<std::ptrdiff_t>(from),
                                     contents_.end());
  }

  int saved_input_ = -1;
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
  std::filesystem::path folder_;
  std::vector<std::uint8_t> contents_;
};

// A disk file is read where it stands, from the offset the caller left it at: offset 0 of the
// source is that offset, also after seeks.
TEST_F(StandardInputTest, AFileIsReadFromItsOffsetOn) {
  const std::filesystem::path path = folder_ / "input.bin";
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(write(fd, contents_.data(), contents_.size()),
              static_cast<ssize_t>(contents_.size()));
    close(fd);
  }
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
  UseAsStandardInput(fd);
  std::string error;
  FilePtr file = OpenStandardInput(&error);
  ASSERT_TRUE(file) << error;
  const mp3::ByteSource source = FileSource(*file);
  EXPECT_EQ(source.name, "standard input");
  EXPECT_EQ(ReadFrom(source, 0), Tail(1000));
  EXPECT_EQ(ReadFrom(source, 5), Tail(1005));
  EXPECT_EQ(ReadFrom(source, 0), Tail(1000));
}

// A pipe is read to its end first; the copy seeks like a file and leaves no name behind.
TEST_F(StandardInputTest, APipeIsCopiedWholeAndSeeks) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, contents_.size()}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    UseAsStandardInput(ends[0]);
    std::thread writer([&] {
      EXPECT_EQ(write(ends[1], contents_.data(), size), static_cast<ssize_t>(size));
      close(ends[1]);
    });
    std::string error;
    FilePtr file = OpenStandardInput(&error);
    writer.join();
    ASSERT_TRUE(file) << error;
    const mp3::ByteSource source = FileSource(*file);
    const std::vector<std::uint8_t> sent(contents_.begin(),
                                         contents_.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(ReadFrom(source, 0), sent) << size << " bytes";
    if (size > 0) {
      EXPECT_EQ(ReadFrom(source, static_cast<std::int64_t>(size) - 1).size(), 1u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder_)) << "a temporary file was left with a name";
    file.reset();
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
  }
}

TEST_F(StandardInputTest, ATemporaryFolderThatCannotBeWrittenIsNamedInTheError) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  UseAsStandardInput(ends[0]);
  close(ends[1]);
  setenv("TMPDIR", (folder_ / "missing").c_str(), 1);
  std::string error;
  EXPECT_FALSE(OpenStandardInput(&error));
  EXPECT_EQ(error, "open a temporary file for standard input: No such file or directory");
}

TEST(LinuxFileReader, SystemTextIsStrerror) {
  EXPECT_EQ(SystemErrorText(2), "No such file or directory");
}

}  // namespace
}  // namespace fileio
