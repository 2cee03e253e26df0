#include "execute.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "machine.h"

namespace stackvm {

namespace {

void runblock(scanner& in, writer& out) {
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t a = in.integer();
    s.push_back(a);
    try {
      runprogram();
      out.number(s.back());
    } catch (const execution_failure&) {
      out.error();
    }
    s.clear();
  }
  out.newline();
}

void run(scanner& in, writer& out) {
  while (readprogram(in)) {
    decode();
    n = in.integer();
    runblock(in, out);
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

int execute(source& in, sink& out, sink& err, std::size_t read_capacity) {
  // Reports are formatted without allocating, so that exhausted memory can
  // still be told.
  char report[256] = "";
  std::unique_ptr<writer> w;
  try {
    w = std::make_unique<writer>(out);
    writer& lines = *w;
    scanner sc(in, read_capacity, [&lines] { lines.flush(); });
    run(sc, lines);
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
  s.clear();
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
