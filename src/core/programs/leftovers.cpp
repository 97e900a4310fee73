// Leftover rows: stored from a scan, approved, and removed through the journal and the trash
// after a last check; the broken shortcuts of an uninstall go the same way.
#include "core/programs/leftovers.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/format.h"
#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/json/json_in.h"
#include "core/programs/footprints.h"
#include "core/programs/leftover_scan.h"
#include "core/programs/program_records.h"
#include "core/programs/uninstall_check.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "core/trash/allow_lists.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::programs {

namespace {

// The position of quitar_restos among the organizer switches.
constexpr std::size_t kAutoLeftoversSwitch = 0;
// Filled with the count and the noun that fits it: "1 resto a la papelera de Quib", "3 restos a la
// papelera de Quib".
constexpr std::string_view kRemovedEventFormat = "{} {} a la papelera de Quib";

// The result is a view into the caller's text, so it must not outlive it. A drive root loses its
// backslash too: "C:\" becomes "C:".
std::string_view without_trailing_backslashes(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

// Only the direct parent counts: with the root "C:\Program Files", the folder "C:\Program
// Files\Foo" matches and "C:\Program Files\Foo\Bar" does not. A path without a parent is below no
// root.
bool parent_is_one_of(std::string_view path, std::span<const std::string> roots) {
  auto parent = winpath::parent(path);
  if (!parent) return false;
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return same_path(*parent, root); });
}

// The approved pending paths, as the table compares them (ASCII case ignored).
db::SqlResult<std::set<std::string>> approved_pending_paths(db::Database& db) {
  // A row without accion_id is still pending; every query on pending rows in these functions
  // relies on that column being NULL until a removal is recorded.
  auto stmt = TRY(db.prepare("SELECT ruta FROM restos WHERE aprobado = 1 AND accion_id IS NULL"));
  std::set<std::string> out;
  while (TRY(stmt.step())) out.insert(text::ascii_lowercase(TRY(stmt.column_text(0))));
  return out;
}

// One approved row, copied out of the table so that the removal loop can update and delete rows of
// restos with no SELECT still open on it.
struct ApprovedRow {
  std::string path;
  std::optional<std::string> program;
};

db::SqlResult<std::vector<ApprovedRow>> collect_approved_leftover_rows(db::Database& db) {
  auto stmt = TRY(
      db.prepare("SELECT ruta, programa FROM restos WHERE aprobado = 1 AND accion_id IS NULL"));
  std::vector<ApprovedRow> rows;
  while (TRY(stmt.step())) {
    rows.push_back({TRY(stmt.column_text(0)), TRY(stmt.column_optional_text(1))});
  }
  return rows;
}

// Runs one update of a row by its path (?1) with an error text (?2).
db::SqlResult<void> update_row(db::Database& db, db::Sql sql, std::string_view path,
                               std::string_view error) {
  // Parameters are bound by number, so each statement passed in must use ?1 for the path and ?2
  // for the text, in whatever order they appear.
  auto stmt = TRY(db.prepare(sql));
  TRY(stmt.bind(1, path));
  TRY(stmt.bind(2, error));
  return stmt.run();
}

// Taking the approval away keeps later runs from trying the folder again until something approves
// it anew. The row stays pending, so list_leftovers still shows it with the reason.
db::SqlResult<void> refuse_row(db::Database& db, std::string_view path, std::string_view error) {
  return update_row(db, "UPDATE restos SET aprobado = 0, error = ?2 WHERE ruta = ?1", path, error);
}

// Unlike refuse_row this leaves the approval alone, so the next removal run tries the folder
// again.
db::SqlResult<void> set_row_error(db::Database& db, std::string_view path, std::string_view error) {
  return update_row(db, "UPDATE restos SET error = ?2 WHERE ruta = ?1", path, error);
}

db::SqlResult<void> delete_row(db::Database& db, std::string_view path) {
  auto stmt = TRY(db.prepare("DELETE FROM restos WHERE ruta = ?1"));
  TRY(stmt.bind(1, path));
  return stmt.run();
}

// Setting accion_id takes the row out of every pending query while keeping it as a record.
// aprobado stays as it was, and store_leftovers reads it again if the same folder turns up in a
// later scan.
db::SqlResult<void> mark_removed(db::Database& db, std::string_view path, std::int64_t action,
                                 std::string_view at) {
  auto stmt = TRY(db.prepare(
      "UPDATE restos SET accion_id = ?2, quitado_en = ?3, error = NULL WHERE ruta = ?1"));
  TRY(stmt.bind(1, path));
  TRY(stmt.bind(2, action));
  TRY(stmt.bind(3, at));
  return stmt.run();
}

// The shortcut enters the table as already handled, so it never shows up as a pending leftover. ?2
// serves as both the detection and the removal time; a row that already exists gets only the new
// action and time.
db::SqlResult<void> record_removed_shortcut(db::Database& db, std::string_view path,
                                            std::string_view at, std::int64_t action) {
  auto stmt = TRY(db.prepare(
      "INSERT INTO restos (ruta, tamano, seguro, programa, detectado_en, aprobado, accion_id, "
      "quitado_en)\n"
      "                         VALUES (?1, 0, 1, NULL, ?2, 1, ?3, ?2)\n"
      "                         ON CONFLICT (ruta) DO UPDATE SET accion_id = excluded.accion_id, "
      "quitado_en = excluded.quitado_en"));
  TRY(stmt.bind(1, path));
  TRY(stmt.bind(2, at));
  TRY(stmt.bind(3, action));
  return stmt.run();
}

db::SqlResult<void> write_pending_shortcuts(db::Database& db,
                                            const std::vector<std::string>& paths) {
  // An empty vector becomes "[]", which pending_shortcuts reads back as an empty list. The replace
  // handler matters because dump otherwise throws on text that is not valid UTF-8.
  nlohmann::json list = paths;
  TRY(settings::set_setting(
      db, kPendingShortcutsKey, list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  return {};
}

void keep_first_error(std::optional<std::string>& first, std::string text) {
  if (!first) first = std::move(text);
}

// What the removal may look at: the registry's entries with the current user's, and the set
// built with the user's application-data folders. A run with administrator rights looks only
// into the roots that no user could have pointed elsewhere (elevated_program_roots).
Result<InstalledSet> user_installed_set(db::Database& db, std::string_view library_root,
                                        bool elevated) {
  const auto entries = scan_uninstall_registry(CurrentUserKey::Included);
  InstalledSet set = TRY(build_installed_set(db, entries, library_root, UserDataRoots::Included));
  // Only the search roots are swapped. What counts as installed or in use was already gathered
  // with the user's data included, so the elevated run searches fewer places but judges ownership
  // by the full set.
  if (elevated) set.search_roots = elevated_program_roots(library_root, true);
  return set;
}

// The shortcuts the listing reports broken, lower-cased by path, for the elevated run, which
// may not take the user-writable pending list on trust.
std::set<std::string> listed_broken_shortcuts() {
  std::set<std::string> out;
  for (const Shortcut& shortcut : list_shortcuts()) {
    // Without a target there is nothing to examine, so such a shortcut is not reported as broken.
    if (text::trim_unicode_whitespace(shortcut.target).empty()) continue;
    if (os().files().stat(shortcut.target, platform::Follow::Links)) continue;
    // Folded the same way as the lookup in remove_leftovers_and_broken_shortcuts; the two must
    // change together or no shortcut would match.
    out.insert(text::ascii_lowercase(shortcut.path));
  }
  return out;
}

}  // namespace

// "C:\Program Files\" and "c:\program files" are the same path; "C:\Program Files" and "C:\Program
// Files\Foo" are not. Invalid UTF-8 is replaced on both sides before comparing, so stored and
// freshly read texts are treated alike.
bool same_path(std::string_view a, std::string_view b) {
  const std::string left = text::replace_invalid_utf8(without_trailing_backslashes(a));
  const std::string right = text::replace_invalid_utf8(without_trailing_backslashes(b));
  return text::equal_ignoring_ascii_case(left, right);
}

db::SqlResult<std::vector<Leftover>> list_leftovers(db::Database& db,
                                                    std::span<const std::string> machine_roots) {
  auto stmt =
      TRY(db.prepare("SELECT ruta, tamano, seguro, programa, aprobado, error FROM restos\n"
                     "         WHERE accion_id IS NULL ORDER BY seguro DESC, tamano DESC"));
  std::vector<Leftover> out;
  while (TRY(stmt.step())) {
    Leftover row;
    row.path = TRY(stmt.column_text(0));
    row.bytes = TRY(stmt.column_int64(1));
    row.safe = TRY(stmt.column_int64(2)) != 0;
    row.program = TRY(stmt.column_optional_text(3));
    row.approved = TRY(stmt.column_int64(4)) != 0;
    row.error = TRY(stmt.column_optional_text(5));
    // Worked out on each call from the caller's roots and not stored, so it cannot go stale in the
    // table.
    row.needs_admin = parent_is_one_of(row.path, machine_roots);
    out.push_back(std::move(row));
  }
  return out;
}

db::SqlResult<void> store_leftovers(db::Database& db,
                                    const std::vector<LeftoverCandidate>& candidates,
                                    std::chrono::system_clock::time_point now) {
  auto transaction = TRY(db::Transaction::begin(db));
  const std::string detected = format_rfc3339_utc(now);
  const bool automatic = settings::organizer_switch(db, kAutoLeftoversSwitch);
  // Read before the pending rows go, so that an approval still waiting is kept.
  const std::set<std::string> approved = TRY(approved_pending_paths(db));
  // Rows of earlier removals survive this, which is why the insert below can still meet an
  // existing path.
  TRY(db.execute("DELETE FROM restos WHERE accion_id IS NULL"));
  // On a conflict the earlier removal's row turns pending again, because its action, time and
  // error are cleared. MAX keeps an approval from either side: 1 in the table and 0 from the scan
  // gives 1.
  auto insert = TRY(db.prepare(
      "INSERT INTO restos (ruta, tamano, seguro, programa, detectado_en, aprobado)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
      "             ON CONFLICT (ruta) DO UPDATE SET tamano = excluded.tamano, seguro = "
      "excluded.seguro,\n"
      "                 programa = excluded.programa, aprobado = MAX(restos.aprobado, "
      "excluded.aprobado),\n"
      "                 accion_id = NULL, quitado_en = NULL, error = NULL"));
  for (const LeftoverCandidate& candidate : candidates) {
    // Compared in lower case because a scan may report the same folder with other capitals than
    // the row just deleted.
    const bool keep_approval = approved.contains(text::ascii_lowercase(candidate.path));
    // The one prepared statement serves all candidates; SQLite does not accept new bindings on a
    // statement that has run until it is reset.
    TRY(insert.reset());
    TRY(insert.bind(1, candidate.path));
    TRY(insert.bind(2, static_cast<std::int64_t>(candidate.bytes)));
    TRY(insert.bind(3, std::int64_t{candidate.safe ? 1 : 0}));
    if (candidate.program) {
      TRY(insert.bind(4, *candidate.program));
    } else {
      // Bound explicitly so that the program of the previous candidate cannot carry over to a
      // folder without an owner.
      TRY(insert.bind_null(4));
    }
    TRY(insert.bind(5, detected));
    // With the switch on, a safe candidate gets 1 and an unsafe one gets 0 unless it was approved
    // before; with the switch off only the earlier approval counts.
    TRY(insert.bind(6, std::int64_t{(automatic && candidate.safe) || keep_approval ? 1 : 0}));
    TRY(insert.run());
  }
  return transaction.commit();
}

db::SqlResult<std::int64_t> approve_leftovers(db::Database& db,
                                              const std::vector<std::string>& paths) {
  std::int64_t changed = 0;
  for (const std::string& path : paths) {
    auto stmt = TRY(db.prepare(
        "UPDATE restos SET aprobado = 1, error = NULL WHERE ruta = ?1 AND accion_id IS NULL"));
    TRY(stmt.bind(1, path));
    TRY(stmt.run());
    // A path without a pending row adds 0, so the total may be smaller than the number of paths. A
    // row that was already approved still counts, since SQLite counts the rows an UPDATE matched.
    changed += db.changes();
  }
  return changed;
}

std::uint64_t safe_leftovers_bytes(db::Database& db) {
  // SUM over no rows is NULL; COALESCE turns that into 0.
  auto stmt = db.prepare(
      "SELECT COALESCE(SUM(tamano), 0) FROM restos WHERE seguro = 1 AND accion_id IS NULL");
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  auto total = stmt->column_int64(0);
  // A negative total must not reach the cast: -1 would become 18446744073709551615.
  if (!total || *total < 0) return 0;
  return static_cast<std::uint64_t>(*total);
}

// The backslashes on both sides make it match a whole folder name: "C:\ProgramData\App\a.lnk" is
// shared, "C:\ProgramDataOld\a.lnk" is not. Any drive counts.
bool is_shared_shortcut_location(std::string_view path) {
  const std::string lower = text::to_lower(path);
  return lower.find("\\programdata\\") != std::string::npos ||
         lower.find("\\users\\public\\") != std::string::npos;
}

Result<LeftoverRemoval> remove_approved_leftovers(db::Database& db, trash::TrashContext& context,
                                                  const InstalledSet& set, std::int64_t run_id,
                                                  bool elevated) {
  const std::vector<ApprovedRow> rows = TRY(collect_approved_leftover_rows(db));
  LeftoverRemoval counts;
  // Filled only for an elevated run, so a normal run is spared the cost of a second scan.
  std::set<std::string> fresh;
  if (elevated) {
    for (const LeftoverCandidate& candidate : scan_leftovers(set)) {
      fresh.insert(text::to_lower(candidate.path));
    }
  }
  for (const ApprovedRow& row : rows) {
    if (elevated && !fresh.contains(text::to_lower(row.path))) {
      // A set without the user's folders cannot judge a folder in them: leave it as it is.
      if (!parent_is_one_of(row.path, set.search_roots)) continue;
      TRY(refuse_row(db, row.path, kNotRecognised));
      continue;
    }
    if (parent_is_one_of(row.path, set.program_roots) && !elevated) {
      // The row keeps its approval and gets no error, so a later elevated run finds it among the
      // approved ones.
      ++counts.waiting_admin;
      continue;
    }
    // NoLinks examines the entry itself, so a link whose target is missing still counts as present
    // here.
    if (auto stat = os().files().stat(row.path, platform::Follow::NoLinks); !stat) {
      // Only a folder that is not there any more loses its row.
      if (stat.error().code == win::kFileNotFound || stat.error().code == win::kPathNotFound) {
        TRY(delete_row(db, row.path));
      } else {
        const std::string text = CoreError(stat.error()).text();
        TRY(set_row_error(db, row.path, text));
        keep_first_error(counts.first_error, text);
      }
      continue;
    }
    // The scan that stored the row may be old: a program installed since then can own the folder
    // now, so the question is put again just before the move.
    if (!is_leftover_candidate(set, row.path)) {
      TRY(refuse_row(db, row.path, kNoLongerLeftover));
      continue;
    }
    const std::string motive =
        row.program ? fmt::format(fmt::runtime(kLeftoverMotiveFormat), *row.program)
                    : std::string(kLeftoverMotiveUnknown);
    // Measured before the move, since afterwards nothing is left at this path to measure. It is
    // added to the counts only once the removal is recorded.
    const std::uint64_t size = measure_folder_bytes(row.path);
    if (auto allowed = trash::allow_leftover_folder(context, row.path, set.search_roots);
        !allowed) {
      keep_first_error(counts.first_error, allowed.error().text());
      continue;
    }
    auto action = trash::send_to_trash(context, run_id, row.path, motive);
    if (!action) {
      const std::string text = action.error().text();
      TRY(set_row_error(db, row.path, text));
      keep_first_error(counts.first_error, text);
      continue;
    }
    // Recorded only after the trash returned an action, so a failed move never marks its row as
    // removed.
    TRY(mark_removed(db, row.path, *action, trash::journal_now_text(context)));
    ++counts.removed;
    counts.removed_bytes += size;
  }
  return counts;
}

Result<void> run_leftover_removal(db::Database& db, trash::TrashContext& context,
                                  const InstalledSet& set, bool elevated, CleanupResult& result) {
  auto run = trash::start_run(context, trash::RunOrigin::Mantenimiento, std::nullopt,
                              kLeftoverRunDescription);
  if (!run) {
    result.first_error = run.error().text();
    // Not being able to open the run is reported in the result and not as a failure, so a caller
    // can go on to the shortcuts.
    return {};
  }
  auto removal = remove_approved_leftovers(db, context, set, *run, elevated);
  // The run is closed whatever happened, so that no run stays open after a database error.
  (void)trash::finish_run(context, *run);
  if (!removal) return tl::make_unexpected(removal.error());
  result.removed += removal->removed;
  result.removed_bytes += removal->removed_bytes;
  result.waiting_admin += removal->waiting_admin;
  // An error already in the result came first and stays.
  if (!result.first_error) result.first_error = removal->first_error;
  if (removal->removed > 0) {
    const std::string name = fmt::format(fmt::runtime(kRemovedEventFormat), removal->removed,
                                         removal->removed == 1 ? "resto" : "restos");
    TRY(add_program_event(db, trash::journal_now(context), "resto", name,
                          format_size(removal->removed_bytes)));
  }
  return {};
}

Result<CleanupResult> remove_chosen_leftovers(db::Database& db, trash::TrashContext& context,
                                              std::string_view library_root,
                                              const std::vector<std::string>& paths) {
  TRY(approve_leftovers(db, paths));
  // Built after the approval and right before the removal, so the last check compares with what is
  // installed now.
  const InstalledSet set = TRY(user_installed_set(db, library_root, false));
  CleanupResult result;
  TRY(run_leftover_removal(db, context, set, false, result));
  return result;
}

std::vector<std::string> pending_shortcuts(db::Database& db) {
  auto stored = settings::read_setting(db, kPendingShortcutsKey);
  // The first test covers a failed read, the second a setting that was never stored; both mean
  // nothing is pending.
  if (!stored || !*stored) return {};
  auto doc = json::JsonDoc::parse(**stored);
  if (!doc) return {};
  auto list = json::read_list<std::string>(json::JsonIn(*doc), json::read_string);
  if (!list) return {};
  return std::move(*list);
}

Result<CleanupResult> remove_leftovers_and_broken_shortcuts(
    db::Database& db, trash::TrashContext& context, std::string_view library_root,
    const std::vector<std::string>& paths, bool elevated,
    std::chrono::system_clock::time_point now) {
  TRY(approve_leftovers(db, paths));
  const InstalledSet set = TRY(user_installed_set(db, library_root, elevated));
  CleanupResult result;
  TRY(run_leftover_removal(db, context, set, elevated, result));

  std::vector<std::string> kept;
  for (std::string& path : pending_shortcuts(db)) {
    // `paths` mixes folders and shortcuts: approve_leftovers changes nothing for a path without a
    // pending row, and this search picks the shortcuts out. The match is exact, capitals included.
    if (elevated || std::find(paths.begin(), paths.end(), path) != paths.end()) {
      kept.push_back(std::move(path));
    }
  }
  // Writing the empty list is what forgets the shortcuts not chosen; returning here also avoids
  // opening a run with nothing to do.
  if (kept.empty()) {
    TRY(write_pending_shortcuts(db, kept));
    return result;
  }
  const std::set<std::string> broken = elevated ? listed_broken_shortcuts() : std::set<std::string>{};
  const std::string at = format_rfc3339_utc(now);
  // A second run, separate from the folders' one, which is closed by now. A failure to open it is
  // handled inside the loop, so that the pending list is still worked out and stored.
  auto run = trash::start_run(context, trash::RunOrigin::Manual, std::nullopt,
                              kLeftoverRunDescription);
  std::vector<std::string> still_pending;
  // A lambda, so that a TRY inside leaves only this step and the code after it can still close the
  // run.
  auto remove_shortcuts = [&]() -> Result<void> {
    for (std::string& shortcut : kept) {
      if (!os().files().stat(shortcut, platform::Follow::NoLinks)) continue;
      // Comes before the test of the run, so a shared shortcut counts as waiting, not as an error,
      // even when no run could be opened.
      if (is_shared_shortcut_location(shortcut) && !elevated) {
        ++result.waiting_admin;
        still_pending.push_back(std::move(shortcut));
        continue;
      }
      if (!run) {
        keep_first_error(result.first_error, run.error().text());
        still_pending.push_back(std::move(shortcut));
        continue;
      }
      // The pending list is written by the user; the elevated run removes only what it sees
      // broken itself.
      if (elevated && !broken.contains(text::ascii_lowercase(shortcut))) {
        still_pending.push_back(std::move(shortcut));
        continue;
      }
      // Joins the allowance and the move into one result, so a refusal by either keeps the
      // shortcut pending in the same way. Nothing is sent without the allowance.
      Result<std::int64_t> action = [&]() -> Result<std::int64_t> {
        TRY(trash::allow_shortcut(context, shortcut));
        return trash::send_to_trash(context, *run, shortcut, kShortcutMotive);
      }();
      if (!action) {
        keep_first_error(result.first_error, action.error().text());
        still_pending.push_back(std::move(shortcut));
        continue;
      }
      ++result.removed;
      // If this fails, the stored list is not rewritten and still names the shortcut; the next
      // clean-up finds it gone and drops it.
      TRY(record_removed_shortcut(db, shortcut, at, *action));
    }
    // With A, B and C pending and a normal run that chose A and B, where A is removed and B lies
    // in a shared place, the stored list becomes just B.
    TRY(write_pending_shortcuts(db, still_pending));
    return {};
  };
  auto done = remove_shortcuts();
  // Closed before a database error is returned, so that the run never stays open.
  if (run) (void)trash::finish_run(context, *run);
  if (!done) return tl::make_unexpected(done.error());
  return result;
}

}  // namespace quib::programs
