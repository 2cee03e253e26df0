// The reader's pass over a program's words (see simd/words.h), for every
// implementation from its classify, equal and popcount (see masks.h).
//
// Random programs make any branch on what a word is a miss as often as
// not, and a miss costs more than the rest of a word's work; nor can one
// word wait on the last to know whether it is an operand. So a window's
// words are sorted out at once in its masks: which are NUM, which are
// operands (the words after a NUM), where END stands. Then one loop takes
// the codes of the words that are no operands, each the same way, and
// another the values of the operands.

inline constexpr auto no_instruction = static_cast<std::uint8_t>(opcode::none);

// How far ahead of a program's start its pass asks for the input.
inline constexpr std::size_t prefetch_ahead = 1024;

// An operand's value: an optional '-' and one to ten digits within 32 bits,
// ending before the blank at e; digit holds the window's digits. False for
// anything else.
[[gnu::always_inline]] inline bool operand_at(const char* w, unsigned s, unsigned e, std::uint64_t digit,
                                              std::int64_t& value) {
  const unsigned negative = w[s] == '-';
  const unsigned digits = e - s - negative;
  if (digits == 0 || digits > 10) return false;
  const std::uint64_t run = (std::uint64_t{1} << digits) - 1;
  if (((digit >> (s + negative)) & run) != run) return false;
  std::uint64_t m = 0;
  for (unsigned i = s + negative; i < e; ++i) m = m * 10 + static_cast<unsigned>(w[i] - '0');
  if (m > std::uint64_t{2147483647} + negative) return false;
  value = negative ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
  return true;
}

words_read read_words(const char* p, const char* end, std::uint8_t* codes, std::size_t room,
                      std::int64_t* operands) {
  words_read r{p, 0, 0, 0, word_stop::room, false};
  // The input streams past, and programs are short: asked for ahead, the
  // bytes of the blocks to come are there in time. Only a hint, which never
  // faults, so the address may lie past the end.
  __builtin_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + prefetch_ahead));
  const char* w = p;
  long lines = 0;  // newlines in [p, w)
  for (;;) {
    if (end - w < static_cast<std::ptrdiff_t>(window_bytes)) {
      // The last bytes before end, left to the scanner, which may read on.
      r.stop = word_stop::buffer;
      break;
    }
    if (room - r.words < window_bytes) break;  // room for a window's words, at most one a byte
    const masks m = classify(w);
    const std::uint64_t items = ~m.blank;
    const std::uint64_t starts = items & ~(items << 1);
    // A word ends at the blank after it; one whose blank lies past the window
    // is left to the next.
    const std::uint64_t ends = m.blank & (items << 1);
    if (starts == 0) {
      lines += popcount(m.newline);
      w += window_bytes;
      continue;
    }
    if (ends == 0 && (starts & 1) != 0) {
      r.stop = word_stop::unusual;  // a word of a window or more
      break;
    }
    // The words of three bytes whose blank lies within the window, and
    // NUM and END among them.
    const std::uint64_t triples = starts & (items >> 1) & (items >> 2) & (m.blank >> 3);
    const std::uint64_t n = equal(w, 'N');
    const std::uint64_t nums = triples & n & (equal(w, 'U') >> 1) & (equal(w, 'M') >> 2);
    const std::uint64_t end_words = triples & equal(w, 'E') & (n >> 1) & (equal(w, 'D') >> 2);
    // Each NUM's operand starts where a carry from the blank after the NUM
    // runs through the blanks; one that runs out of the window is lost.
    const std::uint64_t operand_starts = (m.blank + (nums << 3)) & items;
    // Where the window's taking stops: at the first END that is no operand,
    // at the first NUM whose operand starts past the window or ends past it,
    // and at the first word that ends past it.
    const std::uint64_t complete = ends == 0 ? 0 : starts & below(63 - static_cast<unsigned>(__builtin_clzll(ends)));
    unsigned limit = 64;
    const std::uint64_t stop_words = end_words & ~operand_starts;
    bool ended = false;
    if (stop_words != 0) {
      limit = static_cast<unsigned>(__builtin_ctzll(stop_words));
      ended = true;
    }
    // The first word that ends past the window waits for the next.
    const std::uint64_t cut = starts & ~complete;
    if (cut != 0) {
      const auto at = static_cast<unsigned>(__builtin_ctzll(cut));
      if (at < limit) {
        limit = at;
        ended = false;
      }
    }
    // And a NUM goes with its operand, which starts at the next word: the
    // last NUM taken, where its operand is not, waits too. Only the last
    // can have its operand past the window, or past a word cut.
    const std::uint64_t taken_nums = nums & ~operand_starts & below(limit);
    if (taken_nums != 0) {
      const auto at = 63 - static_cast<unsigned>(__builtin_clzll(taken_nums));
      const std::uint64_t next = starts & ~below(at + 1);
      if (next == 0 || static_cast<unsigned>(__builtin_ctzll(next)) >= limit) {
        limit = at;
        ended = false;
      }
    }
    if (limit == 0) {
      r.stop = word_stop::unusual;  // a NUM and its operand longer than a window
      break;
    }
    const std::uint64_t taken = below(limit);
    // The codes of the words that are no operands.
    for (std::uint64_t words = starts & ~operand_starts & taken; words != 0; words &= words - 1) {
      const auto s = static_cast<unsigned>(__builtin_ctzll(words));
      // Read within the window; a word starting past its 61st byte is no
      // three-byte word ended in it, whatever is read for it.
      const auto code = static_cast<std::uint8_t>(lookup_three(w + (s < 61 ? s : 61)));
      codes[r.words++] = ((triples >> s) & 1) != 0 ? code : no_instruction;
    }
    // The operands' values.
    unsigned reached = limit;  // where what was taken ends
    for (std::uint64_t each = operand_starts & taken; each != 0; each &= each - 1) {
      const auto s = static_cast<unsigned>(__builtin_ctzll(each));
      const auto e = static_cast<unsigned>(__builtin_ctzll(ends & ~below(s)));
      if (!operand_at(w, s, e, m.digit, operands[r.operands])) {
        // Left to the scanner from here, which reads it exactly and reports
        // it; the words after it taken above are taken back.
        for (std::uint64_t later = starts & ~operand_starts & taken & ~below(s); later != 0; later &= later - 1) {
          --r.words;
        }
        reached = s;
        ended = false;
        r.operand_due = true;
        r.stop = word_stop::unusual;
        break;
      }
      ++r.operands;
    }
    if (reached == limit && !ended && r.stop != word_stop::unusual) {
      // Up to the blank after the last word taken, or up to the word left.
      const std::uint64_t last = ends & below(limit + 1);
      reached = limit == 64 ? (last != 0 ? 63 - static_cast<unsigned>(__builtin_clzll(last)) + 1 : 64) : limit;
    }
    if (ended) reached = limit + 3;
    lines += popcount(m.newline & below(reached));
    w += reached;
    if (ended) {
      r.stop = word_stop::end;
      break;
    }
    if (r.stop == word_stop::unusual) break;
  }
  r.pos = w;
  r.lines = lines;
  return r;
}
