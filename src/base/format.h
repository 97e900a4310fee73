// The size text shown to the user ("1,5 KB").
#pragma once

#include <cstdint>
#include <string>

namespace quib {

// A byte count as the interface shows it: units B, KB, MB, GB and TB by powers of 1024 (the
// largest unit not above the count, TB at most); one decimal below 100 units, none for bytes or
// from 100 units up; rounded to the nearest, an exact tie to the even digit; a decimal comma and
// no grouping. 0 → "0 B", 1024 → "1,0 KB", 1280 → "1,2 KB", 104857600 → "100 MB".
std::string format_size(std::uint64_t bytes);

}  // namespace quib
