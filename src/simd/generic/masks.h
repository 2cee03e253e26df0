// The classes of the bytes of a window, and what every implementation's
// byte primitives give the generic code. Included in an implementation's
// namespace, after the standard headers and before its primitives, which
// provide, for a window of 64 bytes at p:
//
//   masks classify(const char* p);
//   masks classify(const char* p, unsigned size);   only the first size < 64 bytes
//   std::uint64_t equal(const char* p, char c);     the bytes equal to c
//   long popcount(std::uint64_t x);
//
// and for the run parser, a group of items converted at once:
//
//   constexpr std::size_t group;
//   std::size_t take(const item* items, std::size_t k, const char* low, std::int32_t* out);
//     the values of k <= group items to out, reading no byte before low,
//     up to the first out of range: how many.

// Bit i for byte i, the first byte lowest. A plus sign is rare enough to
// leave to the exact path, so only minus is a sign here.
struct masks {
  std::uint64_t blank;
  std::uint64_t digit;
  std::uint64_t minus;
  std::uint64_t newline;
};

// A window that may end before its 64th byte; bytes at or past size are in
// no class.
struct window {
  masks m;
  unsigned size;
};

// One integer found but not yet converted.
struct item {
  const char* end;    // the byte after its last digit
  unsigned length;    // digits, 1..10
  unsigned negative;  // 1 after a '-'
};

[[gnu::always_inline]] inline std::uint64_t below(unsigned n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Bits at and above at, and at and below it.
[[gnu::always_inline]] inline std::uint64_t from_bit(int at) { return at >= 64 ? 0 : ~std::uint64_t{0} << at; }
[[gnu::always_inline]] inline std::uint64_t through_bit(int at) {
  return at >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << at) - 1;
}
