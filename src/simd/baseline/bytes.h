// The baseline's byte primitives: SSE2, which every x86-64 CPU has, for the
// masks, or bytes one at a time elsewhere, and words of eight bytes for the
// digits.

inline bool is_blank_byte(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
inline bool is_digit_byte(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

#if defined(STACKVM_X86)

// Bytes from lo to lo + n - 1, compared as unsigned through the signed
// comparison SSE2 has.
inline __m128i in_range(__m128i c, char lo, int n) {
  __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i x = _mm_xor_si128(_mm_sub_epi8(c, _mm_set1_epi8(lo)), flip);
  return _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(n ^ 0x80)));
}

inline std::uint64_t bits(__m128i m) { return static_cast<std::uint16_t>(_mm_movemask_epi8(m)); }

inline masks classify(const char* p) {
  masks k{0, 0, 0, 0};
  for (int part = 0; part < 4; ++part) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), in_range(c, '\t', 5));
    int at = 16 * part;
    k.blank |= bits(blank) << at;
    k.digit |= bits(in_range(c, '0', 10)) << at;
    k.minus |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('-'))) << at;
    k.newline |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n'))) << at;
  }
  return k;
}

inline std::uint64_t equal(const char* p, char c) {
  std::uint64_t m = 0;
  for (int part = 0; part < 4; ++part) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    m |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))) << (16 * part);
  }
  return m;
}

#else

inline masks classify(const char* p) {
  masks k{0, 0, 0, 0};
  for (unsigned i = 0; i < window_bytes; ++i) {
    std::uint64_t bit = std::uint64_t{1} << i;
    k.blank |= is_blank_byte(p[i]) ? bit : 0;
    k.digit |= is_digit_byte(p[i]) ? bit : 0;
    k.minus |= p[i] == '-' ? bit : 0;
    k.newline |= p[i] == '\n' ? bit : 0;
  }
  return k;
}

inline std::uint64_t equal(const char* p, char c) {
  std::uint64_t m = 0;
  for (unsigned i = 0; i < window_bytes; ++i) m |= std::uint64_t{p[i] == c} << i;
  return m;
}

#endif

// The tail: classified from a copy rather than read past the end; the zeros
// after it are in no class.
inline masks classify(const char* p, unsigned size) {
  char copy[window_bytes] = {};
  std::memcpy(copy, p, size);
  return classify(copy);
}

inline long popcount(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return static_cast<long>((x * 0x0101010101010101) >> 56);
}

// Up to eight digits at the top of a little-endian word, zeros below them,
// combined by multiplication: pairs, then quads, then all eight.
inline std::uint64_t swar_digits(std::uint64_t w, unsigned length) {
  constexpr std::uint64_t zeros = 0x3030303030303030;
  std::uint64_t keep = ~std::uint64_t{0} << (8 * (8 - length));
  std::uint64_t v = (w & keep) - (zeros & keep);
  v = (v * 2561) >> 8;
  v = ((v & 0x00ff00ff00ff00ff) * 6553601) >> 16;
  v = ((v & 0x0000ffff0000ffff) * 42949672960001) >> 32;
  return v;
}

// The eight bytes before at, or as many as lie at or after low with zeros
// before them.
inline std::uint64_t word_before(const char* at, const char* low) {
  std::uint64_t w = 0;
  if (at - low >= 8) {
    std::memcpy(&w, at - 8, 8);
  } else {
    auto n = static_cast<std::size_t>(at - low);
    char b[8] = {};
    std::memcpy(b + 8 - n, low, n);
    std::memcpy(&w, b, 8);
  }
  return w;
}

constexpr std::size_t group = 1;

inline std::size_t take(const item* items, std::size_t, const char* low, std::int32_t* out) {
  const item& it = items[0];
  std::uint64_t m = swar_digits(word_before(it.end, low), it.length < 8 ? it.length : 8);
  if (it.length > 8) m += swar_digits(word_before(it.end - 8, low), it.length - 8) * 100000000;
  return store_value(m, it.negative, out);
}
