// For helper processes that a test kills in the middle of an operation: the helper stops for
// good just before a chosen call of an emulated OS operation, as a PC switched off there.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "platform/emulated/faults.h"

namespace quib::test {

// While it lives, every call of `operation` first asks `stop`; when it answers true the helper
// prints "parado" (so that its parent knows where it stands) and sleeps until it is killed.
class ParkBefore {
 public:
  ParkBefore(platform::emulated::FaultInjector& faults, std::string operation,
             std::function<bool()> stop)
      : faults_(faults), operation_(std::move(operation)), stop_(std::move(stop)) {
    arm_ = [this] {
      if (stop_()) {
        std::printf("parado\n");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      faults_.run_before_next(operation_, arm_);
    };
    faults_.run_before_next(operation_, arm_);
  }
  ParkBefore(const ParkBefore&) = delete;
  ParkBefore& operator=(const ParkBefore&) = delete;

 private:
  platform::emulated::FaultInjector& faults_;
  std::string operation_;
  std::function<bool()> stop_;
  std::function<void()> arm_;
};

// Stops before call number `n` (counted from 1) of `operation`.
inline std::function<bool()> at_call(int n) {
  return [n, calls = 0]() mutable { return ++calls == n; };
}

}  // namespace quib::test
