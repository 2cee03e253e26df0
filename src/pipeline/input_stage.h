// The input stage: reads the input with the scanner, passing over programs,
// counts and values by its grammar, and cuts it into chunks for the
// workers, which parse it again. Only text known to be well-formed goes
// into a chunk: anything else is read here, exactly, and a fault ends the
// input as data in the last chunk.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "io/source.h"
#include "machine.h"
#include "pipeline/ahead.h"
#include "pipeline/chunk_builder.h"
#include "pipeline/chunk_text.h"
#include "pipeline/flush.h"
#include "pipeline/handover.h"
#include "reader.h"
#include "settings.h"

namespace stackvm {

class input_stage {
 public:
  input_stage(handovers& h, source& in, const settings& how);

  // As each chunk goes, hire starts another worker, and returns false once
  // no more will start.
  void hire_with(std::function<bool()> hire) { out_.hire_with(std::move(hire)); }

  // The room a chunk's lines need, taken before it circulates.
  std::size_t lines_room() const { return chunk_lines_room(out_.budget()); }

  // Cuts the whole input, up to its QUIT or its fault, and tells the
  // hand-overs that no chunk follows.
  void run();

 private:
  // The cutting loop.
  void cut();
  // A block that lies plainly in the buffer with all its values and fits
  // the chunk joins the run of whole blocks there; else it opens a segment
  // of its own with the values passed over, and count becomes the number
  // left to cut.
  bool whole_block(std::string_view program, std::size_t& count);
  // The open block's values, left of them.
  void cut_values(std::size_t left);
  void before_read();

  handovers& h_;
  const simd::implementation& simd_;
  const unsigned helpers_;
  const std::size_t piece_;        // of values, for the helpers
  const std::size_t block_piece_;  // of blocks, 0 for a chunk's budget
  scanner sc_;
  copied_text copied_;
  std::optional<mapped_text> mapped_;  // while the scanner reads the input in place
  chunk_builder out_;
  flush_before_waiting flush_;
  // The pieces passed over ahead of a mapped input.
  std::optional<ahead_chain> ahead_;
  // The passes over small blocks here in a row: a run of them is worth a
  // chain of pieces.
  int small_runs_ = 0;
  // The whole blocks of many values here in a row: a run of them is worth
  // the summaries of their windows.
  int wide_runs_ = 0;
  block staging_;  // a program read item by item
};

}  // namespace stackvm
