// Cryptographically random bytes (BCryptGenRandom with the system-preferred generator).
#pragma once

#include <cstddef>
#include <span>

#include "base/result.h"

namespace quib::platform {

class Random {
 public:
  virtual ~Random() = default;
  // Fills `out` entirely, or fails with the system's error; a partial fill is a failure.
  virtual OsResult<void> fill(std::span<std::byte> out) = 0;
};

}  // namespace quib::platform
