// The clock of the emulated PC: the host's clocks, or a fixed UTC time that a test sets and
// that sleeping advances; local time comes from the PC's IANA time zone through ICU.
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <thread>

#include "platform/emulated/emulated_state.h"

namespace quib::platform::emulated {
namespace {

class EmulatedClock final : public Clock {
 public:
  explicit EmulatedClock(State& state) : state_(state) {}

  std::chrono::system_clock::time_point now() override {
    std::lock_guard lock(state_.clock_mutex);
    return state_.fixed_now ? *state_.fixed_now : std::chrono::system_clock::now();
  }

  // The host's monotonic clock, moved on by every sleep taken under a fixed clock, so that a
  // wait loop with a time limit gives up at once in tests instead of spinning in real time.
  std::chrono::steady_clock::time_point monotonic() override {
    std::lock_guard lock(state_.clock_mutex);
    return std::chrono::steady_clock::now() + slept_;
  }

  void sleep(std::chrono::milliseconds duration) override {
    {
      std::lock_guard lock(state_.clock_mutex);
      if (state_.fixed_now) {
        *state_.fixed_now += duration;
        slept_ += duration;
        return;
      }
    }
    std::this_thread::sleep_for(duration);
  }

  std::string time_zone() override { return state_.config()->time_zone; }

  // An unknown zone name gives ICU's unknown zone, whose offset is 0.
  std::chrono::seconds utc_offset(std::chrono::system_clock::time_point at) override {
    std::string name = time_zone();
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    if (!zone || *zone == icu::TimeZone::getUnknown()) return std::chrono::seconds(0);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(static_cast<UDate>(millis.count()), false, raw, dst, status);
    if (U_FAILURE(status)) return std::chrono::seconds(0);
    return std::chrono::seconds((raw + dst) / 1000);
  }

 private:
  State& state_;
  std::chrono::steady_clock::duration slept_{};  // guarded by state_.clock_mutex
};

}  // namespace

std::unique_ptr<Clock> make_clock(State& state) { return std::make_unique<EmulatedClock>(state); }

}  // namespace quib::platform::emulated
