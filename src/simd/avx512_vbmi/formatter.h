// The AVX-512 VBMI2 formatter's primitives: byte compression packs the
// lines of a whole vector at once.

// Each line is first built in a field of 16 bytes: the ten digits of the
// magnitude at 5..14 with leading zeros, a '-' at 4 and the newline at 15;
// a failed one has "ERROR" at 10..14 instead. Its line is the '-' if the
// value is negative, then the bytes from its first significant digit, or
// from 10 if it failed. Four fields make a vector, whose lines one
// compression packs together. Where sixteen lines all have six digits at
// most, fields of eight bytes do, eight to a vector.

// The 32-bit lanes of x divided by a constant, as (x * m) >> (32 + s), the
// even and odd lanes by separate 64-bit products.
template <unsigned m, unsigned s>
inline __m512i divide_lanes(__m512i x) {
  const __m512i even = _mm512_mul_epu32(x, _mm512_set1_epi64(m));
  const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(x, 32), _mm512_set1_epi64(m));
  return _mm512_mask_blend_epi32(0xaaaa, _mm512_srli_epi64(even, 32 + s), _mm512_srli_epi64(odd, s));
}

struct byte_table {
  alignas(64) std::uint8_t b[4][64];
};

// Where byte p of field j of vector k comes from: the eight low digits from
// the first source, which holds those of lines 8 * (k / 2) on, eight bytes
// each; the two high ones, the '-' and the newline from the second, four
// bytes a line. Bytes 0..3 are never kept.
constexpr byte_table field_indices = [] {
  byte_table t{};
  for (unsigned k = 0; k < 4; ++k) {
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned line = 4 * k + j;
      for (unsigned p = 0; p < 16; ++p) {
        unsigned from = 64 + 4 * line + 2;
        if (p == 5 || p == 6) from = 64 + 4 * line + (p - 5);
        if (p >= 7 && p <= 14) from = 32 * (k % 2) + 8 * j + (p - 7);
        if (p == 15) from = 64 + 4 * line + 3;
        t.b[k][16 * j + p] = static_cast<std::uint8_t>(from);
      }
    }
  }
  return t;
}();

// For the bytes of vector k, where the line's threshold comes from: byte 1
// of its lane for the '-', byte 0, its first byte otherwise.
constexpr byte_table threshold_indices = [] {
  byte_table t{};
  for (unsigned k = 0; k < 4; ++k) {
    for (unsigned i = 0; i < 64; ++i) t.b[k][i] = static_cast<std::uint8_t>(4 * (4 * k + i / 16) + (i % 16 == 4));
  }
  return t;
}();

// The same for fields of eight bytes, two vectors of eight lines.
constexpr byte_table narrow_threshold_indices = [] {
  byte_table t{};
  for (unsigned k = 0; k < 2; ++k) {
    for (unsigned i = 0; i < 64; ++i) t.b[k][i] = static_cast<std::uint8_t>(4 * (8 * k + i / 8) + (i % 8 == 0));
  }
  return t;
}();

// Indexed by the highest bit of a magnitude (0 for 0), the place of its
// first digit if it has as few digits as that bit allows, and the least
// magnitude with one digit more, or 2^32 - 1, above them all, where that
// bit allows only one count of digits.
struct digit_tables {
  alignas(64) std::uint32_t start[32];
  alignas(64) std::uint32_t next[32];
};
constexpr digit_tables by_bit = [] {
  digit_tables t{};
  for (unsigned i = 0; i < 32; ++i) {
    unsigned digits = 1;
    std::uint64_t power = 10;
    while (power <= (std::uint64_t{1} << i)) {
      ++digits;
      power *= 10;
    }
    t.start[i] = 15 - digits;
    t.next[i] = power >= (std::uint64_t{1} << 32) ? 0xffffffff : static_cast<std::uint32_t>(power);
  }
  return t;
}();

// The lines of four fields at out, no byte past limit, and their end.
inline char* put(__m512i fields, __mmask64 keep, char* out, const char* limit) {
  const __m512i packed = _mm512_maskz_compress_epi8(keep, fields);
  const auto length = static_cast<unsigned>(__builtin_popcountll(keep));
  if (limit - out >= 64) {
    _mm512_storeu_si512(out, packed);
  } else {
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~std::uint64_t{0}, length), packed);
  }
  return out + length;
}

// The eight low digits of lo < 10^8 in eight bytes a line, lines 0..7
// in the first vector and 8..15 in the second, "000ERROR" for a failed one,
// whatever its lane holds:
// lo / 10^4 is exact as (lo * ceil(2^45 / 10^4)) >> 45, then both halves of
// four digits go in one lane, lo / 10^4 low, as (lo - 10^4 (lo / 10^4)) *
// 2^16 + lo / 10^4, modulo 2^32, and each half in two pairs, x / 100 =
// (x * 5243) >> 19, as bytes the same way.
struct low_digits {
  __m512i lines[2];
};
inline low_digits low_digits_of(__m512i lo, __mmask16 fails) {
  const __m512i abcd = divide_lanes<3518437209, 13>(lo);
  const __m512i quads =
      _mm512_sub_epi32(_mm512_slli_epi32(lo, 16), _mm512_mullo_epi32(abcd, _mm512_set1_epi32(655359999)));
  const __m512i hundreds = _mm512_srli_epi16(_mm512_mulhi_epu16(quads, _mm512_set1_epi16(5243)), 3);
  const __m512i pairs =
      _mm512_sub_epi16(_mm512_slli_epi16(quads, 8), _mm512_mullo_epi16(hundreds, _mm512_set1_epi16(25599)));
  const __m512i zeros = _mm512_set1_epi8('0');
  const __m512i error = _mm512_set1_epi64(0x524f525245303030);
  return {{_mm512_mask_mov_epi64(
               _mm512_add_epi8(pair_digits(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(pairs))), zeros),
               static_cast<__mmask8>(fails), error),
           _mm512_mask_mov_epi64(
               _mm512_add_epi8(pair_digits(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(pairs, 1))), zeros),
               static_cast<__mmask8>(fails >> 8), error)}};
}

// In byte 0 of each lane, the place in a field of 16 bytes where its line
// starts; in byte 1, 0 if the line takes its '-' and 255 if not, for the
// '-''s place to be compared with. The digits start as for the fewest that
// a's highest bit allows, one earlier if a reaches the next power of ten.
inline __m512i line_starts(__m512i a, __mmask16 fails, __mmask16 negative) {
  const __m512i bit =
      _mm512_sub_epi32(_mm512_set1_epi32(31), _mm512_lzcnt_epi32(_mm512_or_si512(a, _mm512_set1_epi32(1))));
  const __m512i start_few =
      _mm512_permutex2var_epi32(_mm512_load_si512(by_bit.start), bit, _mm512_load_si512(by_bit.start + 16));
  const __m512i next =
      _mm512_permutex2var_epi32(_mm512_load_si512(by_bit.next), bit, _mm512_load_si512(by_bit.next + 16));
  __m512i start = _mm512_mask_sub_epi32(start_few, _mm512_cmpge_epu32_mask(a, next), start_few, _mm512_set1_epi32(1));
  start = _mm512_mask_mov_epi32(start, fails, _mm512_set1_epi32(10));
  return _mm512_mask_or_epi32(start, _knot_mask16(negative), start, _mm512_set1_epi32(0xff00));
}

// Sixteen lines, of which the first n are written.
inline char* format_sixteen(const std::int32_t* values, const std::uint8_t* failed, std::size_t n, char* out,
                                      const char* limit) {
  const __m512i v = _mm512_loadu_si512(values);
  const __mmask16 fails =
      _mm_cmpneq_epi8_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(failed)), _mm_setzero_si128());
  const __mmask16 negative = _kandn_mask16(fails, _mm512_movepi32_mask(v));
  // The magnitude, unsigned, so that INT32_MIN's is exact.
  const __m512i a = _mm512_abs_epi32(v);
  if ((_mm512_cmplt_epu32_mask(a, _mm512_set1_epi32(1000000)) | fails) == 0xffff) {
    // Every line fits a field of eight bytes, as most do: the '-' at 0, the
    // six low digits at 1..6 and the newline at 7, or "ERROR" at 2..6, so
    // that eight lines take one vector and one compression.
    const low_digits low = low_digits_of(a, fails);
    const __m512i start = _mm512_sub_epi32(line_starts(a, fails, negative), _mm512_set1_epi32(8));
    const __m512i narrow_from =
        _mm512_broadcast_i32x4(_mm_setr_epi8(-128, 2, 3, 4, 5, 6, 7, -128, -128, 10, 11, 12, 13, 14, 15, -128));
    const __m512i sign_newline = _mm512_set1_epi64(0x0a0000000000002d);
    const __m512i place = _mm512_set1_epi64(0x0706050403020100);
    for (unsigned k = 0; k < 2 && 8 * k < n; ++k) {
      const __m512i fields = _mm512_or_si512(_mm512_shuffle_epi8(low.lines[k], narrow_from), sign_newline);
      const __m512i threshold = _mm512_permutexvar_epi8(_mm512_load_si512(narrow_threshold_indices.b[k]), start);
      __mmask64 keep = _mm512_cmpge_epu8_mask(place, threshold);
      if (n - 8 * k < 8) keep = _bzhi_u64(keep, static_cast<unsigned>(8 * (n - 8 * k)));
      out = put(fields, keep, out, limit);
    }
    return out;
  }
  // hi = a / 10^8, 0..42, is exact below 2^32 as (a * ceil(2^57 / 10^8)) >> 57.
  const __m512i hi = divide_lanes<1441151881, 25>(a);
  const low_digits low = low_digits_of(_mm512_sub_epi32(a, _mm512_mullo_epi32(hi, _mm512_set1_epi32(100000000))), fails);
  // hi's digits, then the '-' and the newline, where its pairs' high one,
  // always 0, is.
  const __m512i high = _mm512_add_epi8(pair_digits(hi), _mm512_set1_epi32(0x0a2d3030));
  const __m512i start = line_starts(a, fails, negative);
  // Byte p of each field, to compare with its threshold.
  const __m512i place = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  for (unsigned k = 0; k < 4 && 4 * k < n; ++k) {
    const __m512i fields = _mm512_permutex2var_epi8(low.lines[k / 2], _mm512_load_si512(field_indices.b[k]), high);
    const __m512i threshold = _mm512_permutexvar_epi8(_mm512_load_si512(threshold_indices.b[k]), start);
    __mmask64 keep = _mm512_cmpge_epu8_mask(place, threshold);
    if (n - 4 * k < 4) keep = _bzhi_u64(keep, static_cast<unsigned>(16 * (n - 4 * k)));
    out = put(fields, keep, out, limit);
  }
  return out;
}

char* format_compressed(const std::int32_t* values, const std::uint8_t* failed, std::size_t count, char* out) {
  // The caller's room; the lines written so far take at most as much of it
  // as their share, so a whole vector fits until the last few lines.
  const char* const limit = out + max_line * count;
  std::size_t at = 0;
  for (; count - at >= 16; at += 16) out = format_sixteen(values + at, failed + at, 16, out, limit);
  if (at < count) {
    // The last few, from copies: the vector loads must not pass the end.
    const std::size_t n = count - at;
    std::int32_t tail_values[16] = {};
    std::uint8_t tail_failed[16] = {};
    std::memcpy(tail_values, values + at, n * sizeof *values);
    std::memcpy(tail_failed, failed + at, n);
    out = format_sixteen(tail_values, tail_failed, n, out, limit);
  }
  return out;
}
