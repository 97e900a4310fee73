// The clock: UTC now, a monotonic clock, sleeping, and the PC's local time (offsets from UTC
// and the instants of a wall-clock time; the zone itself is the system's, never named here).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace quib::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // Local time minus UTC at the UTC instant `at`.
  virtual std::chrono::seconds utc_offset(std::chrono::system_clock::time_point at) = 0;
  // The UTC instants at which the local wall clock shows `wall`, earliest first: none when the
  // clock jumps over it (spring), two when it is set back over it (autumn), else one.
  virtual std::vector<std::chrono::system_clock::time_point> utc_instants_of_local(
      std::chrono::local_seconds wall) = 0;

  // sleep() that a stop request ends early; false when it was stopped.
  virtual bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) = 0;
  // Waits on `cv`, whose `lock` the caller holds, until `ready` holds, now() reaches `deadline` or
  // `stop` is requested, and answers ready(). The deadline is read on this clock: a test that
  // moves its fixed clock past it ends the wait; the wait never moves the clock itself.
  virtual bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                          std::chrono::system_clock::time_point deadline, std::stop_token stop,
                          const std::function<bool()>& ready) = 0;
};

}  // namespace quib::platform
