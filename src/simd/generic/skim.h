// The skims, for every implementation from its classify and equal (see
// masks.h); skim.h outside this folder says what each pass takes.

// The bytes where ten digits in a row begin: runs of two, four and eight,
// then eight and two.
constexpr std::uint64_t ten_digits_from(std::uint64_t digit) {
  std::uint64_t two = digit & (digit >> 1);
  std::uint64_t four = two & (two >> 2);
  return four & (four >> 4) & (two >> 8);
}

// For the items that begin at the bits of starts: where each one's digits
// begin, past a minus sign, and the byte after those digits, which a carry
// from the first of them through the rest reaches.
struct digit_runs {
  std::uint64_t first;
  std::uint64_t after;
};

constexpr digit_runs digits_of(const masks& k, std::uint64_t starts) {
  std::uint64_t first = (starts & ~k.minus) | ((starts & k.minus) << 1);
  return {first, (k.digit + first) & ~k.digit};
}

// What the pass over values carries from one window to the next.
struct values_state {
  bool inside = false;     // the window begins inside an item
  bool sign_last = false;  // the window before ends in a sign
  int run = 0;             // the digits that end the window before
};

// One window as the pass over values judges it: where its items start, and
// the bytes that make it stop, or the item across its start that does.
struct judged_window {
  masks k;
  std::uint64_t items;
  std::uint64_t starts;
  std::uint64_t odd;
  bool across;
};

[[gnu::always_inline]] inline judged_window judge_values(const char* p, const values_state& s) {
  constexpr std::uint64_t last = std::uint64_t{1} << 63;
  judged_window j;
  j.k = classify(p);
  const masks& k = j.k;
  j.items = ~k.blank;
  j.starts = j.items & ~((j.items << 1) | static_cast<std::uint64_t>(s.inside));
  // A sign may only open an item and must have a digit after it; for one
  // that ends the window, the next window's first byte tells, and a stop
  // there backs up to the sign.
  std::uint64_t lone = (k.minus & ~j.starts) | (k.minus & ~(k.digit >> 1) & ~last);
  // Ten digits in a row may be out of range, or leading zeros: item by
  // item, by the caller.
  std::uint64_t ten = ten_digits_from(k.digit);
  j.odd = ~(k.blank | k.digit | k.minus) | lone | ten;
  j.across = (s.sign_last && (k.digit & 1) == 0) || s.run + std::countr_one(j.k.digit) >= 10;
  return j;
}

[[gnu::always_inline]] inline values_state after_window(const judged_window& j) {
  constexpr std::uint64_t last = std::uint64_t{1} << 63;
  return {(j.items & last) != 0, (j.k.minus & last) != 0, std::countl_one(j.k.digit)};
}

template <bool copying>
[[gnu::always_inline]] inline skimmed skim_values_with(const char* p, const char* end, std::size_t max, char* copy) {
  skimmed r{p, 0, 0};
  values_state state;
  std::uint64_t last_starts = 0;  // the items that begin in the window before
  for (; end - p >= static_cast<std::ptrdiff_t>(window_bytes) && r.count < max; p += window_bytes) {
    // Stored before the window is judged, the copy's writes wait on their
    // cache lines beside the work on the window rather than after the pass.
    if constexpr (copying) {
      std::memcpy(copy, p, window_bytes);
      copy += window_bytes;
    }
    const judged_window j = judge_values(p, state);
    const std::uint64_t starts = j.starts;
    auto n = static_cast<std::size_t>(std::popcount(starts));
    if (r.count + n > max && !j.across) {
      // Stop at the start of the first item past max, where what comes
      // before it is plain: a block's last values share their window with
      // the next block's program, whose words are no integers.
      std::uint64_t rest = starts;
      for (std::size_t i = r.count; i < max; ++i) rest &= rest - 1;
      int at = std::countr_zero(rest);
      const std::uint64_t before = (std::uint64_t{1} << at) - 1;
      if ((j.odd & before) == 0) {
        r.lines += std::popcount(j.k.newline & before);
        r.count = max;
        r.pos = p + at;
        return r;
      }
    }
    if ((j.odd != 0) | j.across) break;
    r.count += n;
    r.lines += std::popcount(j.k.newline);
    last_starts = starts;
    state = after_window(j);
  }
  // Stopped at a window that begins inside an item: that item is left to
  // the caller, from its start in the window before; it holds no newline.
  if (state.inside) {
    r.count -= 1;
    r.pos = p - window_bytes + (63 - std::countl_zero(last_starts));
  } else {
    r.pos = p;
  }
  return r;
}

// Built twice, so that the pass that does not copy has no test for it.
skimmed skim_values(const char* p, const char* end, std::size_t max, char* copy) {
  return copy != nullptr ? skim_values_with<true>(p, end, max, copy) : skim_values_with<false>(p, end, max, copy);
}

// See summarize_values_fn in skim.h outside this folder.
void summarize_values(const char* begin, const char* p, const char* end, std::size_t windows, int from,
                      std::uint32_t* out) {
  values_state state;
  if (p > begin) {
    state.inside = !is_blank(p[-1]);
    state.sign_last = p[-1] == '-';
    for (const char* q = p; q > begin && state.run < 10 && digits::is_digit(q[-1]); --q) ++state.run;
  }
  std::uint64_t mask = from_bit(from);
  for (std::size_t w = 0; w < windows; ++w, p += window_bytes, mask = ~std::uint64_t{0}) {
    if (end - p < static_cast<std::ptrdiff_t>(window_bytes)) {
      for (; w < windows; ++w) out[w] = window_summary::odd;
      return;
    }
    const judged_window j = judge_values(p, state);
    const std::uint64_t starts = j.starts & mask;
    std::uint32_t s = static_cast<std::uint32_t>(std::popcount(starts)) |
                      static_cast<std::uint32_t>(std::popcount(j.k.newline & mask)) << window_summary::newlines_shift;
    // Where the first window begins after from, nothing crosses into it.
    if ((j.odd & mask) != 0 || (j.across && (w != 0 || from == 0))) s |= window_summary::odd;
    state = after_window(j);
    if (state.inside) {
      s |= window_summary::ends_inside;
      if (starts != 0) s |= static_cast<std::uint32_t>(63 - std::countl_zero(starts)) << window_summary::last_start_shift;
    }
    out[w] = s;
  }
}

// The first four bytes at p as one number, for comparing short words.
inline std::uint32_t four(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr std::uint32_t word_key(const char (&w)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(w[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(w[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(w[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(w[3])) << 24;
}

// The words END and NUM among the words of three bytes whose blank after
// lies within the window, from masks of the bytes equal to each letter.
struct key_words {
  std::uint64_t ends;
  std::uint64_t nums;
};

[[gnu::always_inline]] inline key_words find_key_words(const char* p, std::uint64_t triples) {
  std::uint64_t n = equal(p, 'N');
  return {triples & equal(p, 'E') & (n >> 1) & (equal(p, 'D') >> 2),
          triples & n & (equal(p, 'U') >> 1) & (equal(p, 'M') >> 2)};
}

// What a pass over whole blocks knows of a window's items at once, from
// its masks: where each item starts and ends, the key words, the integers,
// and each NUM's operand.
struct block_items {
  masks k;
  std::uint64_t starts;
  std::uint64_t ends;     // the last byte of each item; one that reaches the last byte may go on
  std::uint64_t triples;  // the words of three bytes whose blank after lies within the window
  key_words key;
  // The items that are integers of one to nine digits after an optional
  // minus sign: a carry from each first digit runs through the digits to
  // the byte after them. Where that byte is not a blank, the item is not
  // plain, and no block is taken past it, at limit.
  std::uint64_t integers;
  int limit;
  // Each NUM's operand: a carry from the blank after it runs through the
  // blanks to the next item's first byte.
  std::uint64_t operands;
};

[[gnu::always_inline]] inline block_items items_of_window(const char* p) {
  block_items b;
  b.k = classify(p);
  const masks& k = b.k;
  std::uint64_t items = ~k.blank;
  b.starts = items & ~(items << 1);
  b.ends = items & ~(items >> 1) & ~(std::uint64_t{1} << 63);
  b.triples = b.starts & (items >> 1) & (items >> 2) & (k.blank >> 3);
  b.key = find_key_words(p, b.triples);
  digit_runs run = digits_of(k, b.starts);
  std::uint64_t odd_first = (run.first & ~k.digit) | (run.first & ten_digits_from(k.digit));
  b.integers = b.starts & ~odd_first & ~(odd_first >> 1);
  std::uint64_t cut = run.after & items & ~run.first;
  b.limit = cut != 0 ? std::countr_zero(cut) : 64;
  b.operands = (k.blank + (b.key.nums << 3)) & items;
  return b;
}

// The blocks of one window from p; skim_blocks below goes on window after
// window. Item by item, with a branch on each, this pass set the pace of
// every worker on small blocks; so the kinds of all items of the window are
// found at once in the masks, and a block costs a few steps over them.
[[gnu::always_inline]] inline int blocks_of_window(const char* p, const char* end, std::size_t max,
                                                   skimmed_blocks& found) {
  if (end - p < static_cast<std::ptrdiff_t>(window_bytes) || std::endian::native != std::endian::little) return -1;
  const block_items w = items_of_window(p);
  const masks& k = w.k;
  const std::uint64_t starts = w.starts, ends = w.ends, integers = w.integers, operands = w.operands;
  const key_words& key = w.key;
  const int limit = w.limit;
  if ((starts & 1) == 0) return -1;
  auto last_of = [&](int at) {
    std::uint64_t e = ends >> at;
    return e != 0 ? at + std::countr_zero(e) : 64;
  };
  constexpr std::uint32_t quit = word_key("QUIT");
  std::size_t blocks = 0;
  std::size_t values = 0;
  int done = -1;  // the last byte of the last whole block
  // Each pass takes one block, which is left to the next call as soon as
  // anything in it is not plain.
  for (int at = 0;;) {
    int last = last_of(at);
    if (last < 64 && last - at == 3 && four(p + at) == quit) {
      if (blocks != 0) break;
      found = {p + 4, 0, 0, 0};
      return 0;
    }
    std::uint64_t end_words = key.ends & from_bit(at);
    if (end_words == 0) break;
    int end_at = std::countr_zero(end_words);
    // The operands of the program's NUMs lie after them up to END, which is
    // no integer when a NUM just before it takes it.
    if ((operands & from_bit(at) & through_bit(end_at) & ~integers) != 0) break;
    std::uint64_t later = starts & from_bit(end_at + 1);
    if (later == 0) break;
    int count_at = std::countr_zero(later);
    last = last_of(count_at);
    // Its digits end where it does: before limit.
    if (((integers >> count_at) & 1) == 0 || last >= limit) break;
    std::int32_t count = 0;
    for (int i = count_at + (p[count_at] == '-'); i <= last; ++i) count = count * 10 + (p[i] - '0');
    if (p[count_at] == '-') count = -count;
    std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (values + n > max) break;
    if (n != 0) {
      std::uint64_t own_values = starts & from_bit(last + 1);
      std::uint64_t nth = own_values;
      for (std::size_t i = 1; i < n && nth != 0; ++i) nth &= nth - 1;
      if (nth == 0) break;
      int last_value = std::countr_zero(nth);
      if ((own_values & through_bit(last_value) & ~integers) != 0) break;
      last = last_of(last_value);
    }
    // Past limit, or with its last item reaching the window's end.
    if (last >= limit) break;
    ++blocks;
    values += n;
    done = last;
    std::uint64_t next = starts & from_bit(last + 1);
    if (next == 0) break;
    at = std::countr_zero(next);
  }
  if (blocks == 0) return -1;
  found.end = p + done + 1;
  found.blocks = blocks;
  found.values = values;
  found.lines = std::popcount(k.newline & through_bit(done));
  return 1;
}

// A call per window cost as much again as the blocks in it: the next window
// starts at the first block that the last one did not hold whole, up to this
// many windows a call, so that the call's own cost is small beside its
// blocks'.
constexpr int max_windows = 32;

int skim_blocks(const char* p, const char* end, std::size_t max, skimmed_blocks& found) {
  int got = blocks_of_window(p, end, max, found);
  if (got <= 0) return got;
  // Blocks without values leave max untouched: without a bound of its own,
  // a run of them would go into one chunk, up to a whole mapped input.
  for (int w = 1; w < max_windows; ++w) {
    const char* q = found.end;
    long lines = 0;
    for (; q < end && (*q == ' ' || static_cast<unsigned char>(*q - '\t') < 5); ++q) lines += *q == '\n';
    skimmed_blocks more{};
    // QUIT, or a block that is not plain, is left to the next call.
    if (found.values >= max || blocks_of_window(q, end, max - found.values, more) <= 0) return 1;
    found.end = more.end;
    found.blocks += more.blocks;
    found.values += more.values;
    found.lines += lines + more.lines;
  }
  return 1;
}

// A long program costs the input stage a pass over every byte of it, which
// the worker that compiles it repeats; word by word, with a branch on each,
// that pass set the input stage's pace on long programs. Only END and NUM
// matter to it, both three bytes long, and a NUM's operand is checked
// through the masks, all operands of a window at once.
const char* skim_words(const char* p, const char* end, long& lines) {
  if (std::endian::native != std::endian::little) return p;
  auto before = [](int at) { return (std::uint64_t{1} << at) - 1; };
  bool inside = false;  // the window begins inside a word
  while (end - p >= static_cast<std::ptrdiff_t>(window_bytes)) {
    masks k = classify(p);
    std::uint64_t items = ~k.blank;
    std::uint64_t starts = items & ~((items << 1) | static_cast<std::uint64_t>(inside));
    // Words of three bytes whose blank after lies within the window, so
    // that none starts past its 61st byte: a window takes the words that
    // start before that, and the next one begins there.
    std::uint64_t triples = starts & (items >> 1) & (items >> 2) & (k.blank >> 3);
    key_words key = find_key_words(p, triples);
    std::uint64_t nums = key.nums;
    std::uint64_t ends = key.ends;
    // Each NUM's operand: a carry from the blank after the NUM runs through
    // the blanks to the operand's first byte, and one from its first digit,
    // past a minus sign, through the digits to the byte after them. That
    // first digit must be one, the byte after a blank, and no run of ten
    // digits may begin there. A carry out of the window loses the last NUM's
    // operand.
    digit_runs run = digits_of(k, (k.blank + (nums << 3)) & items);
    std::uint64_t after = run.after;
    std::uint64_t odd = (run.first & ~k.digit) | (after & items) | (run.first & ten_digits_from(k.digit));
    // Where the pass must stop: at END, or at the NUM of the first operand
    // that is not plain, the one that ends before the other.
    int stop = ends != 0 ? std::countr_zero(ends) : 64;
    if (odd != 0) stop = std::min(stop, 63 - std::countl_zero(nums & before(std::countr_zero(odd))));
    int taken = 61;
    if (std::popcount(after) < std::popcount(nums)) {
      // The last NUM's operand goes on past the window: the next begins
      // with that NUM, unless this one does.
      int last = 63 - std::countl_zero(nums);
      if (last < stop) {
        if (last == 0) return p;
        taken = last;
        stop = 64;
      }
    }
    if (stop < 64) {
      lines += std::popcount(k.newline & before(stop));
      return p + stop;
    }
    lines += std::popcount(k.newline & before(taken));
    inside = ((items >> (taken - 1)) & 1) != 0;
    p += taken;
  }
  // The caller takes up a word that the last window ends inside from its
  // start, which lies past where the pass began.
  if (inside) {
    while (p[-1] != ' ' && static_cast<unsigned char>(p[-1] - '\t') >= 5) --p;
  }
  return p;
}
