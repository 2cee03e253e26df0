// The AVX-512 implementation's byte primitives (see generic/masks.h and
// generic/line_formatter.h): 64 bytes as one vector, its classes as masks.

inline masks classify_vector(__m512i v) {
  // Subtracting '\t' and comparing unsigned tests a range at once: 9..13 become 0..4, while a
  // lower byte wraps around, as 8 does to 255, and fails the test. Digits are found the same way.
  return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) |
              _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('\t')), _mm512_set1_epi8(5)),
          _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10)),
          _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('-')), _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'))};
}

// All 64 bytes at p must be readable.
inline masks classify(const char* p) { return classify_vector(_mm512_loadu_si512(p)); }

// A masked load reads nothing past the end, not even on the same page, and
// its zeros are in no class.
inline masks classify(const char* p, unsigned size) {
  return classify_vector(_mm512_maskz_loadu_epi8(_bzhi_u64(~std::uint64_t{0}, size), p));
}

inline std::uint64_t equal(const char* p, char c) {
  return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(c));
}

inline long popcount(std::uint64_t x) { return __builtin_popcountll(x); }

constexpr std::size_t group = 8;

// The 16 bytes before an item's end; the caller keeps only its digits.
inline __m128i raw_lane(const item& it, const char* low) {
  // Near the start of the text a 16-byte load would begin before low, so there the item alone is
  // copied, right-aligned, into a zeroed buffer. This needs a length of at most 16.
  if (it.end - low >= 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(it.end - 16));
  alignas(16) char b[16] = {};
  std::memcpy(b + 16 - it.length, it.end - it.length, it.length);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(b));
}

// Four items, a lane each, to their magnitudes in the low 64 bits of each.
inline __m512i combine4(const item* items, std::size_t k, const char* low) {
  __m128i lane[4];
  std::uint64_t keep = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    lane[i] = i < k ? raw_lane(items[i], low) : _mm_setzero_si128();
    // Keeps the last length bytes of the lane: a length of 3 gives 0xe000, bytes 13 to 15. An
    // absent item gives 0, so its lane becomes zero.
    keep |= std::uint64_t{(0xffff0000u >> (i < k ? items[i].length : 0)) & 0xffff} << (16 * i);
  }
  __m512i v = _mm512_inserti32x4(_mm512_castsi128_si512(lane[0]), lane[1], 1);
  v = _mm512_inserti32x4(v, lane[2], 2);
  v = _mm512_inserti32x4(v, lane[3], 3);
  v = _mm512_maskz_sub_epi8(keep, v, _mm512_set1_epi8('0'));
  // Neighbours are joined with the earlier one weighted more: digits by 10 and 1, pairs by 100 and
  // 1, then fours by 10000 and eights by 100000000.
  __m512i pairs = _mm512_maddubs_epi16(v, _mm512_set1_epi16(0x010a));
  __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
  __m512i eights = _mm512_add_epi64(_mm512_mul_epu32(quads, _mm512_set1_epi64(10000)), _mm512_srli_epi64(quads, 32));
  return _mm512_add_epi64(_mm512_mul_epu32(eights, _mm512_set1_epi64(100000000)), _mm512_bsrli_epi128(eights, 8));
}

inline std::size_t take(const item* items, std::size_t k, const char* low, std::int32_t* out) {
  const __m512i first = combine4(items, k, low);
  const __m512i second = k > 4 ? combine4(items + 4, k - 4, low) : _mm512_setzero_si512();
  const __m512i even = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
  // Takes the low 64 bits of each lane, the only half that holds a magnitude; indices from 8 up
  // select from second.
  const __m512i m = _mm512_permutex2var_epi64(first, even, second);
  unsigned negative = 0;
  for (std::size_t i = 0; i < k; ++i) negative |= items[i].negative << i;
  const auto minus = static_cast<__mmask8>(negative);
  // A negative item may reach 2147483648, one more than a positive one.
  const __m512i limit = _mm512_mask_add_epi64(_mm512_set1_epi64(2147483647), minus, _mm512_set1_epi64(2147483647),
                                              _mm512_set1_epi64(1));
  const unsigned present = (1u << k) - 1;
  const unsigned over = _mm512_cmpgt_epu64_mask(m, limit) & present;
  // Items before the first one out of range are kept: over = 0b0100 gives 2. Lanes from k on were
  // masked out above.
  const std::size_t ok = over == 0 ? k : static_cast<std::size_t>(__builtin_ctz(over));
  const __m512i values = _mm512_mask_sub_epi64(m, minus, _mm512_setzero_si512(), m);
  // Narrowed in a register and then stored: a narrowing store is slow on
  // some CPUs.
  _mm256_mask_storeu_epi32(out, static_cast<__mmask8>((1u << ok) - 1), _mm512_cvtepi64_epi32(values));
  return ok;
}

inline __m512i pair_digits(__m512i y) {
  // For words of 0..99, t is y / 10, and y * 256 - t * 2559 leaves the tens in the low byte and
  // the ones in the high byte: 42 gives t = 4 and 0x0204.
  __m512i t = _mm512_mulhi_epu16(y, _mm512_set1_epi16(6554));
  return _mm512_sub_epi16(_mm512_slli_epi16(y, 8), _mm512_mullo_epi16(t, _mm512_set1_epi16(2559)));
}

// As the AVX2 implementation's fields_of, eight values at once.
inline void fields_of(__m256i values, __mmask8 failed, __m512i* out) {
  // The absolute value of INT32_MIN keeps the bit pattern 0x80000000, which zero extension reads
  // correctly as 2147483648.
  const __m512i a = _mm512_cvtepu32_epi64(_mm256_abs_epi32(values));
  const __m512i hi = _mm512_srli_epi64(_mm512_mul_epu32(a, _mm512_set1_epi64(1441151881)), 57);
  const __m512i lo = _mm512_sub_epi64(a, _mm512_mul_epu32(hi, _mm512_set1_epi64(100000000)));
  const __m512i abcd = _mm512_srli_epi64(_mm512_mul_epu32(lo, _mm512_set1_epi64(3518437209)), 45);
  const __m512i efgh = _mm512_sub_epi64(lo, _mm512_mul_epu32(abcd, _mm512_set1_epi64(10000)));
  // The upper four digits go in the low half, so that they come first in memory.
  const __m512i quads = _mm512_or_si512(abcd, _mm512_slli_epi64(efgh, 32));
  // Divides by 100: for 1234, the high product is 98, and 98 >> 3 is 12.
  const __m512i high_pairs = _mm512_srli_epi16(_mm512_mulhi_epu16(quads, _mm512_set1_epi16(5243)), 3);
  const __m512i low_pairs = _mm512_sub_epi16(quads, _mm512_mullo_epi16(high_pairs, _mm512_set1_epi16(100)));
  const __m512i pairs = _mm512_or_si512(high_pairs, _mm512_slli_epi32(low_pairs, 16));
  const __m512i zeros = _mm512_set1_epi8('0');
  __m512i low8 = _mm512_add_epi8(pair_digits(pairs), zeros);
  // The top two digits move to bytes 6 and 7, directly before low8 once the halves are joined; the
  // bytes below become '0'.
  __m512i high8 = _mm512_add_epi8(_mm512_slli_epi64(pair_digits(hi), 48), zeros);
  low8 = _mm512_mask_mov_epi64(low8, failed, _mm512_set1_epi64(0x524f525245303030));
  high8 = _mm512_mask_mov_epi64(high8, failed, zeros);
  const __m512i newline = _mm512_maskz_mov_epi8(0x8000800080008000, _mm512_set1_epi8('\n'));
  out[0] = _mm512_or_si512(
      _mm512_bsrli_epi128(_mm512_permutex2var_epi64(high8, _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0), low8), 1),
      newline);
  out[1] = _mm512_or_si512(
      _mm512_bsrli_epi128(_mm512_permutex2var_epi64(high8, _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4), low8), 1),
      newline);
}

constexpr std::size_t lines_per_pass = 16;

inline void build_fields(const std::int32_t* values, const std::uint8_t* failed, char* bytes,
                         std::uint64_t* keep, unsigned& negative) {
  __m512i fields[4];
  const __m512i v = _mm512_loadu_si512(values);
  const auto fails = static_cast<unsigned>(
      _mm_cmpneq_epi8_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(failed)), _mm_setzero_si128()));
  // A failed line never takes a sign, whatever its value holds.
  negative = static_cast<unsigned>(_mm512_movepi32_mask(v)) & ~fails;
  fields_of(_mm512_castsi512_si256(v), static_cast<__mmask8>(fails), fields);
  fields_of(_mm512_extracti64x4_epi64(v, 1), static_cast<__mmask8>(fails >> 8), fields + 2);
  for (int i = 0; i < 4; ++i) {
    // The lowest set bit of each 16 marks the line's first character. Bit 14, the last digit, is
    // forced so that 0 still prints one digit; 1050 gives 0xe800, starting at byte 11.
    keep[i] = _mm512_cmpneq_epi8_mask(fields[i], _mm512_set1_epi8('0')) | 0x4000400040004000;
    // A line at a time, as format_fields loads them (see the AVX2 implementation).
    char* at = bytes + 64 * i;
    // These are aligned stores, so bytes must be 16-byte aligned.
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm512_castsi512_si128(fields[i]));
    _mm_store_si128(reinterpret_cast<__m128i*>(at + 16), _mm512_extracti32x4_epi32(fields[i], 1));
    _mm_store_si128(reinterpret_cast<__m128i*>(at + 32), _mm512_extracti32x4_epi32(fields[i], 2));
    _mm_store_si128(reinterpret_cast<__m128i*>(at + 48), _mm512_extracti32x4_epi32(fields[i], 3));
  }
}

