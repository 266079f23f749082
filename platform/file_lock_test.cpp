#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testkit/temp_dir.h"

using namespace platform;

namespace {

class FileLockTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    return temp_.Write(name, content);
  }
  static std::string Read(const std::string& path) { return testkit::ReadFile(path); }
  testkit::TempDir temp_{"file-lock"};
  const std::string dir_ = temp_.path();
};

TEST_F(FileLockTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
  const std::string path = Write("p.txt", "x");
  const int first = OpenExclusive(path.c_str());
  ASSERT_GE(first, 0);
  errno = 0;
  EXPECT_EQ(OpenExclusive(path.c_str()), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(first);
  const int again = OpenExclusive(path.c_str());
  EXPECT_GE(again, 0);
  close(again);
}

TEST_F(FileLockTest, MissingFileIsNotCreatedByOpen) {
  const std::string path = dir_ + "/none.txt";
  EXPECT_EQ(OpenExclusive(path.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FileLockTest, CreateLeavesAHeldFileUntouched) {
  const std::string path = Write("held.TMP", "keep me");
  const int holder = OpenExclusive(path.c_str());
  ASSERT_GE(holder, 0);
  EXPECT_EQ(CreateExclusive(path.c_str(), 0644), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(Read(path), "keep me");
  close(holder);
}

TEST_F(FileLockTest, CreateEmptiesAnExistingFileAndMakesAMissingOne) {
  const std::string existing = Write("old.TMP", "stale");
  const int fd = CreateExclusive(existing.c_str(), 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Read(existing), "");

  const std::string fresh = dir_ + "/new.TMP";
  const int fd2 = CreateExclusive(fresh.c_str(), 0600);
  ASSERT_GE(fd2, 0);
  close(fd2);
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

}  // namespace
