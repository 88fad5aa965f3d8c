// The file reader on every platform: reads of every size, seeks, error texts, non-ASCII names
// and the identity of an open file.

#include "fileio/file_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "fileio/system_error.h"

namespace fileio {
namespace {

class FileReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test processes that run at the same time from sharing one file.
    path_ = std::filesystem::temp_directory_path() /
            ("file_reader_test_" + std::to_string(std::random_device{}()) + ".bin");
    // Longer than a few buffers, and not a multiple of the buffer's size.
    contents_.resize(3 * kBufferBytes + 1234);
    for (std::size_t i = 0; i < contents_.size(); ++i) {
      // i * 7 alone repeats after 256 bytes, so data from the wrong buffer would look right. With
      // i >> 9 added, bytes 65536 apart differ by 128.
      contents_[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test opens it.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(contents_.data()),
               static_cast<std::streamsize>(contents_.size()));
  }
  // A test's FilePtr is a local and has closed the file by now. On Windows the removal would fail
  // while it is open, as the reader does not share delete access.
  void TearDown() override { std::filesystem::remove(path_); }

  FilePtr Open() {
    std::string error;
    FilePtr file = OpenForReading(path_.string(), &error);
    EXPECT_TRUE(file) << error;
    return file;
  }

  std::filesystem::path path_;
  std::vector<std::uint8_t> contents_;
};

// Reads `size` bytes at the source's position the way the decoder does: until full or the end.
std::vector<std::uint8_t> ReadUpTo(const mp3::ByteSource& source, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::size_t filled = 0;
  std::string error;
  while (filled < size) {
    // A read may return less than asked, for example just the rest of the buffer, so a short count
    // is not the end; 0 is.
    std::ptrdiff_t count = source.read(source.context, out.data() + filled, size - filled, &error);
    EXPECT_GE(count, 0) << error;
    if (count <= 0) break;
    filled += static_cast<std::size_t>(count);
  }
  out.resize(filled);
  return out;
}

TEST_F(FileReaderTest, ReadsTheWholeFileInPiecesOfEverySize) {
  // 4093 does not divide the buffer size, so pieces straddle refills. Sizes from kBufferBytes up
  // start with a direct read, and the last one asks for more than the file holds.
  for (std::size_t piece : {std::size_t{1}, std::size_t{4}, std::size_t{4093}, kBufferBytes,
                            kBufferBytes + 1, contents_.size() + 10}) {
    FilePtr file = Open();
    mp3::ByteSource source = FileSource(*file);
    std::vector<std::uint8_t> all;
    for (;;) {
      std::vector<std::uint8_t> part = ReadUpTo(source, piece);
      all.insert(all.end(), part.begin(), part.end());
      // If the piece divides the 197842 bytes, as 1 does, the loop ends on an empty part.
      if (part.size() < piece) break;
    }
    EXPECT_EQ(all, contents_) << "piece " << piece;
  }
}

TEST_F(FileReaderTest, SeeksBackAndForthInsideAndOutsideTheBuffer) {
  FilePtr file = Open();
  mp3::ByteSource source = FileSource(*file);
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string error;
  for (int i = 0; i < 2000; ++i) {
    // Offsets reach up to 99 bytes past the end, where the seek still succeeds and the read yields
    // nothing.
    std::size_t offset = random() % (contents_.size() + 100);
    // Mostly small reads, some as large as the buffer or larger, which bypass it.
    std::size_t size = 1 + random() % (i % 4 == 0 ? 2 * kBufferBytes : 3000);
    ASSERT_TRUE(source.seek(source.context, static_cast<std::int64_t>(offset), &error)) << error;
    std::vector<std::uint8_t> got = ReadUpTo(source, size);
    std::size_t begin = std::min(offset, contents_.size());
    // For offset 197840 and size 10 the end is cut to 197842, so two bytes are expected.
    std::size_t end = std::min(offset + size, contents_.size());
    ASSERT_EQ(got, std::vector<std::uint8_t>(contents_.begin() + static_cast<std::ptrdiff_t>(begin),
                                             contents_.begin() + static_cast<std::ptrdiff_t>(end)))
        << "offset " << offset << " size " << size;
  }
}

TEST_F(FileReaderTest, AFailedSeekNamesTheStepAndTheFile) {
  FilePtr file = Open();
  mp3::ByteSource source = FileSource(*file);
  std::string error;
  // The buffered range starts at 0, so -5 falls outside it and the request reaches the system,
  // which refuses a negative offset.
  EXPECT_FALSE(source.seek(source.context, -5, &error));
  EXPECT_EQ(error.rfind("seek " + path_.string() + ": ", 0), 0u) << error;
  EXPECT_GT(error.size(), ("seek " + path_.string() + ": ").size());
}

TEST_F(FileReaderTest, AMissingFileGivesTheOpenErrorWithTheSystemsText) {
  std::string name = path_.string() + ".missing";
  std::string error;
  EXPECT_FALSE(OpenForReading(name, &error));
  // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  EXPECT_EQ(error, "open " + name + ": " + SystemErrorText(2));
}

// The name as the reader takes it: UTF-8 on every platform.
std::string Utf8Name(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

// A file of `bytes` at `path`.
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Names outside any ANSI code page open on Windows too: a file's own name, and the player's
// fixed name in a working directory whose name is not ASCII.
TEST(FileReaderNames, NonAsciiNamesAndFoldersOpen) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / u8"file_reader_日本語_Ü_";
  folder += std::to_string(std::random_device{}());
  std::filesystem::create_directory(folder);
  const std::vector<std::uint8_t> bytes = {'I', 'D', '3', 0xFF, 0xFB};
  WriteFile(folder / u8"日本語.mp3", bytes);
  WriteFile(folder / "renderSound.mp3", bytes);
  const std::filesystem::path working_directory = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  struct Case {
    const char* what;
    std::string name;
  } cases[] = {
      {"a non-ASCII name with its folder", Utf8Name(folder / u8"日本語.mp3")},
      {"a non-ASCII name in the working directory", Utf8Name(u8"日本語.mp3")},
      {"the fixed name in a non-ASCII working directory", "renderSound.mp3"},
  };
  for (const Case& c : cases) {
    std::string error;
    FilePtr file = OpenForReading(c.name, &error);
    ASSERT_TRUE(file) << c.what << ": " << error;
    EXPECT_EQ(ReadUpTo(FileSource(*file), 100), bytes) << c.what;
  }
  std::string error;
  const std::string missing = Utf8Name(folder / u8"ない.mp3");
  EXPECT_FALSE(OpenForReading(missing, &error));
  EXPECT_EQ(error, "open " + missing + ": " + SystemErrorText(2)) << "the name comes back whole";
  std::filesystem::current_path(working_directory);
  std::filesystem::remove_all(folder);
}

TEST_F(FileReaderTest, KnowsItsOwnFileUnderEveryNameAndNoOther) {
  const std::filesystem::path hard_link = path_.string() + ".link";
  const std::filesystem::path other = path_.string() + ".other";
  std::filesystem::create_hard_link(path_, hard_link);
  WriteFile(other, contents_);
  struct Case {
    std::filesystem::path name;
    bool same;
  } cases[] = {
      {path_, true}, {hard_link, true}, {other, false}, {path_.string() + ".missing", false}};
  FilePtr file = Open();
  for (const Case& c : cases) {
    EXPECT_EQ(IsSameFile(*file, c.name.string()), c.same) << c.name;
  }
  file.reset();  // Windows removes no name of an open file
  std::filesystem::remove(hard_link);
  std::filesystem::remove(other);
}

TEST(SystemErrorText, HasNoTrailingLineBreak) {
  for (unsigned long number : {2ul, 5ul, 13ul, 0x2fffffffUL}) {
    std::string text = SystemErrorText(number);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
  }
}

}  // namespace
}  // namespace fileio
