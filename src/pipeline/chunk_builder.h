// Fills chunks with segments as the input stage cuts the input, and hands
// each on when it is full: runs of whole blocks, and a long block's
// program and values, which go on in the next chunk when they do not fit.
// What a chunk may hold is a budget of values, each charged for its share
// of the work: its parse and format, and a share of its program's steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "machine.h"
#include "pipeline/chunk.h"
#include "pipeline/chunk_text.h"
#include "pipeline/handover.h"
#include "reader.h"

namespace stackvm {

class chunk_builder {
 public:
  // budget: what a chunk may hold; text: where its text lies at first.
  chunk_builder(handovers& h, scanner& in, std::size_t budget, const chunk_text& text);

  // As each chunk goes, hire starts another worker, and returns false once
  // no more will start.
  void hire_with(std::function<bool()> hire) { hire_ = std::move(hire); }

  // The text of chunks from here on lies where text says.
  void use(const chunk_text& text) { text_ = &text; }

  std::size_t budget() const { return budget_; }
  std::size_t room() const { return room_; }
  // What a value of the open block costs.
  std::size_t cost() const { return cost_; }
  // The last segment's block has values still to come.
  bool block_open() const { return open_block_; }
  // Lines are cut that no flush has yet sent out: in the current chunk, or
  // in chunks that went without one.
  bool unflushed() const { return !cur_->segments.empty() || blocks_ != 0 || unflushed_; }

  // A value's share of a chunk, for a program of that many bytes.
  std::size_t value_cost(std::size_t program_size) const;
  // What a block of that program and count costs whole.
  std::size_t block_cost(std::size_t program_size, std::size_t count) const;
  // The charge for whole blocks of that many bytes, blocks and values.
  static std::size_t blocks_cost(std::size_t size, std::size_t blocks, std::size_t values);

  // Takes the first free chunk; raises stopped once there is none.
  void open();
  // Hands the chunk to the workers, flush telling the writer to flush once
  // it is out, and opens the next; a block whose values go on continues in
  // it. Returns the chunk's sequence number.
  std::uint64_t close(bool flush);
  // Hands the last chunk over, or has the writer report exhausted memory
  // after the chunks before where even that cannot be.
  void finish();
  void lose();

  // Whole blocks in [begin, end) of the buffer, joined to the run of them
  // the chunk will get in one piece.
  void add_whole_blocks(const char* begin, const char* end, std::size_t blocks, std::size_t cost);
  // Gives the chunk the run of whole blocks passed over, before the buffer
  // that holds it is read over or the chunk goes.
  void take_blocks();

  // Opens a block's segment with its program and count, plainly in the
  // buffer as text.
  void begin_block(std::string_view program);
  // The same for a program read exactly, which b holds and which the
  // block's segments take: the workers compile it from there rather than
  // read it again.
  void begin_block(block&& b);
  // The open block's values: a run that a pass found, values it passes over
  // now, up to most, or one read exactly.
  void add_values(std::string_view run, std::size_t k);
  std::size_t skim_values(std::size_t most);
  void add_value(std::int32_t v);
  // The open block's values are all in.
  void end_block();

  // What ends the input, after the whole blocks passed over before it;
  // where even that takes more memory than there is, exhausted memory.
  template <class fault_kind>
  void end_with(const fault_kind& e) {
    try {
      take_blocks();
      cur_->read_fault = e;
    } catch (const std::bad_alloc&) {
      cur_->read_fault = memory_exhausted{};
    }
  }

 private:
  void charge(std::size_t k) { room_ -= std::min(room_, k); }
  segment& add_segment();
  segment& open_segment(std::size_t program_size);
  void extend(std::size_t end, std::size_t k);

  handovers& h_;
  scanner& in_;
  const std::size_t budget_;
  const chunk_text* text_;
  std::function<bool()> hire_;
  chunk* cur_ = nullptr;
  std::size_t room_ = 0;
  bool open_block_ = false;  // the last segment's block still has values to come
  std::size_t cost_ = 1;
  std::shared_ptr<shared_program> shared_;
  bool unflushed_ = false;  // chunks went out that no one has flushed
  // The whole blocks passed over and not yet given to the chunk: where
  // they lie in the scanner's buffer.
  std::size_t blocks_ = 0;
  const char* blocks_begin_ = nullptr;
  const char* blocks_end_ = nullptr;
};

}  // namespace stackvm
