// Crash-safe publishing of a file: it is written under a temporary name in the directory of its
// final name and renamed onto the final name only once it is complete, so that a writer that is
// killed or fails never leaves an incomplete file under the final name, nor harms an earlier file
// of that name. Every file the project writes goes this way: datasets, images, pages, the netCDF
// files of the Python package.
//
// The temporary name is ".<final file name>.<process id>.<n>.tmp" beside the final name, created
// exclusively (never shared by two writers, whichever processes, threads or nodes they run in,
// and never a link planted there) and locked while its writer lives, with a lock of fcntl's that
// belongs to the staged file's own descriptor: whatever writes the contents by path() (HDF5, say)
// may take its own flock on the file and close its descriptors without touching that lock. A
// leftover of a killed writer is unlocked: it is ignored, and removed when a file of the same
// final name is published again. Where the file system has no locks, the file is written all the
// same, unlocked, and no leftover is removed (a live writer's file could not be told from a dead
// one's).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace publish {

class staged_file {
 public:
  // Reserves a temporary file for final_name whose path() fits max_path characters. When it
  // cannot, reserved() is false and error() holds the system's error number.
  staged_file(std::string final_name, std::size_t max_path);
  // Removes the temporary file unless it was published.
  ~staged_file();
  staged_file(const staged_file &) = delete;
  staged_file &operator=(const staged_file &) = delete;

  bool reserved() const { return fd_ >= 0; }
  int error() const { return error_; }
  const std::string &final_name() const { return final_name_; }
  // Where to write the file by name: the temporary file itself (through this process's
  // descriptor of it, so that no link put at its name is ever followed), empty when none is
  // reserved.
  const std::string &path() const { return path_; }
  // The temporary file's name beside the final name, for messages.
  const std::string &temporary_name() const { return named_; }
  // The temporary file, open for writing.
  int fd() const { return fd_; }
  // Whether the file is written without a lock (the file system has none).
  bool unlocked() const { return unlocked_; }

  // Renames the complete temporary file onto the final name (replacing an earlier file of that
  // name at once, or a link there, never what it points to) and removes leftovers of killed
  // writers of the same name. False, with error() set, when the rename fails; the temporary file
  // is then removed by the destructor.
  bool publish();

 private:
  void reserve(std::size_t max_path);
  bool open_directory();
  bool replaceable(mode_t &mode);
  int create_temporary();
  bool take(int fd, mode_t mode, std::size_t max_path);
  void remove_leftovers() const;

  std::string final_name_;
  std::string base_;   // the final file name without its directory
  std::string temp_;   // the temporary file's name inside the directory
  std::string named_;  // the same with the final name's directory
  std::string path_;
  int dir_fd_ = -1;
  int fd_ = -1;
  int slot_ = -1;  // its entry among the temporary files removed on a signal
  int error_ = 0;
  bool unlocked_ = false;
  bool published_ = false;
};

// Whether a staged file for final_name can have a path() of at most max_path characters and a
// temporary name the file system takes, whatever the process id and count in it: a writer can
// check before it starts what a staged file would otherwise refuse only when it is made.
bool name_fits(const std::string &final_name, std::size_t max_path);

// Writes bytes as final_name through a staged file. Returns an empty text, or the reason it
// failed ("cannot write NAME: reason"), nothing then being left at either name.
std::string publish_bytes(const std::string &final_name, std::string_view bytes);

// Removes every temporary file of this process that is not yet published. Safe to call from a
// signal handler: a program that ends on a signal calls it first, so that no temporary file
// outlives it.
void remove_temporaries() noexcept;
// Forgets the temporary files of the process this one was forked from, in a child that must not
// remove them.
void forget_temporaries() noexcept;

}  // namespace publish
