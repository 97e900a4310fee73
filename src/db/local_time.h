// The PC's local time, from the platform clock and its time zone.
#pragma once

#include <chrono>
#include <string>

namespace quib::db {

// The local time at the UTC instant `at`, in whole seconds (truncated toward the past).
std::chrono::local_seconds local_time(std::chrono::system_clock::time_point at);
// The local time now.
std::chrono::local_seconds local_now();

// "%Y%m%d-%H%M%S" ("20261214-043000").
std::string format_local_stamp(std::chrono::local_seconds at);
// "%d/%m/%Y %H:%M" ("14/12/2026 04:30").
std::string format_local_date_minutes(std::chrono::local_seconds at);

}  // namespace quib::db
