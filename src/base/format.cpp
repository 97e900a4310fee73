// format_size, with the rounding done in integers on the exact value of the double quotient so
// that ties go to the even digit whatever the C library or the process locale do.
#include "base/format.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string_view>

namespace quib {
namespace {

constexpr std::array<std::string_view, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};

// Rounds a non-negative integer quotient q + r / 2^bits to the nearest, a tie to even.
std::uint64_t round_half_even(std::uint64_t q, std::uint64_t r, int bits) {
  const std::uint64_t half = std::uint64_t{1} << (bits - 1);
  if (r > half || (r == half && (q & 1) != 0)) return q + 1;
  return q;
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
  if (bytes == 0) return "0 B";
  std::size_t k = 0;
  while (k < kUnits.size() - 1 && (bytes >> (10 * (k + 1))) != 0) ++k;
  if (k == 0) return fmt::format("{} B", bytes);

  // v = bytes / 1024^k in double precision; dividing by a power of two is exact, so v is the
  // double nearest to bytes scaled down.
  const double v = std::ldexp(static_cast<double>(bytes), -10 * static_cast<int>(k));
  if (v >= 100) {
    // v < 2^25 here (at most 2^64 / 2^40), so it and its rounding are exact integers.
    return fmt::format("{} {}", static_cast<std::uint64_t>(std::nearbyint(v)), kUnits[k]);
  }
  // 1 <= v < 100: v has at most 52 fraction bits, so v * 2^52 is an integer below 2^59 and ten
  // times it fits in 64 bits. The rounded tenths follow exactly from that fixed-point value.
  constexpr int kBits = 52;
  const auto fixed = static_cast<std::uint64_t>(std::ldexp(v, kBits));
  const std::uint64_t tenths_fixed = fixed * 10;
  const std::uint64_t tenths = round_half_even(
      tenths_fixed >> kBits, tenths_fixed & ((std::uint64_t{1} << kBits) - 1), kBits);
  return fmt::format("{},{} {}", tenths / 10, tenths % 10, kUnits[k]);
}

}  // namespace quib
