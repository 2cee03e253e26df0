#include "pipeline/worker.h"

#include <new>

#include "reader.h"

namespace stackvm {

namespace {

// A chunk's lines, formatted straight into its buffer.
class chunk_lines {
 public:
  chunk_lines(bytes& out, format_fn format) : out_(out), format_(format) {}

  void lines(const std::int32_t* values, const std::uint8_t* failed, std::size_t count) {
    out_.commit(format_lines(format_, values, failed, count, out_.room(count * max_line)));
  }
  void end_block() { out_.push('\n'); }

 private:
  bytes& out_;
  format_fn format_;
};

}  // namespace

void work(chunk& c, worker& w) {
  block_runner& r = w.runner;
  chunk_lines lines(c.lines, r.m.implementation->format);
  const simd::implementation& simd = *r.m.implementation;
  // The text was checked by the input stage's pass; the scanner reads it by
  // the same grammar.
  try {
    for (const segment& g : c.segments) {
      if (g.blocks != 0) {
        scanner sc(c.values_of(g), simd);
        run_blocks(sc, r, lines, g.blocks);
        continue;
      }
      if (g.count != 0) {
        const compiled* p = g.shared ? &g.shared->get(r.b, w.copy) : nullptr;
        if (p == nullptr) {
          scanner text(c.program_of(g), simd);
          readprogram(text, r.b);
          compile(r.b, r.c);
          p = &r.c;
        }
        scanner sc(c.values_of(g), simd);
        run_values(sc, *p, r, g.count, lines);
      }
      if (g.closes) lines.end_block();
    }
  } catch (const std::bad_alloc&) {
    c.run_fault = memory_exhausted{};
  } catch (const malformed_input& e) {
    try {
      c.run_fault = e;
    } catch (const std::bad_alloc&) {
      c.run_fault = memory_exhausted{};
    }
  }
}

}  // namespace stackvm
