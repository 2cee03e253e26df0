/* The pipe copy: the least any filter pays to move a stream through two
 * pipes. Widens both to 1 MiB where the system allows it, then copies
 * standard input to standard output 1 MiB at a time.
 *
 *   cat INPUT | pipecopy | cat > /dev/null
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#define CHUNK (1 << 20)

static char buffer[CHUNK];

int main(void) {
#ifdef F_SETPIPE_SZ
  /* Fails where the descriptor is no pipe or the size is above the
   * system's limit for this user; the copy is then as the pipe allows. */
  (void)fcntl(0, F_SETPIPE_SZ, CHUNK);
  (void)fcntl(1, F_SETPIPE_SZ, CHUNK);
#endif
  for (;;) {
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0;
    for (ssize_t done = 0; done < got;) {
      ssize_t n = write(1, buffer + done, (size_t)(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 1;
      done += n;
    }
  }
}
