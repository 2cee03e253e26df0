// The block loop's read of a tiny block (see simd/tiny.h), for every
// implementation from its classify and equal (see masks.h) and the skims'
// masks of key words and digit runs (see skim.h).
//
// A tiny block is a few items: read one at a time, each cost a call and a
// branch on what it is, more than running the block. Here the kinds of all
// items of a window are found at once, as the input stage's pass over
// small blocks finds them, and only the values are then read item by item.
// One block a call: the block is run before the next is read, while what
// the branches of its reading learnt still guides those of its run; read a
// run of blocks ahead, the runs lost that and took much longer.

// The value of the item at s, which the masks found to be an optional minus
// sign and one to nine digits, the last at last; the eight bytes from its
// first digit on lie in the buffer.
[[gnu::always_inline]] inline std::int64_t tiny_integer(const char* p, int s, int last) {
  const bool negative = p[s] == '-';
  const int first = s + static_cast<int>(negative);
  const int length = last - first + 1;
  std::int64_t v = digits::value_of_digits(p + first, length < 8 ? length : 8);
  if (length == 9) v = v * 10 + (p[last] - '0');
  return negative ? -v : v;
}

// The first block of the window at p, past the blanks there, when it is
// tiny and lies whole and plain in the window: out holds it, and the
// result is where it ends, lines the newlines before that; else null.
const char* read_tiny(const char* p, const char* end, tiny_block& out, long& lines) {
  // The window, and the eight bytes past it that an integer's digits are
  // read in.
  if (std::endian::native != std::endian::little || end - p < static_cast<std::ptrdiff_t>(window_bytes + 8)) {
    return nullptr;
  }
  // As in the pass over small blocks (see block_items).
  const block_items b = items_of_window(p);
  const std::uint64_t starts = b.starts, ends = b.ends, triples = b.triples, integers = b.integers,
                      operands = b.operands;
  if (starts == 0) return nullptr;
  // 64 where the item at at reaches the window's end.
  auto last_of = [&](int at) { return std::countr_zero(ends & from_bit(at)); };
  // Anything in the block that is not plain or not tiny leaves it to the
  // caller: QUIT, for one, is no word of three bytes.
  const int at = std::countr_zero(starts);
  std::uint64_t end_words = b.key.ends & from_bit(at);
  if (end_words == 0) return nullptr;
  int end_at = std::countr_zero(end_words);
  // The operands of the program's NUMs lie after them up to END, which is
  // no integer when a NUM just before it takes it.
  if ((operands & through_bit(end_at) & ~integers) != 0) return nullptr;
  std::uint64_t program = starts & ~from_bit(end_at);
  std::uint64_t words = program & ~operands;
  if ((words & ~triples) != 0 || static_cast<std::size_t>(std::popcount(words)) > tiny_words) return nullptr;
  std::uint64_t later = starts & from_bit(end_at + 1);
  if (later == 0) return nullptr;
  int count_at = std::countr_zero(later);
  int last = last_of(count_at);
  if (((integers >> count_at) & 1) == 0 || last >= b.limit) return nullptr;
  // Where the block ends waits on the count, and most counts are one
  // digit: read as it stands, without the multiplications of the whole
  // conversion, the next block starts sooner.
  const std::int64_t count = last == count_at ? p[count_at] - '0' : tiny_integer(p, count_at, last);
  const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
  if (n > tiny_values) return nullptr;
  std::uint64_t own_values = starts & from_bit(last + 1);
  if (n != 0) {
    std::uint64_t nth = own_values;
    for (std::size_t i = 1; i < n && nth != 0; ++i) nth &= nth - 1;
    if (nth == 0) return nullptr;
    int last_value = std::countr_zero(nth);
    if ((own_values & through_bit(last_value) & ~integers) != 0) return nullptr;
    last = last_of(last_value);
  }
  // Past limit, or with its last item reaching the window's end.
  if (last >= b.limit) return nullptr;
  std::size_t w = 0;  // counted here, not in out, where each store would wait on the last
  for (; words != 0; words &= words - 1) {
    out.codes[w++] = static_cast<std::uint8_t>(lookup_three(p + std::countr_zero(words)));
  }
  out.words = static_cast<std::uint8_t>(w);
  std::size_t a = 0;
  for (std::uint64_t each = program & operands; each != 0; each &= each - 1) {
    const int s = std::countr_zero(each);
    out.operands[a++] = tiny_integer(p, s, last_of(s));
  }
  out.count = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i, own_values &= own_values - 1) {
    const int s = std::countr_zero(own_values);
    out.values[i] = static_cast<std::int32_t>(tiny_integer(p, s, last_of(s)));
  }
  lines += std::popcount(b.k.newline & through_bit(last));
  return p + last + 1;
}
