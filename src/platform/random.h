// Cryptographically random bytes: the system's preferred generator (BCryptGenRandom with
// BCRYPT_USE_SYSTEM_PREFERRED_RNG), and the older system generator (RtlGenRandom, exported as
// SystemFunction036) when that call fails.
#pragma once

#include <cstddef>
#include <span>

#include "base/result.h"

namespace quib::platform {

class Random {
 public:
  virtual ~Random() = default;
  // Fills `out` entirely from BCryptGenRandom, or from RtlGenRandom when BCryptGenRandom
  // returns an error status; a partial fill is a failure. When both fail, the error's code is
  // BCryptGenRandom's status (an NTSTATUS) and its message names both calls' statuses.
  virtual OsResult<void> fill(std::span<std::byte> out) = 0;
};

}  // namespace quib::platform
