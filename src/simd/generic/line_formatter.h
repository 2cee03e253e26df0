// The vector line formatter, for an implementation that provides
//
//   constexpr std::size_t lines_per_pass;
//   void build_fields(const std::int32_t* values, const std::uint8_t* failed, char* fields,
//                     std::uint64_t* keep, unsigned& negative);
//     the fields of lines_per_pass lines at fields, 16 bytes each; in keep,
//     16 bits a line, the bytes that are not leading zeros; in negative,
//     bit i for a line that takes a '-'.
//
// Each line is first built in a field of 16 bytes: the ten digits of the
// magnitude at 5..14 with leading zeros and the newline at 15, or
// "0000000000ERROR\n" for a failed one. The line starts at the first digit
// that is not a leading zero, or at 14, one byte earlier for a '-', which
// replaces the zero there.

// 0..31: read at offset n, the shuffle that moves a field down n bytes.
struct shuffle_table {
  char c[32];
};
inline constexpr shuffle_table iota = [] {
  shuffle_table t{};
  for (int i = 0; i < 32; ++i) t.c[i] = static_cast<char>(i);
  return t;
}();

inline char* format_fields(const std::int32_t* values, const std::uint8_t* failed, std::size_t count, char* out) {
  alignas(64) char fields[16 * lines_per_pass];
  std::uint64_t keep[lines_per_pass / 4];
  for (std::size_t at = 0; at < count; at += lines_per_pass) {
    const std::size_t n = count - at < lines_per_pass ? count - at : lines_per_pass;
    const std::int32_t* v = values + at;
    const std::uint8_t* f = failed + at;
    std::int32_t tail_values[lines_per_pass] = {};
    std::uint8_t tail_failed[lines_per_pass] = {};
    if (n < lines_per_pass) {
      // The last few, from copies: the vector loads must not pass the end.
      std::memcpy(tail_values, v, n * sizeof *v);
      std::memcpy(tail_failed, f, n);
      v = tail_values;
      f = tail_failed;
    }
    unsigned negative = 0;
    build_fields(v, f, fields, keep, negative);
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned minus = (negative >> i) & 1;
      const unsigned start = static_cast<unsigned>(__builtin_ctzll(keep[i / 4] >> (16 * (i % 4)))) - minus;
      const __m128i field = _mm_load_si128(reinterpret_cast<const __m128i*>(fields + 16 * i));
      __m128i line = _mm_shuffle_epi8(field, _mm_loadu_si128(reinterpret_cast<const __m128i*>(iota.c + start)));
      // The line starts with a leading zero where it takes a '-': flipped
      // into one without a branch, which the signs would defeat.
      line = _mm_xor_si128(line, _mm_cvtsi32_si128(static_cast<int>(minus * ('0' ^ '-'))));
      const std::size_t length = 16 - start;
      if (at + i + 1 < count) {
        // Sixteen bytes at once while the room of the lines still to come
        // covers the excess.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), line);
      } else {
        alignas(16) char last[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(last), line);
        std::memcpy(out, last, length);
      }
      out += length;
    }
  }
  return out;
}
