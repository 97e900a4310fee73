// The clock: UTC now, a monotonic clock, sleeping, and the PC's local time zone.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quib::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // The IANA name of the local time zone ("Europe/Madrid").
  virtual std::string time_zone() = 0;
  // Local time minus UTC at the UTC instant `at`.
  virtual std::chrono::seconds utc_offset(std::chrono::system_clock::time_point at) = 0;
  // The UTC instants at which the local wall clock shows `wall`, earliest first: none when the
  // clock jumps over it (spring), two when it is set back over it (autumn), else one.
  virtual std::vector<std::chrono::system_clock::time_point> utc_instants_of_local(
      std::chrono::local_seconds wall) = 0;
};

}  // namespace quib::platform
