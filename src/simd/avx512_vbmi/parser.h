// The AVX-512 VBMI parser's primitives: byte permutes move up to eight
// integers of a window, each to the end of a lane of eight bytes, at once.

// Items handed to the general parser at a time: enough to get past the odd
// long or signed-oddly item, few enough to come back to the fast loop soon.
constexpr std::size_t handoff = 8;

// Byte 8j + b: j, for eight lanes of eight bytes.
inline __m512i lane_of_byte() {
  return _mm512_set_epi64(0x0707070707070707, 0x0606060606060606, 0x0505050505050505, 0x0404040404040404,
                          0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0x0000000000000000);
}

// Byte 8j + b: b - 8, the offset from an item's end of lane byte b when
// the item's last digit sits in the lane's last byte.
inline __m512i back_from_end() {
  return _mm512_set1_epi64(static_cast<long long>(0xfffefdfcfbfaf9f8));
}

// 0..63: compressed under a mask, the positions of its bits in order.
inline __m512i positions() {
  return _mm512_set_epi64(0x3f3e3d3c3b3a3938, 0x3736353433323130, 0x2f2e2d2c2b2a2928, 0x2726252423222120,
                          0x1f1e1d1c1b1a1918, 0x1716151413121110, 0x0f0e0d0c0b0a0908, 0x0706050403020100);
}

// Converts the first lanes items of window v, ending at the set bits of
// ends, into out, and returns how many come before the first one out of
// range, if any: each moved by a byte permute to the end of a lane of
// eight bytes, with a second permute for the ninth and tenth digits of
// those that have them. Each is a '-' or none and one to ten digits, whole
// in the window.
inline unsigned convert(__m512i v, std::uint64_t ends, std::uint64_t digits, std::uint64_t minus,
                                           unsigned lanes, std::int32_t* out) {
  const __m512i zero = _mm512_set1_epi8('0');
  const std::uint64_t firsts = digits & ~(digits << 1);
  const __m512i end_at = _mm512_maskz_compress_epi8(ends, positions());
  const __m512i first_at = _mm512_maskz_compress_epi8(firsts, positions());
  const auto negatives = static_cast<__mmask8>(_pext_u64(firsts & (minus << 1), firsts));
  const __m512i at = _mm512_add_epi8(_mm512_permutexvar_epi8(lane_of_byte(), end_at), back_from_end());
  const __m512i first = _mm512_permutexvar_epi8(lane_of_byte(), first_at);
  const std::uint64_t present = _bzhi_u64(~std::uint64_t{0}, 8 * lanes);
  // Signed: the bytes before a short item near the window's start lie
  // before it, at negative offsets.
  const std::uint64_t keep = _mm512_mask_cmpge_epi8_mask(present, at, first);
  const __m512i values = _mm512_maskz_sub_epi8(keep, _mm512_permutexvar_epi8(at, v), zero);
  const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi16(0x010a));
  const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
  __m512i m = _mm512_add_epi64(_mm512_mul_epu32(quads, _mm512_set1_epi64(10000)), _mm512_srli_epi64(quads, 32));
  auto all = static_cast<__mmask8>((1u << lanes) - 1);
  // The ninth and tenth digits from the end, where there are such, in the
  // first two bytes of each lane.
  const __m512i top_at = _mm512_sub_epi8(at, _mm512_set1_epi8(2));
  const std::uint64_t top_keep = _mm512_mask_cmpge_epi8_mask(present & 0x0303030303030303, top_at, first);
  if (top_keep != 0) {
    const __m512i top = _mm512_maskz_sub_epi8(top_keep, _mm512_permutexvar_epi8(top_at, v), zero);
    const __m512i high = _mm512_maddubs_epi16(top, _mm512_set1_epi64(0x010a));
    m = _mm512_add_epi64(m, _mm512_mul_epu32(high, _mm512_set1_epi64(100000000)));
    // Only ten digits can be out of range.
    const __m512i limit = _mm512_mask_add_epi64(_mm512_set1_epi64(2147483647), negatives,
                                                _mm512_set1_epi64(2147483647), _mm512_set1_epi64(1));
    const unsigned over = _mm512_mask_cmpgt_epu64_mask(all, m, limit);
    if (over != 0) {
      lanes = static_cast<unsigned>(_tzcnt_u32(over));
      all = static_cast<__mmask8>((1u << lanes) - 1);
    }
  }
  __m256i narrow = _mm512_cvtepi64_epi32(m);
  narrow = _mm256_mask_sub_epi32(narrow, negatives, _mm256_setzero_si256(), narrow);
  _mm256_mask_storeu_epi32(out, all, narrow);
  return lanes;
}

// The input in windows of 64 bytes, each starting where the last one's
// items ended, so that every window holds whole items and converts up to
// eight at once. Each run of other bytes between blanks must be a '-' or
// none and one to ten digits. The first run that is anything else, or that
// reaches a window's end from its start, goes to the run parser, which
// knows every case, and the windows start again after what it took.
parsed parse_permuted(const char* p, const char* end, std::int32_t* out, std::size_t max) {
  constexpr std::uint64_t ones = ~std::uint64_t{0};
  const char* pos = p;    // just after the last integer taken
  std::size_t count = 0;  // integers taken
  long lines = 0;         // newlines up to pos
  const char* w = p;      // pos, or the first non-blank byte after it
  long pending = 0;       // newlines in [pos, w), all among blanks
  while (count < max) {
    const auto left = static_cast<std::size_t>(end - w);
    // A chunk's text comes from memory, not the cache, and each window
    // waits on its load: asked for some twenty windows ahead, it is there in
    // time. Only a hint, which never faults, so the address may lie past
    // the end; it is formed as a number, not as a pointer past the text.
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(w) + 1024), _MM_HINT_T0);
    // A masked load reads nothing past the end, not even on the same page;
    // the zeros it gives are no blank, digit or sign, so an item reaching
    // the end is never taken here.
    const __m512i v = left >= 64 ? _mm512_loadu_si512(w)
                                 : _mm512_maskz_loadu_epi8(_bzhi_u64(ones, static_cast<unsigned>(left)), w);
    // Where the next window starts is all that one window waits for, so it
    // comes from one compare: the bytes up to ' ' stand for the blanks
    // wherever no run is bad, since any other of them makes one bad.
    const std::uint64_t low = _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(' '));
    const std::uint64_t low_ends = low & (~low << 1);
    const std::uint64_t eighth = _pdep_u64(std::uint64_t{1} << 7, low_ends);
    const std::uint64_t d = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(10));
    const std::uint64_t b = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) |
                            _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('\t')), _mm512_set1_epi8(5));
    const std::uint64_t minus = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('-'));
    const std::uint64_t newline = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    const std::uint64_t n = ~b;
    // Eleven bytes of a run from here: too long unless a '-' starts them.
    const std::uint64_t n2 = n & (n >> 1);
    const std::uint64_t n4 = n2 & (n2 >> 2);
    const std::uint64_t n11 = n4 & (n4 >> 4) & (n2 >> 8) & (n >> 10);
    // A '-' in the last byte may sign a run past the window.
    const std::uint64_t unsigned_minus = minus & ~(d >> 1) & ~(std::uint64_t{1} << 63);
    const std::uint64_t bad = (n & ~d & ~minus) | (minus & ((n << 1) | unsigned_minus)) | (n11 & ~minus);
    if (eighth != 0 && max - count >= 8 && (bad & (eighth | (eighth - 1))) == 0) {
      // Eight whole items, the most common case by far.
      const unsigned lanes = convert(v, low_ends & (eighth | (eighth - 1)), d, minus, 8, out + count);
      count += lanes;
      if (lanes != 8) {
        // An item out of range ends the run here, as it would anywhere.
        if (lanes != 0) {
          const auto done = static_cast<unsigned>(_tzcnt_u64(_pdep_u64(std::uint64_t{1} << (lanes - 1), b & (n << 1))));
          lines += pending + static_cast<long>(_mm_popcnt_u64(_bzhi_u64(newline, done)));
          pos = w + done;
        }
        break;
      }
      const auto done = static_cast<unsigned>(_tzcnt_u64(eighth));
      lines += pending + static_cast<long>(_mm_popcnt_u64(_bzhi_u64(newline, done)));
      pending = 0;
      pos = w + done;
      w = pos;
      continue;
    }
    // The items that end before the first bad run, eight at most. A window
    // starts at blanks, or at the first byte of a run: an item, where the run
    // parser ended one at a '-' that starts the next, or a bad run. So each blank
    // after a non-blank before the first bad run ends a whole item.
    const std::uint64_t good = b & (n << 1) & ((bad & (0 - bad)) - 1);
    const std::uint64_t ends = good & (_pdep_u64(std::uint64_t{1} << 8, good) - 1);
    if (ends == 0) {
      // No item ends in the window: step to the first item's start, or hand
      // it to the run parser if it starts the window.
      const auto first = static_cast<unsigned>(_tzcnt_u64(n));
      if (first != 0) {
        const std::size_t step = first < left ? first : left;
        pending += static_cast<long>(_mm_popcnt_u64(_bzhi_u64(newline, static_cast<unsigned>(step))));
        w += step;
        if (step == left) break;
        continue;
      }
    } else {
      const auto items = static_cast<unsigned>(_mm_popcnt_u64(ends));
      const unsigned want = items < max - count ? items : static_cast<unsigned>(max - count);
      const unsigned lanes = convert(v, ends, d, minus, want, out + count);
      count += lanes;
      if (lanes != 0) {
        // The end of the last item taken: most often the last in ends.
        const auto done = lanes == items ? 63 - static_cast<unsigned>(_lzcnt_u64(ends))
                                         : static_cast<unsigned>(_tzcnt_u64(_pdep_u64(std::uint64_t{1} << (lanes - 1), ends)));
        lines += pending + static_cast<long>(_mm_popcnt_u64(_bzhi_u64(newline, done)));
        pending = 0;
        pos = w + done;
        w = pos;
      }
      // An item out of range ends the run here, as it would anywhere.
      if (lanes != want || count == max) break;
      // On after the eighth item, or past the window's last whole one where
      // no run is bad; to the run parser at the bad run after the last.
      if (good != ends || bad == 0) continue;
    }
    // The general parser from after the last item taken.
    const std::size_t want = max - count < handoff ? max - count : handoff;
    const parsed s = parse_runs(pos, end, out + count, want);
    count += s.count;
    lines += s.lines;
    pos = s.pos;
    if (s.count < want) break;
    w = pos;
    pending = 0;
  }
  return {pos, count, lines};
}
