/*
 * Pins the error texts on Linux: a directory can be opened and only the first read fails, so the
 * message begins with read, and number 2 gives the bare strerror wording.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "file_reader.h"
#include "system_file.h"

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

TEST(LinuxFileReader, SystemTextIsStrerror) {
  EXPECT_EQ(SystemErrorText(2), "No such file or directory");
}

}  // namespace
}  // namespace fileio
