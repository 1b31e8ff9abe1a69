// Crash-safe publishing of a dataset file: it is written under a temporary name in the directory
// of its final name and renamed onto the final name only once it is complete, so that a writer
// that is killed or fails never leaves an incomplete file under the final name, nor harms an
// earlier file of that name.
//
// The temporary name is ".<final file name>.<process id>.<n>.tmp" beside the final name, created
// exclusively (never shared by two writers, whichever processes, threads or nodes they run in)
// and locked while its writer lives. A leftover of a killed writer is unlocked: it is ignored,
// and removed when a dataset of the same final name is published again.
#pragma once

#include <cstddef>
#include <string>

namespace k4gdump {

class staged_file {
 public:
  // Reserves a temporary file for final_name whose path fits max_path characters. When it
  // cannot, reserved() is false and error() holds the system's error number.
  staged_file(std::string final_name, std::size_t max_path);
  // Removes the temporary file unless it was published.
  ~staged_file();
  staged_file(const staged_file &) = delete;
  staged_file &operator=(const staged_file &) = delete;

  bool reserved() const { return lock_fd_ >= 0; }
  int error() const { return error_; }
  const std::string &final_name() const { return final_name_; }
  // Where to write the dataset: the temporary file, empty when none is reserved.
  const std::string &path() const { return path_; }

  // Renames the complete temporary file onto the final name (replacing an earlier file of that
  // name at once) and removes leftovers of killed writers of the same name. False, with error()
  // set, when the rename fails; the temporary file is then removed by the destructor.
  bool publish();

 private:
  void reserve(std::size_t max_path);
  void remove_leftovers() const;

  std::string final_name_;
  std::string base_;  // the final file name without its directory
  std::string temp_;  // the temporary file's name inside the directory
  std::string path_;
  int dir_fd_ = -1;
  int lock_fd_ = -1;
  int error_ = 0;
  bool published_ = false;
};

}  // namespace k4gdump
