// The run parser: integers between blanks, many at a time, for every
// implementation from its classify, popcount and take (see masks.h).

[[gnu::always_inline]] inline window window_at(const char* w, const char* end) {
  if (end - w >= static_cast<std::ptrdiff_t>(window_bytes)) return {classify(w), 64};
  const auto size = static_cast<unsigned>(end - w);
  return {classify(w, size), size};
}

// Converts the pending items and takes them up to the first out of range.
// lines counts the newlines up to the end of the last item. False when one
// was out of range.
inline bool commit(const item* items, std::size_t& k, long lines, const char* low, std::int32_t* out, parsed& r) {
  if (k == 0) return true;
  const std::size_t i = take(items, k, low, out + r.count);
  const bool all = i == k;
  if (all) {
    r.lines = lines;
  } else if (i != 0) {
    // Rare: counted byte by byte rather than tracked for every item.
    for (const char* q = r.pos; q < items[i - 1].end; ++q) r.lines += *q == '\n';
  }
  if (i != 0) {
    r.count += i;
    r.pos = items[i - 1].end;
  }
  k = 0;
  return all;
}

// Walks the input a window at a time. The integers whose terminator lies in
// the window are found from the masks, a few bit operations each; the
// window then moves to just after the last of them, so that an item cut by
// the window's end is seen whole in the next one.
inline parsed parse_runs(const char* p, const char* end, std::int32_t* out, std::size_t max) {
  parsed r{p, 0, 0};
  if (max == 0) return r;
  item pending[group];
  std::size_t k = 0;
  std::size_t room = max < group ? max : group;  // items until the next commit
  const char* w = p;
  long lines = 0;       // newlines in [p, w), all among blanks
  long last_lines = 0;  // newlines up to the end of the last item found
  for (;;) {
    const window win = window_at(w, end);
    const masks& m = win.m;
    const std::uint64_t d = m.digit;
    std::uint64_t starts = d & ~(d << 1);
    std::uint64_t ends = ~d & (d << 1);
    // A '-' in the last byte may sign an integer of the next window.
    const std::uint64_t signs = m.minus & ((starts >> 1) | (std::uint64_t{win.size == 64} << 63));
    // Bytes no run of integers holds; past the end of the input every byte
    // counts as one, so that an integer reaching it is never taken.
    const std::uint64_t bad = ~(m.blank | d | signs);
    const unsigned first_bad = bad == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(bad));
    ends &= below(first_bad + 1 < win.size ? first_bad + 1 : win.size);
    const std::uint64_t negatives = m.minus << 1;  // bit s: a '-' just before byte s
    bool stop = first_bad < 64;
    unsigned last = 0;
    while (ends != 0) {
      const auto e = static_cast<unsigned>(__builtin_ctzll(ends));
      const auto s = static_cast<unsigned>(__builtin_ctzll(starts));
      ends &= ends - 1;
      starts &= starts - 1;
      if (e - s > 10) {
        stop = true;
        break;
      }
      pending[k++] = {w + e, e - s, static_cast<unsigned>(negatives >> s) & 1};
      last = e;
      if (k == room) {
        if (!commit(pending, k, lines + popcount(m.newline & below(e)), p, out, r) || r.count == max) return r;
        room = max - r.count < group ? max - r.count : group;
      }
    }
    if (last != 0) {
      last_lines = lines + popcount(m.newline & below(last));
      lines = last_lines;
      w += last;
    }
    if (stop) break;
    if (last == 0) {
      // Nothing ended here: blanks, then perhaps the start of an integer.
      const std::uint64_t nonblank = ~m.blank;
      if (nonblank & 1) break;  // an item of a window or more
      const unsigned f = nonblank == 0 ? 64 : static_cast<unsigned>(__builtin_ctzll(nonblank));
      lines += popcount(m.newline & below(f));
      w += f;
    }
  }
  commit(pending, k, last_lines, p, out, r);
  return r;
}
