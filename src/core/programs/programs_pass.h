// The programs pass: one call scans the installed programs and keeps their footprints and, when
// the installed set changed or a day has passed, refreshes the inventory, measures sizes, records
// install advice and looks for leftovers; when allowed it then moves big new programs and removes
// approved leftovers. A cheap fingerprint of the installed set decides whether the expensive part
// must run, and the programs poller watches the same fingerprint.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/programs/inventory_refresh.h"
#include "core/programs/leftovers.h"
#include "core/programs/program_entries.h"
#include "core/programs/store_apps.h"
#include "core/programs/uninstall_registry.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::programs {

// Settings keys of the pass: the fingerprint of the whole installed set, that of its registry
// part alone (compared while the Store listing fails), and the time of the last full review.
inline constexpr std::string_view kFingerprintKey = "programas_huella";
inline constexpr std::string_view kRegistryFingerprintKey = "programas_huella_registro";
inline constexpr std::string_view kReviewedKey = "programas_revisados";

// A full review is due again this long after the last one.
inline constexpr std::chrono::seconds kReviewInterval{86'400};
// A program not used for this long is unused.
inline constexpr std::chrono::seconds kUnusedAge{15'552'000};

// The fingerprint of the installed set in its two parts, each of the named entries of one
// source: a part whose source could not be read (an Uninstall root, the Store listing) is none,
// and what it would have said is compared with nothing. `text` is that of the whole named list,
// meaningful only when both parts are there.
struct InstalledFingerprint {
  std::optional<std::string> registry;
  std::optional<std::string> store;
  std::string text;
  bool complete() const { return registry && store; }
  bool operator==(const InstalledFingerprint&) const = default;
};

// The registry entries with the current user's, then the Store's (none when the listing failed),
// and what could not be read.
struct ScannedEntries {
  std::vector<UninstallEntry> entries;
  UnreadSources unread;
};
ScannedEntries scan_installed_entries();

// The fingerprint of a scan: the named list's parts hashed with hash_entry_lines.
InstalledFingerprint fingerprint_of(const std::vector<UninstallEntry>& named,
                                    const UnreadSources& unread);

// The entries whose display name is not blank, the first of each key compared without regard to
// case, in scan order.
std::vector<UninstallEntry> named_entry_list(const std::vector<UninstallEntry>& entries);

// One line per entry (key, then the debug texts of version, name, location and uninstall
// command), sorted by bytes, joined by "\n", hashed with BLAKE3, as 64 lower-case hex digits.
std::string hash_entry_lines(const std::vector<UninstallEntry>& entries);

// scan_installed_entries, named_entry_list and hash_entry_lines; never touches the database and
// never fails.
InstalledFingerprint installed_programs_fingerprint();

enum class PassAct { No, Yes };
enum class PassForce { No, Yes };

// The pass. Writes through its steps (footprints, inventory, sizes, events, leftovers, the two
// settings keys at the end of a full review, huella first); each step commits its own work and
// the first error of steps 6 to 9 ends the pass with its text.
Result<CleanupResult, std::string> review_programs(db::Database& db, trash::TrashContext& context,
                                                   std::string_view library_root,
                                                   std::string_view system_drive, PassAct act,
                                                   PassForce force,
                                                   std::chrono::system_clock::time_point now);

// The system cleanup pass's leftover step, with administrator rights: when approved leftovers
// wait, the installed set of the machine-wide entries over the roots of elevated_program_roots
// (no user application-data roots) and the removal of run_leftover_removal with the elevated
// flag; an empty result without a scan when
// none waits. Database and scan failures are returned.
Result<CleanupResult, std::string> remove_approved_leftovers_step(
    db::Database& db, trash::TrashContext& context, std::string_view library_root,
    std::chrono::system_clock::time_point now);

// The desktop programs that can be uninstalled, are not essential, were last used before the day
// 180 days before `now` and were not installed on or after it, in input order.
std::vector<ProgramEntry> unused_programs(const std::vector<ProgramEntry>& entries,
                                          std::chrono::system_clock::time_point now);

}  // namespace quib::programs
