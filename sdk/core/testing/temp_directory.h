// A fresh directory under the system's temporary folder for one test, removed with
// everything in it when the object goes out of scope.
#pragma once

#include <string>
#include <vector>

namespace util::testing {

class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

// Writes the bytes as the whole file, or fails the test.
void write_text_file(const std::string& path, const std::string& bytes);
// The whole file, or fails the test.
std::string read_text_file(const std::string& path);

}  // namespace util::testing
