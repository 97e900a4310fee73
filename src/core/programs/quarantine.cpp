// The quarantine purge. It runs elevated in a folder that ordinary users can write to, so the
// folder is checked for links from the drive root down before anything is deleted, and every
// delete goes through the no-follow removal of the elevated context.
#include "core/programs/quarantine.h"

#include <charconv>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/trash/file_ops.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

// The days of each month of a year.
int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool digits(std::string_view text, int& value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "YYYY-MM-DD" with a real day, nothing before or after it.
bool is_date(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  int year = 0, month = 0, day = 0;
  if (!digits(name.substr(0, 4), year) || !digits(name.substr(5, 2), month) ||
      !digits(name.substr(8, 2), day)) {
    return false;
  }
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// Whether the folder or any folder above it (below the drive) is a reparse point.
bool reached_through_reparse_point(std::string_view folder) {
  std::optional<std::string> at = std::string(folder);
  while (at) {
    auto parent = winpath::parent(*at);
    if (!parent || *parent == *at) break;  // the drive root itself
    auto st = os().files().stat(*at, platform::Follow::NoLinks);
    if (st && st->is_reparse_point()) return true;
    at = parent;
  }
  return false;
}

}  // namespace

std::optional<std::string> previous_system_quarantine_dir() {
  auto data = os().env().known_folder(platform::KnownFolder::ProgramData);
  if (!data) return std::nullopt;
  return winpath::join(winpath::join(*data, "Almacenamiento"), "Cuarentena");
}

bool is_expired_quarantine_item(const platform::DirEntry& entry, std::string_view cutoff) {
  const std::string name = text::replace_invalid_utf8(entry.name);
  return is_date(name) && name < cutoff;
}

QuarantinePurge purge_previous_system_quarantine(trash::TrashContext& context,
                                                 std::string_view folder,
                                                 std::chrono::system_clock::time_point now) {
  QuarantinePurge purge;
  auto entries = os().files().list(folder);
  if (!entries) return purge;
  const std::string cutoff = format_rfc3339_utc(now - kQuarantineAge).substr(0, 10);
  std::vector<std::string> expired;
  for (const auto& entry : *entries) {
    if (is_expired_quarantine_item(entry, cutoff)) expired.push_back(winpath::join(folder, entry.name));
  }
  if (expired.empty()) return purge;
  // The guard's immediate-delete test looks only below the registered folder: a link at the
  // folder or above it would carry the elevated deletes anywhere.
  if (reached_through_reparse_point(folder)) {
    purge.first_error = std::string(kUntrustedQuarantine);
    return purge;
  }
  context.guard.delete_now_roots.emplace_back(folder);
  auto run = trash::start_run(context, trash::RunOrigin::Mantenimiento, std::nullopt, kQuarantineRun);
  if (!run) {
    purge.first_error = std::string(kNoRunStarted);
    return purge;
  }
  for (const auto& item : expired) {
    const std::uint64_t bytes = trash::path_size(item);
    auto deleted = trash::delete_temporary_item(context, *run, item, kQuarantineMotive);
    if (deleted) {
      ++purge.purged;
      purge.purged_bytes += bytes;
    } else if (!purge.first_error) {
      purge.first_error = format_core_error(deleted.error());
    }
  }
  (void)trash::finish_run(context, *run);
  return purge;
}

}  // namespace quib::programs
