// The seam's table: the real POSIX calls until a test replaces one.
#include "syscalls/syscalls.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace syscalls {
namespace {

int posix_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

const table real_calls = {::read, ::write, ::lseek, posix_open, ::close};
table current_calls = real_calls;

}  // namespace

table &ops() { return current_calls; }
const table &posix() { return real_calls; }

}  // namespace syscalls
