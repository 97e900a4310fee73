// Leftovers of uninstalled programs: the rows of restos that the last leftover scan stored,
// their approval, and their removal into Quib's trash after a last check, together with the
// removal of the broken shortcuts an uninstall left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/programs/installed_set.h"
#include "core/programs/program_filters.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::programs {

struct Leftover {
  std::string path;
  std::int64_t bytes = 0;
  bool safe = false;
  std::optional<std::string> program;
  bool approved = false;
  bool needs_admin = false;  // its parent folder is one of the machine-wide roots
  std::optional<std::string> error;
  bool operator==(const Leftover&) const = default;
};

// What a removal of leftovers did. The first four members are always as shown in these replies.
struct CleanupResult {
  bool checked = false;
  std::int64_t installed = 0;
  std::vector<std::string> uninstalled;
  std::vector<std::string> warnings;
  std::int64_t removed = 0;         // folders and shortcuts sent to the trash
  std::uint64_t removed_bytes = 0;  // of the folders
  std::int64_t waiting_admin = 0;   // left for a run with administrator rights
  std::optional<std::string> first_error;
  bool operator==(const CleanupResult&) const = default;
};

// The texts of the leftover rows and runs.
inline constexpr std::string_view kLeftoverRunDescription = "Restos de programas desinstalados";
inline constexpr std::string_view kLeftoverMotiveFormat = "Resto de {}, desinstalado";
inline constexpr std::string_view kLeftoverMotiveUnknown = "Resto de un programa que ya no está";
inline constexpr std::string_view kShortcutMotive = "Acceso directo roto de un programa desinstalado";
inline constexpr std::string_view kNotRecognised = "Quib no lo reconoce como resto: no se toca.";
inline constexpr std::string_view kNoLongerLeftover =
    "Ya no parece un resto: coincide con algo instalado o en uso.";
// The settings key of the broken shortcuts waiting for removal (a JSON array of paths).
inline constexpr std::string_view kPendingShortcutsKey = "accesos_pendientes";

// Whether two paths are one text once every trailing backslash is dropped, with only A-Z folded
// to a-z (other letters must match exactly). A path inside the other is not the same path.
bool same_path(std::string_view a, std::string_view b);

// The rows that no action has handled yet, safe ones first, then the largest; needs_admin when
// the path's parent is the same path as one of `machine_roots` (Program Files, Program Files
// (x86), ProgramData). The first statement or row error is returned.
db::SqlResult<std::vector<Leftover>> list_leftovers(db::Database& db,
                                                    std::span<const std::string> machine_roots);

// Replaces the pending rows with a scan's candidates, in one transaction: a candidate comes in
// approved when the quitar_restos switch is on and it is safe, when it was approved and still
// pending before the scan (so that an approval waiting for the administrator run survives the
// daily review), or when its row of an earlier removal was approved. A row of an earlier removal
// found again becomes pending. Any error rolls everything back.
db::SqlResult<void> store_leftovers(db::Database& db,
                                    const std::vector<LeftoverCandidate>& candidates,
                                    std::chrono::system_clock::time_point now);

// Approves the pending rows of these paths (ASCII case ignored) and clears their error; the
// number of rows changed. No transaction: the first error ends it, earlier approvals stay.
db::SqlResult<std::int64_t> approve_leftovers(db::Database& db,
                                              const std::vector<std::string>& paths);

// The bytes of the pending rows whose owner is known; 0 on any error.
std::uint64_t safe_leftovers_bytes(db::Database& db);

// Whether a shortcut lies in the all-users Start menu or desktop (\programdata\ or
// \users\public\), which only a run with administrator rights may change.
bool is_shared_shortcut_location(std::string_view path);

// Sends each approved pending folder to the trash in run `run_id`, after a last check against
// `set`: one gone loses its row (only "not found" counts as gone; another error is kept on the
// row and as the first error); one now installed or in use is un-approved; one below a
// machine-wide root waits unless `elevated`. Elevated, only folders the set's own fresh scan
// finds again are touched: one missing from it is un-approved with kNotRecognised, unless its
// parent is none of the set's search roots (a set built without the user's folders), which
// leaves it as it is. Per-folder failures are counted, never returned; database errors end it.
struct LeftoverRemoval {
  std::int64_t removed = 0;
  std::uint64_t removed_bytes = 0;
  std::int64_t waiting_admin = 0;
  std::optional<std::string> first_error;
};
Result<LeftoverRemoval> remove_approved_leftovers(db::Database& db, trash::TrashContext& context,
                                                  const InstalledSet& set, std::int64_t run_id,
                                                  bool elevated);

// The removal of approved leftovers in its own run "Restos de programas desinstalados" (origin
// mantenimiento), added into `result`: a run that cannot be opened puts its text in first_error
// and removes nothing. The run is closed before a database error of the removal is returned.
// When something was removed, a program event 'resto' "{n} resto(s) a la papelera de Quib" with
// the freed size.
Result<void> run_leftover_removal(db::Database& db, trash::TrashContext& context,
                                  const InstalledSet& set, bool elevated, CleanupResult& result);

// Approves the chosen folders and removes every approved leftover that a run without
// administrator rights may remove (machine-wide ones wait).
Result<CleanupResult> remove_chosen_leftovers(db::Database& db, trash::TrashContext& context,
                                              std::string_view library_root,
                                              const std::vector<std::string>& paths);

// The clean-up after an uninstall: the chosen folders approved and removed as above, then the
// pending broken shortcuts of accesos_pendientes. Without `elevated` only the chosen shortcuts
// are kept and the others forgotten, and those in all-users places wait; `elevated` takes all
// of them, but removes only those that the shortcut listing reports with a target that cannot
// be examined (the list is user-writable), and looks for folders only in the roots of
// elevated_program_roots. A shortcut gone leaves the list; one that could not be removed stays.
// The still-pending list is written back.
Result<CleanupResult> remove_leftovers_and_broken_shortcuts(
    db::Database& db, trash::TrashContext& context, std::string_view library_root,
    const std::vector<std::string>& paths, bool elevated,
    std::chrono::system_clock::time_point now);

// The pending shortcut paths of accesos_pendientes; an empty list when missing or malformed.
std::vector<std::string> pending_shortcuts(db::Database& db);

}  // namespace quib::programs
