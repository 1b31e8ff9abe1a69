// A fresh temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace k4g_test {

class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  // Path of a file inside the directory, as a string for the C interface.
  std::string file(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The bytes of a file, or nothing when it cannot be read.
std::optional<std::string> file_bytes(const std::string &file);
// The names in a directory, sorted, hidden ones included.
std::vector<std::string> entries(const std::filesystem::path &dir);

}  // namespace k4g_test
