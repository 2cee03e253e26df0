#include "pipeline/skims.h"

#include <algorithm>
#include <cstring>

namespace stackvm {

namespace {

// Fewer values than this cost more to classify a window at a time than to
// check one by one.
constexpr std::size_t fewest_for_a_window = 8;

// How many items are checked one by one, after a window stopped at an
// unusual one, before the windows are tried again.
constexpr int checked_one_by_one = 16;

// What the pass over a long program leaves to words one at a time, when a
// window stopped it at once, before the windows are tried again.
constexpr int words_one_by_one = 8;

// The end of the integer at p, when it is one within 32 bits and something
// after it in the buffer ends it; else null, for integer() to read or report.
const char* plain_integer_end(const char* p, const char* end) {
  bool negative = p < end && *p == '-';
  p += p < end && (*p == '-' || *p == '+');
  const char* first_digit = p;
  while (p < end && *p == '0') ++p;
  const char* significant = p;
  while (p < end && digits::is_digit(*p)) ++p;
  if (p == end || p == first_digit) return nullptr;  // it may go on in the next read, or is no integer
  auto length = static_cast<std::size_t>(p - significant);
  if (length > 10 || (length == 10 && std::memcmp(significant, negative ? "2147483648" : "2147483647", 10) > 0)) {
    return nullptr;
  }
  return p;
}

}  // namespace

std::size_t skim_integers(scanner& in, const simd::implementation& simd, std::size_t max, std::string_view& bytes,
                          char* copy, std::size_t room) {
  const char* p = in.position();
  const char* const buffered = in.buffered_end();
  long line = 0;
  p = past_blanks(p, buffered, line);
  const char* const first = p;
  const char* const end = copy == nullptr ? buffered : first + std::min(room, static_cast<std::size_t>(buffered - first));
  const char* copied = first;  // the bytes before it are in copy
  // The pass stops at the start of the next item, or where an item may go
  // on past the buffer; the blanks before the next item belong to the run.
  const char* last = p;
  long line_at_last = line;
  std::size_t count = 0;
  while (count < max && p < end) {
    // Plain stretches a window at a time, then the unusual or last items
    // one by one, each checked whole.
    if (max - count >= fewest_for_a_window) {
      if (copy != nullptr) {
        std::memcpy(copy + (copied - first), copied, static_cast<std::size_t>(p - copied));
        copied = p;
      }
      skimmed fast = simd.skim_values(p, end, max - count, copy == nullptr ? nullptr : copy + (p - first));
      copied = fast.pos;
      count += fast.count;
      p = fast.pos;
      line += fast.lines;
      p = past_blanks(p, end, line);  // it may stop between items
      last = p;
      line_at_last = line;
    }
    for (int checked = 0; checked < checked_one_by_one && count < max && p < end; ++checked) {
      p = plain_integer_end(p, end);
      if (p == nullptr) goto done;
      ++count;
      p = past_blanks(p, end, line);
      last = p;
      line_at_last = line;
    }
  }
done:
  if (copy != nullptr && last > copied) {
    std::memcpy(copy + (copied - first), copied, static_cast<std::size_t>(last - copied));
  }
  bytes = {first, static_cast<std::size_t>(last - first)};
  in.pass_over(last, line_at_last);
  return count;
}

int skim_program(scanner& in, const simd::implementation& simd, std::string_view& text, std::int32_t& count) {
  const char* p = in.position();
  const char* const end = in.buffered_end();
  long line = 0;
  auto skip = [&] {
    p = past_blanks(p, end, line);
  };
  auto word = [&](std::string_view& w) {
    skip();
    const char* q = p;
    while (q < end && !is_blank(*q)) ++q;
    if (q == end) return false;  // it may go on in the next read
    w = {p, static_cast<std::size_t>(q - p)};
    p = q;
    return true;
  };
  skip();
  const char* start = p;
  std::string_view w;
  if (!word(w)) return -1;
  if (w == "QUIT") {
    in.pass_over(p, line);
    return 0;
  }
  // Plain stretches a window at a time; what stops that pass, a word at a
  // time, and a few words more before it is tried again.
  int alone = 0;
  for (; w != "END"; ) {
    if (w == "NUM") {
      skip();
      p = plain_integer_end(p, end);
      if (p == nullptr) return -1;
    }
    if (alone == 0) {
      const char* q = simd.skim_words(p, end, line);
      alone = q == p ? words_one_by_one : 0;
      p = q;
    } else {
      --alone;
    }
    if (!word(w)) return -1;
  }
  skip();
  const char* item = p;
  p = plain_integer_end(p, end);
  if (p == nullptr) return -1;
  bool negative = *item == '-';
  std::int64_t v = 0;
  for (const char* d = item + (*item == '-' || *item == '+'); d < p; ++d) v = v * 10 + (*d - '0');
  count = static_cast<std::int32_t>(negative ? -v : v);
  text = {start, static_cast<std::size_t>(p - start)};
  in.pass_over(p, line);
  return 1;
}

int skim_small_blocks(scanner& in, const simd::implementation& simd, std::size_t max, std::string_view& text,
                      std::size_t& blocks, std::size_t& values) {
  const char* p = in.position();
  const char* const end = in.buffered_end();
  long line = 0;
  p = past_blanks(p, end, line);
  skimmed_blocks b{};
  int got = simd.skim_blocks(p, end, max, b);
  if (got < 0) return -1;
  text = {p, static_cast<std::size_t>(b.end - p)};
  blocks = b.blocks;
  values = b.values;
  in.pass_over(b.end, line + b.lines);
  return got;
}

}  // namespace stackvm
