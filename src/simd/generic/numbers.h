// What every implementation's take shares: a converted magnitude and its
// sign, stored if the value fits 32 bits.

// The value of a magnitude and sign to out, if it is within 32 bits: 1 if
// so, else 0.
[[gnu::always_inline]] inline std::size_t store_value(std::uint64_t m, unsigned negative, std::int32_t* out) {
  if (m > std::uint64_t{2147483647} + negative) return 0;
  // Negating at 64 bits keeps INT32_MIN exact.
  std::uint64_t v = (m ^ (0 - std::uint64_t{negative})) + negative;
  *out = static_cast<std::int32_t>(static_cast<std::int64_t>(v));
  return 1;
}
