/* Preloaded into a program under test: the signal SIGNAL_AT_EXIT names (a number) comes while
 * the program ends, after its own objects are destroyed (this library's destructor runs after
 * the program's). */
#include <signal.h>
#include <stdlib.h>

__attribute__((destructor)) static void signal_at_exit(void) {
  const char *which = getenv("SIGNAL_AT_EXIT");
  if (which != NULL) raise(atoi(which));
}
