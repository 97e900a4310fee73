// The low-space state: one limit for "low" here, the settings it keeps, and the move of the
// trash to a roomier drive.
#include "core/maintenance/low_space.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "core/maintenance/task_state.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// The floor outweighs the 15 % on drives smaller than about 33 GiB.
constexpr std::uint64_t kLowFloor = 5 * settings::kGiB;
constexpr std::uint64_t kTrashTargetMinimum = 20 * settings::kGiB;
constexpr std::uint64_t kUrgentFree = 2 * settings::kGiB;
// 93,600 s is 26 hours.
constexpr seconds kLongLowPeriod{93'600};
constexpr seconds kFreeingInterval{21'600};

// Letters are compared exactly, so the drive list and core::system_drive must write them alike,
// case included.
std::optional<core::DriveInfo> system_drive_record(const std::vector<core::DriveInfo>& drives) {
  std::string system = core::system_drive();
  for (const auto& drive : drives) {
    if (drive.letter == system) return drive;
  }
  return std::nullopt;
}

// The fixed drive (not the system drive) with more than 20 GiB free that receives the trash:
// one that holds the library root first, then the most free bytes, the later letter on a tie.
std::optional<core::DriveInfo> trash_target(const std::vector<core::DriveInfo>& drives,
                                            std::string_view library_root) {
  // Both sides are put in upper case, so a root stored as "d:\..." still matches drive "D:".
  std::string root_upper = text::to_upper(library_root);
  std::optional<core::DriveInfo> best;
  std::pair<bool, std::uint64_t> best_key{false, 0};
  for (const auto& drive : drives) {
    if (drive.kind != core::DriveKind::Fixed || drive.is_system) continue;
    if (drive.free_bytes <= kTrashTargetMinimum) continue;
    // Pairs compare the flag first, and true ranks above false. A drive holding the library with
    // 30 GiB free therefore beats another with 500 GiB; free bytes decide only between equal
    // flags.
    std::pair<bool, std::uint64_t> key{root_upper.starts_with(text::to_upper(drive.letter)),
                                       drive.free_bytes};
    // With >= the later of two equal keys replaces the earlier one.
    if (!best || key >= best_key) {
      best = drive;
      best_key = key;
    }
  }
  return best;
}

}  // namespace

std::optional<core::DriveInfo> read_low_space_state(db::Database& db) {
  auto drive = system_drive_record(core::all_drives());
  if (!drive) return std::nullopt;
  std::uint64_t user_limit = settings::read_size_setting(db, settings::kLowSpaceThreshold);
  // The setting counts GiB. A value too large to multiply is capped, since a wrapped product could
  // turn a huge limit into a tiny one.
  user_limit = user_limit > UINT64_MAX / settings::kGiB ? UINT64_MAX : user_limit * settings::kGiB;
  // Dividing before multiplying keeps the percentage from overflowing. On a 200 GiB drive 15 % is
  // 30 GiB: a setting of 10 gives a limit of 10 GiB, a setting of 50 gives 30 GiB. A setting of 0
  // means the drive never counts as low.
  std::uint64_t limit = std::min(user_limit, std::max(drive->total_bytes / 100 * 15, kLowFloor));
  if (drive->free_bytes < limit) return drive;
  return std::nullopt;
}

std::optional<Clock::time_point> read_space_time(db::Database& db, std::string_view key) {
  auto stored = settings::read_setting_in_space(db, key);
  // Both levels are tested before the double dereference: the lookup itself, then the value it may
  // hold.
  if (!stored || !*stored) return std::nullopt;
  return parse_rfc3339(**stored);
}

std::uint64_t find_system_drive_info() {
  auto drive = system_drive_record(core::all_drives());
  return drive ? drive->free_bytes : 0;
}

void upsert_space_setting(db::Database& db, std::string_view key, std::string_view value) {
  (void)settings::set_setting(db, key, value);
}

bool low_space_pass(db::Database& db, trash::TrashContext& context, PassReport& report) {
  auto low = read_low_space_state(db);
  if (!low) {
    // Clearing the start lets the next low period count from its own beginning. A failed delete
    // doesn't change the answer.
    if (auto stmt = db.prepare("DELETE FROM ajustes WHERE clave = ?1")) {
      if (stmt->bind(1, kLowSinceKey)) (void)stmt->run();
    }
    return false;
  }
  // Any stored value, even one that is no time, keeps the start of the low period.
  auto since = settings::read_setting_in_space(db, kLowSinceKey);
  if (!since || !*since) {
    upsert_space_setting(db, kLowSinceKey, format_rfc3339_utc(os().clock().now()));
  }
  auto drives = core::all_drives();
  auto root = settings::library_root(db, drives);
  if (!root) return true;
  auto target = trash_target(drives, *root);
  if (!target) return true;
  // The redirection must come first: move_trash_entries is given only the context, with no target
  // of its own.
  trash::redirect_trash(context, low->root,
                        winpath::join(winpath::join(target->root, ".quib"), "papelera"));
  auto moved = trash::move_trash_entries(context);
  if (moved) {
    report.freed_bytes += moved->bytes;
  } else {
    // A failed move is reported, yet the step still returns true, because the result tells whether
    // the drive is low and not whether space was gained.
    report.failures.push_back(
        fmt::format(kTrashMoveFailed, low->letter, format_core_error(moved.error())));
  }
  return true;
}

bool space_freeing_due(db::Database& db, Clock::time_point now) {
  auto last = read_space_time(db, kFreeingAtKey);
  // With 08:00:00 stored, 14:00:00 is still refused and 14:00:01 passes. A stored time later than
  // `now` gives a negative difference and is refused too.
  if (last && now - *last <= kFreeingInterval) return false;
  // The time is stored before the caller does any work, so work that fails also waits for the next
  // interval.
  upsert_space_setting(db, kFreeingAtKey, format_rfc3339_utc(now));
  return true;
}

bool should_notify_low_space(db::Database& db, std::uint64_t free_bytes, Clock::time_point now) {
  // This comes before any stored state is read, so a nearly full drive is notified even with no
  // recorded start.
  if (free_bytes < kUrgentFree) return true;
  auto since = read_space_time(db, kLowSinceKey);
  if (!since) return false;
  if (now - *since > kLongLowPeriod) return true;
  // Only a missing task decides here; every other state goes on to the last report.
  if (query_task_enabled(kSystemCleanupTask) == FeatureState::missing) return true;
  auto last = read_last_pass(db, PassKind::system_cleanup);
  if (!last) return false;
  auto at = parse_rfc3339(last->at);
  // A cleanup that ran before the low period says nothing about it, so its report doesn't count.
  // An unreadable time gives false.
  return at && *at > *since;
}

std::optional<std::string> spread_target_drive(db::Database& db) {
  if (!settings::auto_distribute_enabled(db)) return std::nullopt;
  auto drives = core::all_drives();
  auto system = system_drive_record(drives);
  // This uses the settings' own test of low space, not the limit in read_low_space_state, so the
  // two can differ.
  if (!system || !settings::is_low_on_space(db, system->free_bytes, system->total_bytes)) {
    return std::nullopt;
  }
  auto root = settings::library_root(db, drives);
  if (!root) return std::nullopt;
  std::string first = text::take_chars(*root, 2);
  // Two characters can take more than two bytes, and a single non-ASCII one can fill two, so both
  // size and bytes are checked. The cast matters where char is signed: bytes from 0x80 up would be
  // negative and pass.
  bool two_ascii = first.size() == 2 && std::all_of(first.begin(), first.end(), [](char c) {
                     return static_cast<unsigned char>(c) < 0x80;
                   });
  if (!two_ascii || text::equal_ignoring_case(first, system->letter)) return std::nullopt;
  return first;
}

}  // namespace quib::maintenance
