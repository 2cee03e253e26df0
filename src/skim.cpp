#include "skim.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace stackvm {

namespace {

// The bytes of a 64-byte block by kind, one bit per byte, first byte lowest.
// A plus sign is rare enough to leave to the exact path, so only minus is a
// sign here.
struct kinds {
  std::uint64_t blank;
  std::uint64_t digit;
  std::uint64_t sign;
  std::uint64_t newline;
};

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

constexpr digit_runs digits_of(const kinds& k, std::uint64_t starts) {
  std::uint64_t first = (starts & ~k.sign) | ((starts & k.sign) << 1);
  return {first, (k.digit + first) & ~k.digit};
}

template <kinds (*classify)(const char*), bool copying>
[[gnu::always_inline]] inline skimmed skim_with(const char* p, const char* end, std::size_t max, char* copy) {
  skimmed r{p, 0, 0};
  bool inside = false;  // the block begins inside an item
  bool sign_last = false;  // the block before ends in a sign
  int run = 0;          // the digits that end the block before
  std::uint64_t last_starts = 0;  // the items that begin in the block before
  constexpr std::uint64_t last = std::uint64_t{1} << 63;
  for (; end - p >= 64 && r.count < max; p += 64) {
    // Stored before the block is judged, the copy's writes wait on their
    // cache lines beside the work on the block rather than after the pass.
    if constexpr (copying) {
      std::memcpy(copy, p, 64);
      copy += 64;
    }
    kinds k = classify(p);
    std::uint64_t items = ~k.blank;
    std::uint64_t starts = items & ~((items << 1) | static_cast<std::uint64_t>(inside));
    // A sign may only open an item and must have a digit after it; for one
    // that ends the block, the next block's first byte tells, and a stop
    // there backs up to the sign.
    std::uint64_t lone = (k.sign & ~starts) | (k.sign & ~(k.digit >> 1) & ~last);
    // Ten digits in a row may be out of range, or leading zeros: item by
    // item, by the caller.
    std::uint64_t ten = ten_digits_from(k.digit);
    std::uint64_t odd = ~(k.blank | k.digit | k.sign) | lone | ten;
    bool across = (sign_last && (k.digit & 1) == 0) || run + std::countr_one(k.digit) >= 10;
    if ((odd != 0) | across) break;
    auto n = static_cast<std::size_t>(std::popcount(starts));
    if (r.count + n > max) {
      // Stop at the start of the first item past max.
      std::uint64_t rest = starts;
      for (std::size_t i = r.count; i < max; ++i) rest &= rest - 1;
      int at = std::countr_zero(rest);
      r.lines += std::popcount(k.newline & ((std::uint64_t{1} << at) - 1));
      r.count = max;
      r.pos = p + at;
      return r;
    }
    r.count += n;
    r.lines += std::popcount(k.newline);
    last_starts = starts;
    inside = (items & last) != 0;
    sign_last = (k.sign & last) != 0;
    run = std::countl_one(k.digit);
  }
  // Stopped at a block that begins inside an item: that item is left to the
  // caller, from its start in the block before; it holds no newline.
  if (inside) {
    r.count -= 1;
    r.pos = p - 64 + (63 - std::countl_zero(last_starts));
  } else {
    r.pos = p;
  }
  return r;
}

// Built twice, so that the pass that does not copy has no test for it.
template <kinds (*classify)(const char*)>
[[gnu::always_inline]] inline skimmed skim_either(const char* p, const char* end, std::size_t max, char* copy) {
  return copy != nullptr ? skim_with<classify, true>(p, end, max, copy) : skim_with<classify, false>(p, end, max, copy);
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

// Bits at and above at, and at and below it.
constexpr std::uint64_t from_bit(int at) { return at >= 64 ? 0 : ~std::uint64_t{0} << at; }
constexpr std::uint64_t through_bit(int at) { return at >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << at) - 1; }

// The words END and NUM among the words of three bytes whose blank after
// lies within the window, from masks of the bytes equal to each letter.
struct key_words {
  std::uint64_t ends;
  std::uint64_t nums;
};

template <std::uint64_t (*equal)(const char*, char)>
[[gnu::always_inline]] inline key_words find_key_words(const char* p, std::uint64_t triples) {
  std::uint64_t n = equal(p, 'N');
  return {triples & equal(p, 'E') & (n >> 1) & (equal(p, 'D') >> 2),
          triples & n & (equal(p, 'U') >> 1) & (equal(p, 'M') >> 2)};
}

// The blocks of one window from p; block_with below goes on window after
// window. Item by item, with a branch on each, this pass was nearly all of
// the input stage's time on small blocks, and the input stage set the pace
// of every worker; so the kinds of all items of the window are found at once
// in the masks, and a block costs a few steps over them.
template <kinds (*classify)(const char*), std::uint64_t (*equal)(const char*, char)>
[[gnu::always_inline]] inline int block_window(const char* p, const char* end, std::size_t max, skimmed_block& block) {
  if (end - p < 64 || std::endian::native != std::endian::little) return -1;
  kinds k = classify(p);
  std::uint64_t items = ~k.blank;
  std::uint64_t starts = items & ~(items << 1);
  if ((starts & 1) == 0) return -1;
  // The last byte of each item; one that reaches the last byte may go on.
  std::uint64_t ends = items & ~(items >> 1) & ~(std::uint64_t{1} << 63);
  key_words key = find_key_words<equal>(p, starts & (items >> 1) & (items >> 2) & (k.blank >> 3));
  // The items that are integers of one to nine digits after an optional
  // minus sign: a carry from each first digit runs through the digits to
  // the byte after them. Where that byte is not a blank, the item is not
  // plain, and no block is taken past it.
  digit_runs run = digits_of(k, starts);
  std::uint64_t odd_first = (run.first & ~k.digit) | (run.first & ten_digits_from(k.digit));
  std::uint64_t integers = starts & ~odd_first & ~(odd_first >> 1);
  std::uint64_t cut = run.after & items & ~run.first;
  int limit = cut != 0 ? std::countr_zero(cut) : 64;
  // Each NUM's operand: a carry from the blank after it runs through the
  // blanks to the next item's first byte.
  std::uint64_t operands = (k.blank + (key.nums << 3)) & items;
  auto last_of = [&](int at) { std::uint64_t e = ends >> at; return e != 0 ? at + std::countr_zero(e) : 64; };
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
      block = {p + 4, 0, 0, 0};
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
  block.end = p + done + 1;
  block.blocks = blocks;
  block.values = values;
  block.lines = std::popcount(k.newline & through_bit(done));
  return 1;
}

// A call per window cost as much again as the blocks in it: the next window
// starts at the first block that the last one did not hold whole. With up to
// 32 windows a call, the call's own cost is small beside its blocks'.
constexpr int max_windows = 32;

template <kinds (*classify)(const char*), std::uint64_t (*equal)(const char*, char)>
[[gnu::always_inline]] inline int block_with(const char* p, const char* end, std::size_t max, skimmed_block& block) {
  int got = block_window<classify, equal>(p, end, max, block);
  if (got <= 0) return got;
  // Blocks without values leave max untouched: without a bound of its own,
  // a run of them would go into one chunk, up to a whole mapped input.
  for (int window = 1; window < max_windows; ++window) {
    const char* q = block.end;
    long lines = 0;
    for (; q < end && (*q == ' ' || static_cast<unsigned char>(*q - '\t') < 5); ++q) lines += *q == '\n';
    skimmed_block more{};
    // QUIT, or a block that is not plain, is left to the next call.
    if (block.values >= max || block_window<classify, equal>(q, end, max - block.values, more) <= 0) return 1;
    block.end = more.end;
    block.blocks += more.blocks;
    block.values += more.values;
    block.lines += lines + more.lines;
  }
  return 1;
}

// A long program costs the input stage a pass over every byte of it, which
// the worker that compiles it repeats; word by word, with a branch on each,
// that pass was most of the input stage's time on long programs. Only END
// and NUM matter to it, both three bytes long, and a NUM's operand is
// checked through the masks, all operands of a window at once.
template <kinds (*classify)(const char*), std::uint64_t (*equal)(const char*, char)>
[[gnu::always_inline]] inline const char* words_with(const char* p, const char* end, long& lines) {
  if (std::endian::native != std::endian::little) return p;
  auto below = [](int at) { return (std::uint64_t{1} << at) - 1; };
  bool inside = false;  // the window begins inside a word
  while (end - p >= 64) {
    kinds k = classify(p);
    std::uint64_t items = ~k.blank;
    std::uint64_t starts = items & ~((items << 1) | static_cast<std::uint64_t>(inside));
    // Words of three bytes whose blank after lies within the window, so
    // that none starts past its 61st byte: a window takes the words that
    // start before that, and the next one begins there.
    std::uint64_t triples = starts & (items >> 1) & (items >> 2) & (k.blank >> 3);
    key_words key = find_key_words<equal>(p, triples);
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
    if (odd != 0) stop = std::min(stop, 63 - std::countl_zero(nums & below(std::countr_zero(odd))));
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
      lines += std::popcount(k.newline & below(stop));
      return p + stop;
    }
    lines += std::popcount(k.newline & below(taken));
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

#if defined(__x86_64__)

// Bytes from lo to lo + n - 1, compared as unsigned through the signed
// comparison SSE2 has.
inline __m128i in_range(__m128i c, char lo, int n) {
  __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i x = _mm_xor_si128(_mm_sub_epi8(c, _mm_set1_epi8(lo)), flip);
  return _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(n ^ 0x80)));
}

inline std::uint64_t bits(__m128i m) { return static_cast<std::uint16_t>(_mm_movemask_epi8(m)); }

inline kinds classify_sse2(const char* p) {
  kinds k{0, 0, 0, 0};
  for (int part = 0; part < 4; ++part) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    __m128i nl = _mm_cmpeq_epi8(c, _mm_set1_epi8('\n'));
    __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), in_range(c, '\t', 5));
    __m128i sign = _mm_cmpeq_epi8(c, _mm_set1_epi8('-'));
    int at = 16 * part;
    k.blank |= bits(blank) << at;
    k.digit |= bits(in_range(c, '0', 10)) << at;
    k.sign |= bits(sign) << at;
    k.newline |= bits(nl) << at;
  }
  return k;
}

inline std::uint64_t equal_sse2(const char* p, char c) {
  std::uint64_t m = 0;
  for (int part = 0; part < 4; ++part) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    m |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))) << (16 * part);
  }
  return m;
}

skimmed skim_baseline(const char* p, const char* end, std::size_t max, char* copy) {
  return skim_either<classify_sse2>(p, end, max, copy);
}

int block_baseline(const char* p, const char* end, std::size_t max, skimmed_block& block) {
  return block_with<classify_sse2, equal_sse2>(p, end, max, block);
}

const char* words_baseline(const char* p, const char* end, long& lines) {
  return words_with<classify_sse2, equal_sse2>(p, end, lines);
}

[[gnu::target("avx2")]] inline __m256i in_range256(__m256i c, char lo, int n) {
  __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  __m256i x = _mm256_xor_si256(_mm256_sub_epi8(c, _mm256_set1_epi8(lo)), flip);
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(n ^ 0x80)), x);
}

[[gnu::target("avx2")]] inline std::uint64_t bits256(__m256i m) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

[[gnu::target("avx2")]] inline kinds classify_avx2(const char* p) {
  kinds k{0, 0, 0, 0};
  for (int part = 0; part < 2; ++part) {
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * part));
    __m256i nl = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('\n'));
    __m256i blank = _mm256_or_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8(' ')), in_range256(c, '\t', 5));
    __m256i sign = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('-'));
    int at = 32 * part;
    k.blank |= bits256(blank) << at;
    k.digit |= bits256(in_range256(c, '0', 10)) << at;
    k.sign |= bits256(sign) << at;
    k.newline |= bits256(nl) << at;
  }
  return k;
}

[[gnu::target("avx2")]] inline std::uint64_t equal_avx2(const char* p, char c) {
  __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  __m256i k = _mm256_set1_epi8(c);
  return bits256(_mm256_cmpeq_epi8(lo, k)) | bits256(_mm256_cmpeq_epi8(hi, k)) << 32;
}

[[gnu::target("avx2,bmi,bmi2,popcnt,lzcnt")]] skimmed skim_avx2(const char* p, const char* end, std::size_t max,
                                                                 char* copy) {
  return skim_either<classify_avx2>(p, end, max, copy);
}

[[gnu::target("avx2,bmi,bmi2,popcnt,lzcnt")]] int block_avx2(const char* p, const char* end, std::size_t max,
                                                             skimmed_block& block) {
  return block_with<classify_avx2, equal_avx2>(p, end, max, block);
}

[[gnu::target("avx2,bmi,bmi2,popcnt,lzcnt")]] const char* words_avx2(const char* p, const char* end, long& lines) {
  return words_with<classify_avx2, equal_avx2>(p, end, lines);
}

[[gnu::target("avx512f,avx512bw")]] inline kinds classify_avx512(const char* p) {
  __m512i c = _mm512_loadu_si512(p);
  __m512i tab = _mm512_set1_epi8('\t');
  std::uint64_t blank = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8(' ')) |
                        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(c, tab), _mm512_set1_epi8(5));
  std::uint64_t digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(c, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
  std::uint64_t sign = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('-'));
  std::uint64_t nl = _mm512_cmpeq_epi8_mask(c, _mm512_set1_epi8('\n'));
  return {blank, digit, sign, nl};
}

[[gnu::target("avx512f,avx512bw")]] inline std::uint64_t equal_avx512(const char* p, char c) {
  return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(c));
}

[[gnu::target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt,lzcnt")]] skimmed skim_avx512(const char* p, const char* end,
                                                                                  std::size_t max, char* copy) {
  return skim_either<classify_avx512>(p, end, max, copy);
}

[[gnu::target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt,lzcnt")]] int block_avx512(const char* p, const char* end,
                                                                               std::size_t max, skimmed_block& block) {
  return block_with<classify_avx512, equal_avx512>(p, end, max, block);
}

[[gnu::target("avx512f,avx512bw,avx2,bmi,bmi2,popcnt,lzcnt")]] const char* words_avx512(const char* p,
                                                                                       const char* end,
                                                                                       long& lines) {
  return words_with<classify_avx512, equal_avx512>(p, end, lines);
}

#else

// Elsewhere the caller's item-by-item pass does it all.
skimmed skim_baseline(const char* p, const char*, std::size_t, char*) { return {p, 0, 0}; }
int block_baseline(const char*, const char*, std::size_t, skimmed_block&) { return -1; }
const char* words_baseline(const char* p, const char*, long&) { return p; }

#endif

}  // namespace

skim_kernels skim_for(isa v) {
#if defined(__x86_64__)
  switch (v) {
    case isa::avx512: return {skim_avx512, block_avx512, words_avx512};
    case isa::avx2: return {skim_avx2, block_avx2, words_avx2};
    case isa::baseline: break;
  }
#else
  (void)v;
#endif
  return {skim_baseline, block_baseline, words_baseline};
}

}  // namespace stackvm
