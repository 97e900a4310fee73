// The clock of the running system: UTC from GetSystemTimePreciseAsFileTime, the steady clock,
// and local time through the system's own time-zone rules: the zone of
// GetDynamicTimeZoneInformation with the rules of the year asked about
// (GetTimeZoneInformationForYear), applied by SystemTimeToTzSpecificLocalTime. (The Ex form of
// the last call would do both at once, but Wine 8 does not have it.)
#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Whole seconds as SYSTEMTIME and back.
bool system_time_of(std::int64_t unix_seconds, SYSTEMTIME& out) {
  const FILETIME ft = filetime_of(FileTime(std::chrono::duration_cast<FileDuration>(seconds(unix_seconds))));
  return FileTimeToSystemTime(&ft, &out) != 0;
}

std::optional<std::int64_t> unix_seconds_of(const SYSTEMTIME& st) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return std::nullopt;
  return std::chrono::duration_cast<seconds>(file_time_of(ft).time_since_epoch()).count();
}

class WindowsClock final : public Clock {
 public:
  system_clock::time_point now() override {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    return std::chrono::time_point_cast<system_clock::duration>(file_time_of(ft));
  }

  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  seconds utc_offset(system_clock::time_point at) override {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return seconds(0);
    const std::int64_t utc = std::chrono::duration_cast<seconds>(at.time_since_epoch()).count();
    SYSTEMTIME utc_time;
    SYSTEMTIME local_time;
    if (!system_time_of(utc, utc_time)) return seconds(0);
    TIME_ZONE_INFORMATION rules{};
    if (!GetTimeZoneInformationForYear(utc_time.wYear, &zone, &rules) &&
        GetTimeZoneInformation(&rules) == TIME_ZONE_ID_INVALID) {
      return seconds(0);
    }
    if (!SystemTimeToTzSpecificLocalTime(&rules, &utc_time, &local_time)) return seconds(0);
    auto local = unix_seconds_of(local_time);
    return local ? seconds(*local - utc) : seconds(0);
  }

  // The offsets a day before and a day after the wall-clock time (read as if it were UTC) are
  // the candidates; each counts when it really holds at the instant it gives. In a gap neither
  // does, in a fold both do.
  std::vector<system_clock::time_point> utc_instants_of_local(
      std::chrono::local_seconds wall) override {
    const seconds as_utc = wall.time_since_epoch();
    const system_clock::time_point naive(as_utc);
    std::vector<system_clock::time_point> out;
    for (seconds offset : {utc_offset(naive - std::chrono::hours(24)),
                           utc_offset(naive + std::chrono::hours(24))}) {
      const system_clock::time_point instant(as_utc - offset);
      if (utc_offset(instant) != offset) continue;
      if (std::find(out.begin(), out.end(), instant) == out.end()) out.push_back(instant);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
  }

  bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                  system_clock::time_point deadline, std::stop_token stop,
                  const std::function<bool()>& ready) override {
    return cv.wait_until(lock, stop, deadline, ready);
  }
};

}  // namespace

std::unique_ptr<Clock> make_clock() { return std::make_unique<WindowsClock>(); }

}  // namespace quib::platform::windows
