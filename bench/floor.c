/* The floor: the least work any filter must do on an input heavy with
 * values. Reads standard input 1 MiB at a time, takes every item that is an
 * integer (an optional sign and decimal digits) and writes it back as a
 * decimal line; any other item is skipped. It runs no program and checks
 * nothing, so the time a filter takes beyond this one's is the time it
 * spends on its own work.
 *
 *   floor < INPUT > OUTPUT
 */
#include <errno.h>
#include <stdint.h>
#include <unistd.h>

#define CHUNK (1 << 20)
#define LONGEST_LINE 24 /* a sign, 20 digits of 64 bits, a newline */

static char input[CHUNK];
static char output[CHUNK];
static size_t pending;

static void drain(void) {
  size_t done = 0;
  while (done < pending) {
    ssize_t n = write(1, output + done, pending - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(1);
    done += (size_t)n;
  }
  pending = 0;
}

static void put(uint64_t magnitude, int negative) {
  char digits[LONGEST_LINE];
  char *p = digits + sizeof digits;
  int minus = negative && magnitude != 0;
  if (pending > sizeof output - LONGEST_LINE) drain();
  *--p = '\n';
  do {
    *--p = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (minus) *--p = '-';
  while (p < digits + sizeof digits) output[pending++] = *p++;
}

/* What an item is while its bytes go by; an item may span two reads. */
enum state { BETWEEN, SIGN, DIGITS, OTHER };

int main(void) {
  enum state state = BETWEEN;
  uint64_t magnitude = 0;
  int negative = 0;
  for (;;) {
    ssize_t got = read(0, input, sizeof input);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 1;
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      unsigned char c = (unsigned char)input[i];
      unsigned digit = c - (unsigned)'0';
      if (c == ' ' || (unsigned)(c - '\t') <= '\r' - '\t') {
        if (state == DIGITS) put(magnitude, negative);
        state = BETWEEN;
      } else if (state == OTHER) {
        continue;
      } else if (digit <= 9) {
        if (state == BETWEEN) {
          negative = 0;
          magnitude = 0;
        }
        magnitude = magnitude * 10 + digit;
        state = DIGITS;
      } else if (state == BETWEEN && (c == '-' || c == '+')) {
        negative = c == '-';
        magnitude = 0;
        state = SIGN;
      } else {
        state = OTHER;
      }
    }
  }
  if (state == DIGITS) put(magnitude, negative);
  drain();
  return 0;
}
