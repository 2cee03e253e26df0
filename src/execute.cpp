#include "execute.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "block_loop.h"
#include "explain.h"
#include "pipeline/pipeline.h"
#include "report.h"

namespace stackvm {

namespace {

// Leaves the input where reading it would have, however the run ends.
struct settle_at_exit {
  scanner& in;
  ~settle_at_exit() { in.settle(); }
};

// Every block of in on this thread, told of by a narrator when explaining.
void run(scanner& in, writer& out, sink& err, const settings& how) {
  block_runner r(*how.implementation);
  std::optional<narrator> tell;
  if (how.explain || how.trace) {
    tell.emplace(out, err, how);
    r.tell = &*tell;
  }
  run_blocks(in, r, out);
}

}  // namespace

ending execute(source& in, sink& out, sink& err, const settings& how) {
  // Reports are formatted without allocating, so that exhausted memory can
  // still be told; room for any path the system can open.
  char report[4352] = "";
  const char* name = how.name.c_str();
  ending end = ending::input_failed;
  std::unique_ptr<writer> w;
  try {
    w = std::make_unique<writer>(out, how.sizes.write, *how.implementation);
    writer& lines = *w;
    // Explain and trace tell of each run in order, so they keep to one thread.
    bool threads = how.pipeline.jobs > 1 && !how.explain && !how.trace;
    if (!threads || !run_pipeline(in, lines, how)) {
      scanner sc(in, how.sizes.read, [&lines] { lines.flush(); }, *how.implementation);
      sc.map();
      settle_at_exit settled{sc};
      run(sc, lines, err, how);
    }
  } catch (const malformed_input& e) {
    // A file cut short where it shares a page with what was mapped of it
    // reads as zeros up to that page's end, and no signal tells. Zeros are
    // no blanks: whoever reads them, the input stage or a worker, finds
    // one item of them that reaches past everything after, and so a fault
    // before any line it could change.
    if (in.truncated()) {
      std::snprintf(report, sizeof report, "%s", truncated_report);
      end = ending::fatal;
    } else if (how.name.empty()) {
      std::snprintf(report, sizeof report, "stackvm: line %ld: expected %s, found %s\n", e.line, e.expected,
                    describe(e).c_str());
    } else {
      std::snprintf(report, sizeof report, "stackvm: %s:%ld: expected %s, found %s\n", name, e.line, e.expected,
                    describe(e).c_str());
    }
  } catch (const read_error& e) {
    if (how.name.empty()) {
      std::snprintf(report, sizeof report, "stackvm: read error: %s\n", std::strerror(e.error));
    } else {
      std::snprintf(report, sizeof report, "stackvm: %s: %s\n", name, std::strerror(e.error));
    }
  } catch (const write_error& e) {
    std::snprintf(report, sizeof report, "stackvm: write error: %s\n", std::strerror(e.error));
    end = ending::fatal;
  } catch (const std::bad_alloc&) {
    std::snprintf(report, sizeof report, "stackvm: memory exhausted\n");
    end = ending::fatal;
  }
  try {
    if (w) w->flush();
  } catch (const write_error& e) {
    std::snprintf(report, sizeof report, "stackvm: write error: %s\n", std::strerror(e.error));
    end = ending::fatal;
  }
  if (report[0] == '\0') return ending::quit;
  // A name too long for the report still leaves it a whole line.
  std::size_t size = std::strlen(report);
  report[size - 1] = '\n';
  try {
    err.write(report, size);
  } catch (const write_error&) {
    // Nowhere left to tell; the status still does.
  }
  return end;
}

}  // namespace stackvm
