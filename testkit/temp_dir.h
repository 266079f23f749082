// A folder of a test's own: made fresh under $TMPDIR (else /tmp) with mkdtemp, so two tests, or two
// runs of one, never share it; removed with everything in it when the object goes, whatever the test
// left there.
#pragma once

#include <string>

namespace testkit {

class TempDir {
 public:
  // $TMPDIR/zenthra-<label>-XXXXXX, mode 0700. Throws std::system_error when it cannot be made, so a
  // test never goes on with a folder it does not have.
  explicit TempDir(const std::string& label = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path, without a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + "/" + name; name may name a file in a subfolder.
  std::string PathOf(const std::string& name) const;
  // Writes content (bytes as they are) to PathOf(name), replacing what was there, and returns that
  // path. Throws std::runtime_error when the file cannot be written whole.
  std::string Write(const std::string& name, const std::string& content) const;
  // The content of PathOf(name); empty when it cannot be read.
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

// The whole content of the file at path, bytes as they are; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testkit
