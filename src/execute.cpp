#include "execute.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "machine.h"

namespace stackvm {

namespace {

// One block at a time: what was read, its compiled form and the machine
// that runs it.
struct driver {
  block b;
  compiled c;
  machine m;
};

// Runs the first count lanes and writes their lines.
void runbatch(driver& d, std::size_t count, writer& out) {
  runprogram(d.c, d.m, count);
  out.lines(d.m.results(d.c), d.m.failures(), count);
}

// Runs the block's n values in batches of what the input buffer already
// holds: only the first value of a batch may wait for input, so every line
// is out before stackvm blocks.
void runblock(driver& d, scanner& in, writer& out) {
  std::int32_t* a = d.m.inputs(d.c);
  for (auto left = static_cast<std::size_t>(d.b.n < 0 ? 0 : d.b.n); left > 0;) {
    std::size_t most = std::min(d.c.width(), left);
    std::size_t count = 0;
    try {
      a[0] = in.integer();
      count = 1;
      in.buffered_integers(a, most, count);
    } catch (const malformed_input&) {
      runbatch(d, count, out);  // the values before the fault
      throw;
    }
    runbatch(d, count, out);
    left -= count;
  }
  out.newline();
}

void run(scanner& in, writer& out, isa variant) {
  driver d;
  d.m.variant = variant;
  while (readprogram(in, d.b)) {
    compile(d.b, d.c);
    d.b.n = in.integer();
    runblock(d, in, out);
  }
}

// The offending item as a report shows it: quoted, with bytes that could
// upset a terminal written as escapes.
std::string describe(const malformed_input& e) {
  if (e.at_end) return "end of input";
  std::string q = "'";
  for (char c : e.found) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      q += '\\';
      q += c;
    } else if (u >= 0x20 && u < 0x7f) {
      q += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      q += hex;
    }
  }
  if (e.cut) q += "...";
  return q + "'";
}

}  // namespace

int execute(source& in, sink& out, sink& err, const settings& how) {
  // Reports are formatted without allocating, so that exhausted memory can
  // still be told.
  char report[256] = "";
  std::unique_ptr<writer> w;
  try {
    w = std::make_unique<writer>(out, how.sizes.write, how.variant);
    writer& lines = *w;
    scanner sc(in, how.sizes.read, [&lines] { lines.flush(); }, how.variant);
    run(sc, lines, how.variant);
  } catch (const malformed_input& e) {
    std::snprintf(report, sizeof report, "stackvm: line %ld: expected %s, found %s\n", e.line, e.expected,
                  describe(e).c_str());
  } catch (const read_error& e) {
    std::snprintf(report, sizeof report, "stackvm: read error: %s\n", std::strerror(e.error));
  } catch (const write_error& e) {
    std::snprintf(report, sizeof report, "stackvm: write error: %s\n", std::strerror(e.error));
  } catch (const std::bad_alloc&) {
    std::snprintf(report, sizeof report, "stackvm: memory exhausted\n");
  }
  try {
    if (w) w->flush();
  } catch (const write_error& e) {
    std::snprintf(report, sizeof report, "stackvm: write error: %s\n", std::strerror(e.error));
  }
  if (report[0] == '\0') return 0;
  try {
    err.write(report, std::strlen(report));
  } catch (const write_error&) {
    // Nowhere left to tell; the status still does.
  }
  return 1;
}

}  // namespace stackvm
