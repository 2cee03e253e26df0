/*
 * Runs a chunk's segments in order, so lines come out in input order: runs of whole small blocks
 * go through run_blocks, other values through run_values with a shared or locally compiled
 * program.
 */
#include "pipeline/worker.h"

#include <new>

#include "reader.h"

namespace stackvm {

template <class Lines>
void work(chunk& c, worker& w, Lines& lines) {
  block_runner& r = w.runner;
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
      // Outside the count test, so a segment without values still ends its block.
      if (g.closes) lines.end_block();
    }
  } catch (const malformed_input& e) {
    // Later segments are not run; lines already handed on stay.
    c.run_fault = e;
  }
}

template void work(chunk& c, worker& w, chunk_lines& lines);
template void work(chunk& c, worker& w, writer& lines);

}  // namespace stackvm
