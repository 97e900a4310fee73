// Program data to another disk: while the system drive is short of space, the biggest program
// data folders of the profile move to the library root's drive and a junction at each old place
// keeps their programs working; and the repairs of such moves that were cut short.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/maintenance/pass_report.h"
#include "core/trash/journal.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::maintenance {

inline constexpr std::string_view kProgramDataRun =
    "Liberar espacio: datos de programas a otro disco";
// The trash context and the recovery of interrupted actions read this reason back.
inline constexpr std::string_view kProgramDataReason = trash::kMotiveProgramDataMove;
// A folder of program data that could not move: the folder, the destination folder, the reason.
inline constexpr std::string_view kProgramDataMoveFailed =
    "No se pudieron mover los datos de {} a {}: {}";
inline constexpr std::string_view kHalfCopiesRun =
    "Liberar espacio: copias a medias de datos de programas";
inline constexpr std::string_view kHalfCopyReason =
    "Copia a medias de un traslado que se cortó: los datos siguen en su sitio";
inline constexpr std::uint64_t kProgramDataMinBytes = 1'073'741'824;
inline constexpr std::uint64_t kProgramDataFileLimit = 20'000;
// What a move of program data leaves free on the destination's drive at least.
inline constexpr std::uint64_t kProgramDataFreeMargin = 1'073'741'824;

// One folder whose direct children may move: "Local" (AppData\Local), "Roaming"
// (AppData\Roaming) or "Perfil" (the profile itself, dot folders only).
struct ProgramDataRoot {
  std::string_view label;
  std::string folder;
  bool dot_folders_only = false;
};

// The three roots, in that order. Touches nothing on disk.
std::array<ProgramDataRoot, 3> profile_data_roots(std::string_view profile);

// The direct child folders of the roots (no links, none of the names that never move) of at
// least `min_bytes` and at most `file_limit` files, as (path, bytes), those that free the most
// bytes per second of copying first.
std::vector<std::pair<std::string, std::uint64_t>> find_program_data_candidates(
    std::string_view profile, std::uint64_t min_bytes, std::uint64_t file_limit);

struct FolderMove {
  enum class Outcome { moved, left_alone, failed };
  Outcome outcome = Outcome::left_alone;
  std::string failure;  // the text for failures, when failed
};

// Marks `folder`, moves it into `destination` as a 'mover' action of the run and puts a junction
// to the moved data at its old path; the marked folder is removed only once the junction stands,
// read-only files included. A folder in use (the marking rename refused) is left alone with
// nothing journalled. When the junction cannot be made the copy goes again, the action fails with
// the junction's error and the folder gets its name back, as after any failed move, when the old
// name is free.
FolderMove move_one_program_data_folder(trash::TrashContext& context, std::int64_t run_id,
                                        std::string_view profile, std::string_view folder,
                                        std::string_view destination);

// The step: the repairs first, then, while spread_target_drive names a drive, the candidates in
// order into destination\<label> in one run kProgramDataRun: cleaned + 1 and freed_bytes + its
// bytes per folder moved, every failure text appended. A candidate larger than the destination
// drive's free space less kProgramDataFreeMargin is left alone, with no text.
void move_program_data_to_other_disk(trash::TrashContext& context, db::Database& db,
                                     std::string_view profile, std::string_view destination,
                                     PassReport& report);

// Gives each marked folder ("<name>.quib-moviendo") of the roots its name back when nothing is
// under the old name (an empty folder there is removed first). A marked folder beside a junction
// whose target holds all of it is what a finished move could not remove: it goes. Not
// journalled; refusals and failed renames are appended.
void repair_half_finished_moves(trash::TrashContext& context, std::string_view profile,
                                PassReport& report);

// The folders of destination\<label> whose name, without a " (n)" the free-name rule added, names
// a real folder (no link) directly under that root that holds at least what the copy holds: the
// data is still at home.
std::vector<std::string> find_half_copies(std::string_view profile, std::string_view destination);

// Sends the half copies to the trash in one run kHalfCopiesRun (cleaned + 1, freed_bytes + its
// bytes each; failures appended). A copy that the newest finished move of program data put in
// place stays: its home became a real folder later, and the copy holds the moved data.
void remove_half_copies(trash::TrashContext& context, std::string_view profile,
                        std::string_view destination, PassReport& report);

}  // namespace quib::maintenance
