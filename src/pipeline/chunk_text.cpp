#include "pipeline/chunk_text.h"

#include <algorithm>
#include <charconv>
#include <new>

#include "pipeline/handover.h"
#include "pipeline/skims.h"

namespace stackvm {

namespace {

// The room a pass that copies asks for: what the values would take at
// this many bytes each, which a plain value and a blank after it never
// exceed; values spread wider take more passes.
constexpr std::size_t copied_bytes_per_value = 12;

// A number written into the text as the worker will read it again.
void append_number(bytes& t, std::int64_t v) {
  char* p = t.room(24);
  p = std::to_chars(p, p + 23, v).ptr;
  *p++ = ' ';
  t.commit(p);
}

}  // namespace

std::size_t chunk_lines_room(std::size_t budget) { return (max_line + 1) * budget + max_line * max_width; }

// A pass asks for copied_bytes_per_value a value and a window more; whole
// small blocks cost a chunk a unit for at most a few of their bytes. A
// program's text, which may be longer, grows it where it must.
bool copied_text::reserve(chunk& c, std::size_t budget) const {
  try {
    c.text.room(copied_bytes_per_value * budget + 2 * 64 + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return memory_to_spare();
}

segment mapped_text::at(const chunk&, const char* position) const {
  segment g;
  g.base = mapping_.data();
  g.begin = g.values = g.end = offset(position);
  return g;
}

segment mapped_text::blocks(chunk&, const char* begin, const char* end) const {
  segment g;
  g.base = mapping_.data();
  g.begin = g.values = offset(begin);
  g.end = offset(end);
  return g;
}

void mapped_text::program(chunk&, segment& g, std::string_view text) const {
  g.begin = offset(text.data());
  g.values = g.end = g.begin + text.size();
}


std::size_t mapped_text::values(chunk&, std::string_view run) const { return offset(run.data() + run.size()); }

values_found mapped_text::skim(chunk&, scanner& in, std::size_t most) const {
  std::string_view run;
  std::size_t k = skim_integers(in, simd_, most, run);
  return {k, offset(run.data() + run.size())};
}

std::size_t mapped_text::value(chunk&, std::int32_t, const char* here) const { return offset(here); }

segment copied_text::at(const chunk& c, const char*) const {
  segment g;
  g.begin = g.values = g.end = c.text.size();
  return g;
}

segment copied_text::blocks(chunk& c, const char* begin, const char* end) const {
  segment g;
  g.begin = g.values = c.text.size();
  c.text.append(begin, static_cast<std::size_t>(end - begin));
  g.end = c.text.size();
  return g;
}

void copied_text::program(chunk& c, segment& g, std::string_view text) const {
  c.text.append(text.data(), text.size());
  g.values = g.end = c.text.size();
}

std::size_t copied_text::values(chunk& c, std::string_view run) const {
  c.text.push(' ');
  c.text.append(run.data(), run.size());
  return c.text.size();
}

// The pass over values read into the buffer copies them into the chunk as
// it goes: the copy's stores, into memory that the cores of other workers
// last read, then wait beside the pass's work instead of in a copy after
// it.
values_found copied_text::skim(chunk& c, scanner& in, std::size_t most) const {
  bytes& t = c.text;
  std::size_t buffered = static_cast<std::size_t>(in.buffered_end() - in.position());
  std::size_t room = std::min(buffered, copied_bytes_per_value * most + 64);
  char* to = t.room(room + 1);
  *to = ' ';
  std::string_view run;
  std::size_t k = skim_integers(in, simd_, most, run, to + 1, room);
  if (k == 0) return {0, t.size()};
  t.commit(to + 1 + run.size());
  return {k, t.size()};
}

std::size_t copied_text::value(chunk& c, std::int32_t v, const char*) const {
  c.text.push(' ');
  append_number(c.text, v);
  return c.text.size();
}

}  // namespace stackvm
