/* Preloaded into a program under test: flock fails as on a file system without locks (ENOLCK, or
 * EOPNOTSUPP when FLOCK_ERROR says so), or with another error (FLOCK_ERROR=EIO). */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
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
