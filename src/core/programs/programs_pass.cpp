// The programs pass and the fingerprint of the installed set.
#include "core/programs/programs_pass.h"

#include <algorithm>
#include <set>

#include "base/core_error.h"
#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/hash/blake3_hash.h"
#include "core/programs/automatic_moves.h"
#include "core/programs/footprints.h"
#include "core/programs/installed_set.h"
#include "core/programs/leftover_scan.h"
#include "core/programs/inventory_refresh.h"
#include "core/programs/program_records.h"
#include "core/programs/program_sizes.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

// The folder of the previous storage system's lists, below the library root.
constexpr std::string_view kPreviousSystemFolder = "Sistema gestión almacenamiento";

// A missing value and an empty one give different texts, so a change from one to the other also
// changes the fingerprint.
std::string debug_text(const std::optional<std::string>& value) {
  return value ? "Some(" + text::debug_quote(*value) + ")" : std::string("None");
}

// Only these five fields count for the fingerprint: a change in any other field of the entry does
// not make a review due. An entry with key "App" and no version starts "App|None|".
std::string entry_line(const UninstallEntry& entry) {
  return entry.key + "|" + debug_text(entry.display_version) + "|" +
         debug_text(entry.display_name) + "|" + debug_text(entry.install_location) + "|" +
         debug_text(entry.uninstall_string);
}

// Goes from the cheapest reason to the comparison of fingerprints. A review time that is missing
// or cannot be parsed counts as never reviewed.
bool review_due(db::Database& db, const InstalledFingerprint& fingerprint, PassForce force,
                std::chrono::system_clock::time_point now) {
  if (force == PassForce::Yes) return true;
  auto reviewed = read_setting_value(db, kReviewedKey);
  if (!reviewed) return true;
  auto at = parse_rfc3339(*reviewed);
  if (!at) return true;
  // Exactly 86,400 seconds is already due. A stored time later than `now`, as after the clock was
  // set back, is not judged by age and falls through to the fingerprints.
  if (now >= *at && now - *at >= kReviewInterval) return true;
  // What could be read is compared: with the Store listing failed, the registry part alone,
  // so that a desktop program that came or went is still seen; a part that could not be read
  // says nothing about a change.
  if (fingerprint.complete()) {
    auto stored = read_setting_value(db, kFingerprintKey);
    return !stored || *stored != fingerprint.text;
  }
  if (fingerprint.registry) {
    auto stored = read_setting_value(db, kRegistryFingerprintKey);
    return !stored || *stored != *fingerprint.registry;
  }
  // Without the registry part there is nothing to compare, even if the Store was read: the review
  // waits for its daily turn or for force.
  return false;
}

db::SqlResult<bool> approved_leftovers_waiting(db::Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT EXISTS (SELECT 1 FROM restos WHERE aprobado = 1 AND accion_id IS NULL)"));
  if (!TRY(stmt.step())) return false;
  return TRY(stmt.column_int64(0)) != 0;
}

// Links are followed, so a link that leads to a directory counts as the folder; a missing item or
// a file gives none.
std::optional<std::string> previous_system_folder(std::string_view library_root) {
  std::string folder = winpath::join(library_root, kPreviousSystemFolder);
  auto st = os().files().stat(folder, platform::Follow::Links);
  if (!st || !st->is_directory()) return std::nullopt;
  return folder;
}

// A database error as the pass reports it: SQLite's own message.
template <class T>
Result<T, std::string> sql_text(db::SqlResult<T> result) {
  if (!result) return tl::make_unexpected(result.error().text());
  // A void result holds no value to move out, so it needs its own branch to compile.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

Result<void, std::string> core_text(Result<void> result) {
  if (!result) return tl::make_unexpected(format_core_error(result.error()));
  return {};
}

}  // namespace

// The registry entries go in before the Store's, and named_entry_list keeps the first of each key,
// so on an equal key the registry entry wins.
ScannedEntries scan_installed_entries() {
  ScannedEntries scanned;
  RegistryScan registry = scan_uninstall_roots(CurrentUserKey::Included);
  scanned.entries = std::move(registry.entries);
  scanned.unread.registry_roots = std::move(registry.unread_roots);
  StoreApps store = list_store_apps_in_thread();
  scanned.unread.store = store.listing == StoreListing::Failed;
  for (auto& entry : store.entries) scanned.entries.push_back(std::move(entry));
  return scanned;
}

InstalledFingerprint fingerprint_of(const std::vector<UninstallEntry>& named,
                                    const UnreadSources& unread) {
  std::vector<UninstallEntry> registry;
  std::vector<UninstallEntry> store;
  for (const auto& entry : named) (entry.is_store ? store : registry).push_back(entry);
  InstalledFingerprint fingerprint;
  // One unread root is enough to drop the whole registry part: a hash of the remaining roots would
  // look as if programs had gone.
  if (unread.registry_roots.empty()) fingerprint.registry = hash_entry_lines(registry);
  if (!unread.store) fingerprint.store = hash_entry_lines(store);
  // Hashed even when a source failed, over whatever was read, so callers check complete() before
  // they compare or store it.
  fingerprint.text = hash_entry_lines(named);
  return fingerprint;
}

std::vector<UninstallEntry> named_entry_list(const std::vector<UninstallEntry>& entries) {
  std::vector<UninstallEntry> named;
  std::set<std::string> keys;
  for (const auto& entry : entries) {
    // The name is tested before the key is recorded, so a nameless entry does not use up its key:
    // with a blank "App" followed by a named "APP", the second is kept.
    if (!entry.display_name || text::trim_unicode_whitespace(*entry.display_name).empty()) continue;
    if (!keys.insert(text::to_lower(entry.key)).second) continue;
    named.push_back(entry);
  }
  return named;
}

std::string hash_entry_lines(const std::vector<UninstallEntry>& entries) {
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const auto& entry : entries) lines.push_back(entry_line(entry));
  // Sorting makes the hash independent of scan order, so the same programs listed in another order
  // are no change.
  std::sort(lines.begin(), lines.end());
  hash::Hasher hasher;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) hasher.update(std::string_view("\n"));
    hasher.update(std::string_view(lines[i]));
  }
  return hash::to_hex(hasher.finish());
}

// Takes the same steps as the start of review_programs, so its result can be compared with the
// fingerprints stored there.
InstalledFingerprint installed_programs_fingerprint() {
  ScannedEntries scanned = scan_installed_entries();
  return fingerprint_of(named_entry_list(scanned.entries), scanned.unread);
}

// Has three ways through: not due and not allowed to act, it returns an empty result; not due but
// allowed, it only moves programs and removes waiting leftovers; due, it runs the full review and
// then acts if allowed.
Result<CleanupResult, std::string> review_programs(db::Database& db, trash::TrashContext& context,
                                                   std::string_view library_root,
                                                   std::string_view system_drive, PassAct act,
                                                   PassForce force,
                                                   std::chrono::system_clock::time_point now) {
  // 1-3. The scan, the named list and its fingerprint.
  ScannedEntries scanned = scan_installed_entries();
  std::vector<UninstallEntry> named = named_entry_list(scanned.entries);
  const InstalledFingerprint fingerprint = fingerprint_of(named, scanned.unread);

  // 4. The footprints: a failure only loses this review's attributions.
  (void)scan_program_footprints(db, program_roots_with_applications(library_root), now);

  // 5-6.
  const bool due = review_due(db, fingerprint, force, now);
  // Read on every pass, due or not, so a database error here ends the pass before any program is
  // moved.
  const bool leftovers_waiting = TRY(sql_text(approved_leftovers_waiting(db)));

  CleanupResult result;
  // Works from all the scanned entries, not from `named`, so entries without a name or with a
  // repeated key are passed on too.
  auto move_automatically = [&]() -> Result<void, std::string> {
    return move_big_programs_automatically(db, context, library_root, system_drive,
                                           scanned.entries, now);
  };
  if (!due) {
    if (act == PassAct::No) return result;
    if (!leftovers_waiting) {
      TRY(move_automatically());
      return result;
    }
    // Approved leftovers are waiting: they are removed now, without the full review.
    auto set = TRY(sql_text(build_installed_set(db, scanned.entries, library_root,
                                                UserDataRoots::Included)));
    TRY(move_automatically());
    TRY(core_text(run_leftover_removal(db, context, set, false, result)));
    return result;
  }

  // 8. The full review.
  const bool reviewed_before = read_setting_value(db, kReviewedKey).has_value();
  // The unread sources go along with the list, because an entry absent from a source that was not
  // read says nothing about its removal.
  auto changes = TRY(sql_text(refresh_program_inventory(db, named, scanned.unread, now,
                                                        previous_system_folder(library_root))));
  result.installed = static_cast<std::int64_t>(changes.installed.size());
  result.uninstalled = changes.uninstalled;
  // Runs after the refresh because it picks its programs from the database, so those just added
  // can be measured in the same review. A forced pass also measures folders measured less than a
  // day ago.
  TRY(sql_text(measure_program_sizes(
      db, now, force == PassForce::Yes ? ForceMeasure::Yes : ForceMeasure::No)));
  // The first review finds everything "new": nothing of it was just installed.
  if (reviewed_before) TRY(sql_text(update_pending_moves(db, changes.installed, now)));
  result.warnings = TRY(sql_text(
      record_install_advice(db, changes.installed, library_root, system_drive, now)));
  // Built from every scanned entry, nameless ones included, and used twice: for the leftover scan
  // now and for the removal at the end.
  auto set = TRY(sql_text(build_installed_set(db, scanned.entries, library_root,
                                              UserDataRoots::Included)));
  TRY(sql_text(store_leftovers(db, scan_leftovers(set), now)));
  // A part that could not be read is not stored: the next pass that reads it compares it with
  // what the last complete look stored.
  if (fingerprint.complete()) {
    // Fingerprints are written only after the steps above succeeded. An error earlier leaves the
    // old ones in place, so a changed set still makes the next pass due.
    TRY(sql_text(write_setting_value(db, kFingerprintKey, fingerprint.text)));
  }
  // Stored on its own so that it advances while the Store listing fails. If a desktop program
  // arrives meanwhile, only this key changes; the first complete pass then finds the whole text
  // different and reviews once more.
  if (fingerprint.registry) {
    TRY(sql_text(write_setting_value(db, kRegistryFingerprintKey, *fingerprint.registry)));
  }
  TRY(sql_text(write_setting_value(db, kReviewedKey, format_rfc3339_utc(now))));
  result.checked = true;

  // 9. The acting steps.
  if (act == PassAct::Yes) {
    // The review is already recorded here, so an error while moving or removing ends the pass
    // without undoing it. Approved leftovers that still wait are taken up by a later acting pass
    // even when no review is due.
    TRY(move_automatically());
    TRY(core_text(run_leftover_removal(db, context, set, false, result)));
  }
  return result;
}

Result<CleanupResult, std::string> remove_approved_leftovers_step(
    db::Database& db, trash::TrashContext& context, std::string_view library_root,
    std::chrono::system_clock::time_point now) {
  (void)now;
  CleanupResult result;
  // Asked before anything else, so that without approved leftovers neither the registry nor the
  // disk is scanned.
  if (!TRY(sql_text(approved_leftovers_waiting(db)))) return result;
  auto set = TRY(sql_text(build_installed_set(db, scan_uninstall_registry(CurrentUserKey::Excluded),
                                              library_root, UserDataRoots::Excluded)));
  // The applications folder comes from quib.db: it is looked into only where no user could
  // have pointed it into Windows's folders.
  set.search_roots = elevated_program_roots(library_root, false);
  TRY(core_text(run_leftover_removal(db, context, set, true, result)));
  return result;
}

std::vector<ProgramEntry> unused_programs(const std::vector<ProgramEntry>& entries,
                                          std::chrono::system_clock::time_point now) {
  // 15,552,000 seconds are 180 days, and the first ten characters are the day, so comparing texts
  // compares days. With `now` on day 200 of a year the cutoff is day 20: a last use on day 19
  // counts as unused, one on day 20 does not.
  const std::string cutoff = format_rfc3339_utc(now - kUnusedAge).substr(0, 10);
  std::vector<ProgramEntry> unused;
  for (const auto& entry : entries) {
    if (!entry.can_uninstall || entry.essential || entry.origin != ProgramOrigin::Desktop) continue;
    // A program with no known last use is left out, as nothing shows that it is unused.
    if (!entry.last_used || !(*entry.last_used < cutoff)) continue;
    // An unknown install day does not keep a program out; a known one must lie before the cutoff.
    if (entry.installed && !(*entry.installed < cutoff)) continue;
    unused.push_back(entry);
  }
  return unused;
}

}  // namespace quib::programs
