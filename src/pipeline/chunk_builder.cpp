#include "pipeline/chunk_builder.h"

#include <algorithm>
#include <new>

namespace stackvm {

namespace {

// A program costs a chunk a unit for this many of its bytes, which its
// worker reads and compiles.
constexpr std::size_t program_bytes_per_unit = 4;

// A value costs a unit more for this many bytes of its program, whose steps
// it runs.
constexpr std::size_t program_bytes_per_step_unit = 64;

// But a chunk holds no fewer than this many full batches of a block's
// values, as a batch costs every step of the program however few lanes it
// has, and handing a chunk over costs a worker's wake-up and, for a new
// block, a compile. A wake-up can take longer than running a few thousand
// values of a long program, so that chunks of that few leave the workers
// waiting on one another's hand-overs rather than running; the lines of
// this many batches still take only a small part of a worker's memory.
constexpr std::size_t fewest_batches = 64;

}  // namespace

chunk_builder::chunk_builder(handovers& h, scanner& in, std::size_t budget, const chunk_text& text)
    : h_(h), in_(in), budget_(budget), text_(&text) {}

std::size_t chunk_builder::value_cost(std::size_t program_size) const {
  return std::min(1 + program_size / program_bytes_per_step_unit,
                  std::max<std::size_t>(budget_ / (fewest_batches * max_width), 1));
}

std::size_t chunk_builder::block_cost(std::size_t program_size, std::size_t count) const {
  return program_size / program_bytes_per_unit + 1 + count * value_cost(program_size);
}

std::size_t chunk_builder::blocks_cost(std::size_t size, std::size_t blocks, std::size_t values) {
  return size / program_bytes_per_unit + blocks + values;
}

// A chunk whose text finds no memory leaves circulation, giving back what
// it held, and the input stage goes on with fewer; where none is left,
// memory is exhausted.
void chunk_builder::open() {
  for (;;) {
    cur_ = h_.free.take();
    if (cur_ == nullptr) throw stopped{};
    if (text_->reserve(*cur_, budget_)) break;
    h_.run_short();
    if (!h_.free.discard(cur_)) {
      cur_ = nullptr;
      throw std::bad_alloc();
    }
  }
  room_ = budget_;
}

std::uint64_t chunk_builder::close(bool flush) {
  take_blocks();
  if (open_block_) {
    segment& g = cur_->segments.back();
    if (!shared_) shared_ = std::make_shared<shared_program>(cur_->program_of(g));
    g.shared = shared_;
  }
  cur_->flush = flush;
  unflushed_ = !flush;
  std::uint64_t seq = h_.dispatch(cur_);
  cur_ = nullptr;
  if (hire_ && !hire_()) hire_ = nullptr;
  open();
  if (open_block_) add_segment().shared = shared_;
  return seq;
}

void chunk_builder::finish() { h_.dispatch(cur_); }

void chunk_builder::lose() { h_.done.lose(); }

void chunk_builder::add_whole_blocks(const char* begin, const char* end, std::size_t blocks, std::size_t cost) {
  if (blocks_ == 0) blocks_begin_ = begin;
  blocks_end_ = end;
  blocks_ += blocks;
  charge(cost);
}

void chunk_builder::take_blocks() {
  if (blocks_ == 0) return;
  segment g = text_->blocks(*cur_, blocks_begin_, blocks_end_);
  g.blocks = blocks_;
  cur_->segments.push_back(std::move(g));
  blocks_ = 0;
}

segment& chunk_builder::add_segment() {
  cur_->segments.push_back(text_->at(*cur_, in_.position()));
  return cur_->segments.back();
}

segment& chunk_builder::open_segment(std::size_t program_size) {
  if (room_ == 0) close(false);
  shared_.reset();
  open_block_ = true;
  cost_ = value_cost(program_size);
  charge(program_size / program_bytes_per_unit + 1);
  return add_segment();
}

void chunk_builder::begin_block(std::string_view program) {
  segment& g = open_segment(program.size());
  text_->program(*cur_, g, program);
}

void chunk_builder::begin_block(block&& b) {
  // Its text's size, as the charge counts it, but for its longer words.
  const std::size_t size = 4 * b.program.size();
  auto program = std::make_shared<shared_program>(std::move(b));
  segment& g = open_segment(size);
  shared_ = std::move(program);
  g.shared = shared_;
}

void chunk_builder::extend(std::size_t end, std::size_t k) {
  segment& g = cur_->segments.back();
  g.end = end;
  g.count += k;
  charge(k * cost_);
}

void chunk_builder::add_values(std::string_view run, std::size_t k) { extend(text_->values(*cur_, run), k); }

std::size_t chunk_builder::skim_values(std::size_t most) {
  values_found found = text_->skim(*cur_, in_, most);
  if (found.count != 0) extend(found.end, found.count);
  return found.count;
}

void chunk_builder::add_value(std::int32_t v) { extend(text_->value(*cur_, v, in_.position()), 1); }

void chunk_builder::end_block() {
  cur_->segments.back().closes = true;
  open_block_ = false;
}

}  // namespace stackvm
