#include "pipeline/chunk_text.h"

#include <algorithm>
#include <charconv>

#include "pipeline/skims.h"

namespace stackvm {

namespace {

// The room a pass that copies asks for: what the values would take at
// this many bytes each, which few values exceed; values spread wider take
// more passes.
constexpr std::size_t copied_bytes_per_value = 16;

// A number written into the text as the worker will read it again.
void append_number(bytes& t, std::int64_t v) {
  char* p = t.room(24);
  p = std::to_chars(p, p + 23, v).ptr;
  *p++ = ' ';
  t.commit(p);
}

}  // namespace

segment mapped_text::at(const chunk&, const char* position) const {
  segment g;
  g.base = base_;
  g.begin = g.values = g.end = offset(position);
  return g;
}

segment mapped_text::blocks(chunk&, const char* begin, const char* end) const {
  segment g;
  g.base = base_;
  g.begin = g.values = offset(begin);
  g.end = offset(end);
  return g;
}

void mapped_text::program(chunk&, segment& g, std::string_view text) const {
  g.begin = offset(text.data());
  g.values = g.end = g.begin + text.size();
}

void mapped_text::program(chunk&, segment& g, const block&, std::int32_t, const char* start, const char* here) const {
  g.begin = offset(start);
  g.values = g.end = offset(here);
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

// Written out plainly, as the worker reads it again: each word, each NUM's
// operand, END and the count.
void copied_text::program(chunk& c, segment& g, const block& b, std::int32_t n, const char*, const char*) const {
  bytes& t = c.text;
  std::size_t operand = 0;
  for (const std::string& w : b.program) {
    t.append(w.data(), w.size());
    t.push(' ');
    if (w == "NUM") append_number(t, b.parametre[operand++]);
  }
  t.append("END ", 4);
  append_number(t, n);
  g.values = g.end = t.size();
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
