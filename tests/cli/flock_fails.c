/* Preloaded into a program under test: locking a file fails as on a file system without locks
 * (ENOLCK, or EOPNOTSUPP when FLOCK_ERROR says so), or with another error (FLOCK_ERROR=EIO), for
 * flock and for fcntl's locks alike; fcntl's other commands work as ever. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static int fail(void) {
  const char *which = getenv("FLOCK_ERROR");
  if (which != NULL && strcmp(which, "EOPNOTSUPP") == 0) {
    errno = EOPNOTSUPP;
  } else if (which != NULL && strcmp(which, "EIO") == 0) {
    errno = EIO;
  } else {
    errno = ENOLCK;
  }
  return -1;
}

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  return fail();
}

static int is_lock(int cmd) {
  return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW;
}

/* The argument of every command fits in a pointer's place. */
static int forward(const char *name, int fd, int cmd, void *arg) {
  typedef int (*fcntl_function)(int, int, ...);
  fcntl_function real = (fcntl_function)dlsym(RTLD_NEXT, name);
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return is_lock(cmd) ? fail() : forward("fcntl", fd, cmd, arg);
}

/* The same under the name that programs built with 64-bit file offsets call. */
int fcntl64(int fd, int cmd, ...) __attribute__((alias("fcntl")));
