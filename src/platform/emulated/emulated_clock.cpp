// The clock of the emulated PC: the host's clocks, or a fixed UTC time that a test sets and
// that sleeping advances; local time comes from the PC's IANA time zone through ICU.
#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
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

  // The host's monotonic clock, moved on by every sleep taken under a fixed clock. While the UTC
  // clock is fixed the monotonic one stands still too, moving only by those sleeps: a duration
  // a test measures is then exactly what the test made it, whatever the machine's load, and a
  // wait loop with a time limit gives up at once instead of spinning in real time.
  std::chrono::steady_clock::time_point monotonic() override {
    std::lock_guard lock(state_.clock_mutex);
    if (state_.fixed_now) {
      if (!frozen_) frozen_ = std::chrono::steady_clock::now() + slept_;
      return *frozen_;
    }
    frozen_.reset();
    return std::chrono::steady_clock::now() + slept_;
  }

  void sleep(std::chrono::milliseconds duration) override {
    {
      std::lock_guard lock(state_.clock_mutex);
      if (state_.fixed_now) {
        *state_.fixed_now += duration;
        slept_ += duration;
        if (frozen_) *frozen_ += duration;
        return;
      }
    }
    std::this_thread::sleep_for(duration);
  }

  bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    {
      std::lock_guard lock(state_.clock_mutex);
      if (state_.fixed_now) {
        *state_.fixed_now += duration;
        slept_ += duration;
        if (frozen_) *frozen_ += duration;
        return true;
      }
    }
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
  }

  // A fixed clock moves only when a test moves it, so the wait looks at it again every few
  // milliseconds; on the host's clock it sleeps until the deadline (looking again every second,
  // in case the host's clock is set).
  bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                  std::chrono::system_clock::time_point deadline, std::stop_token stop,
                  const std::function<bool()>& ready) override {
    using namespace std::chrono;
    for (;;) {
      if (ready()) return true;
      if (stop.stop_requested()) return false;
      bool fixed = false;
      system_clock::time_point at;
      {
        std::lock_guard clock_lock(state_.clock_mutex);
        fixed = state_.fixed_now.has_value();
        at = fixed ? *state_.fixed_now : system_clock::now();
      }
      if (at >= deadline) return ready();
      const auto slice = fixed ? milliseconds(2)
                               : std::min<system_clock::duration>(deadline - at, seconds(1));
      if (cv.wait_for(lock, stop, slice, ready)) return true;
    }
  }

  // An unknown zone name gives ICU's unknown zone, whose offset is 0.
  std::chrono::seconds utc_offset(std::chrono::system_clock::time_point at) override {
    std::unique_ptr<icu::TimeZone> zone = local_zone();
    if (!zone) return std::chrono::seconds(0);
    return offset_at(*zone, at);
  }

  // ICU gives the offset that applies before and after a change near the wall-clock time
  // (former and latter); an instant counts only when that offset really holds at it, which
  // leaves none in a gap and both in a fold.
  std::vector<std::chrono::system_clock::time_point> utc_instants_of_local(
      std::chrono::local_seconds wall) override {
    using std::chrono::system_clock;
    const std::chrono::seconds since_epoch = wall.time_since_epoch();
    std::unique_ptr<icu::TimeZone> zone = local_zone();
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
    if (basic == nullptr) return {system_clock::time_point(since_epoch)};
    const auto wall_millis =
        static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    std::vector<system_clock::time_point> out;
    for (UTimeZoneLocalOption option : {UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_LATTER}) {
      int32_t raw = 0;
      int32_t dst = 0;
      UErrorCode status = U_ZERO_ERROR;
      basic->getOffsetFromLocal(wall_millis, option, option, raw, dst, status);
      if (U_FAILURE(status)) continue;
      const auto instant = system_clock::time_point(since_epoch - std::chrono::seconds((raw + dst) / 1000));
      if (offset_at(*basic, instant) != std::chrono::seconds((raw + dst) / 1000)) continue;
      if (std::find(out.begin(), out.end(), instant) == out.end()) out.push_back(instant);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // The PC's zone; nothing for an unknown name (ICU's unknown zone), which stands for UTC.
  std::unique_ptr<icu::TimeZone> local_zone() {
    std::string name = state_.config()->time_zone;
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return zone;
  }

  static std::chrono::seconds offset_at(const icu::TimeZone& zone,
                                        std::chrono::system_clock::time_point at) {
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(static_cast<UDate>(millis.count()), false, raw, dst, status);
    if (U_FAILURE(status)) return std::chrono::seconds(0);
    return std::chrono::seconds((raw + dst) / 1000);
  }

  State& state_;
  std::chrono::steady_clock::duration slept_{};  // guarded by state_.clock_mutex
  // The monotonic time while the UTC clock is fixed; guarded by state_.clock_mutex.
  std::optional<std::chrono::steady_clock::time_point> frozen_;
};

}  // namespace

std::unique_ptr<Clock> make_clock(State& state) { return std::make_unique<EmulatedClock>(state); }

}  // namespace quib::platform::emulated
