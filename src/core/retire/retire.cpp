// The retirement acts only on what the survey found a moment before. Up to the opening of the
// journal run a failure stops everything; from there each step that fails is reported and the
// others still run, so that one stuck shortcut does not leave the old system half in place.
// The moves go through the journal, so the history shows them as one run that can be undone.
#include "core/retire/retire.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/maintenance/tasks.h"
#include "core/retire/previous_system.h"
#include "core/settings/settings_store.h"
#include "core/trash/allow_lists.h"
#include "core/trash/file_ops.h"
#include "core/trash/journal.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace quib::retire {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kNoteTitle = "Sistema antiguo de gestión del almacenamiento (recuerdo)";
constexpr std::string_view kNoteSaved =
    "Guardado por Quib cuando pasó a hacer todo su trabajo. Está completamente desactivado:";
constexpr std::string_view kNoteTasks =
    "- Sus tareas de Windows están borradas; su definición está en «Tareas de Windows».";
constexpr std::string_view kNoteShortcuts =
    "- Sus accesos directos están en «Accesos directos» y ya no funcionan.";
constexpr std::string_view kNoteShortcutsStayed =
    "- Estos accesos directos no se pudieron mover y siguen donde estaban:";
constexpr std::string_view kNotePath = "- Sus rutas ya no están en el PATH. Eran:";
constexpr std::string_view kNotePathEntry = "    {}";
constexpr std::string_view kNoteNothingRuns = "Nada de esto se ejecuta solo. Para volver a usarlo:";
constexpr std::string_view kNoteMoveBack =
    "1. Mueve la carpeta «{}» a la raíz de tu disco de datos.";
constexpr std::string_view kNoteInstall = "2. Ejecuta «INSTALAR O REPARAR.cmd».";
// Quib offers no screen that gives the work back, so the note names what Windows itself offers
// for stopping Quib's own tasks. "{}" first: the number of the step.
constexpr std::string_view kNoteGiveBack =
    "{}. Para que Quib no trabaje a la vez, desactiva sus tareas «{}», «{}» y «{}» en el "
    "Programador de tareas de Windows.";
// The note once the retirement was undone.
constexpr std::string_view kNoteUndone =
    "Quib deshizo este recuerdo: la carpeta y los accesos directos del sistema anterior han "
    "vuelto a su sitio.";
constexpr std::string_view kNoteTasksStillDeleted =
    "- Sus tareas de Windows siguen borradas; su definición está en «Tareas de Windows».";
constexpr std::string_view kNotePathStillOut = "- Sus rutas siguen fuera del PATH. Eran:";
constexpr std::string_view kNoteRunInstaller =
    "1. Ejecuta «INSTALAR O REPARAR.cmd» en la carpeta «{}».";
constexpr std::string_view kSavedTaskExtension = "xml";

std::string with(std::string_view pattern, std::string_view a, std::string_view b) {
  return fmt::format(fmt::runtime(pattern), a, b);
}

// Creates `folder` with its missing parents, outermost first, adding each folder it created to
// `created` in that order. The first failure is returned; what was created before it stays.
OsResult<void> create_folders(const std::string& folder, std::vector<std::string>& created) {
  std::vector<std::string> missing;
  std::optional<std::string> current = folder;
  while (current && !os().files().stat(*current, platform::Follow::NoLinks)) {
    missing.push_back(*current);
    auto up = winpath::parent(*current);
    if (up == current) break;
    current = std::move(up);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = os().files().create_directory(*it);
    if (!made && made.error().code != win::kAlreadyExists) return fail(made.error());
    if (made) created.push_back(*it);
  }
  return {};
}

// Takes back the folders that were created for a retirement that could not go on, innermost
// first, so that the archive path is free for the next call. Only an empty real folder goes: a
// folder holding a saved definition fails to be removed and stays with what it holds, and
// whatever took a folder's place (a link) is not the folder that was created and is left alone.
void remove_created_folders(const std::vector<std::string>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    if (!trash::is_real_folder(os().files().stat(*it, platform::Follow::NoLinks))) continue;
    (void)os().files().remove_directory(*it);
  }
}

// The failures of the run's moves that wrote no action row, so that the run still counts them.
struct Problems {
  RetireResult& result;
  trash::UnrecordedFailures unrecorded;

  void item(std::string_view path, const CoreError& error) {
    const std::string text = error.text();
    result.problems.push_back(with(kItemProblem, path, text));
    if (trash::failed_before_action(error)) {
      if (!unrecorded.first_error) unrecorded.first_error = text;
      ++unrecorded.count;
    }
  }
};

// Moves the shortcuts into the archive; the ones that could not be moved and are still there,
// for the note to say where they are.
std::vector<std::string> move_shortcuts(trash::TrashContext& context, std::int64_t run,
                                        const std::vector<std::string>& shortcuts,
                                        const std::string& folder, Problems& problems) {
  std::vector<std::string> stayed;
  auto left = [&](const std::string& shortcut, const CoreError& error) {
    problems.item(shortcut, error);
    if (os().files().stat(shortcut, platform::Follow::NoLinks)) stayed.push_back(shortcut);
  };
  for (const std::string& shortcut : shortcuts) {
    if (auto allowed = trash::allow_shortcut(context, shortcut); !allowed) {
      left(shortcut, allowed.error());
      continue;
    }
    auto moved = trash::move_item(context, run, shortcut, folder, kShortcutMotive);
    if (!moved) {
      left(shortcut, moved.error());
      continue;
    }
    ++problems.result.shortcuts_removed;
  }
  return stayed;
}

// The Path is read again (it may have changed since the survey) and written back without the
// old entries, with the type it had: an expandable value keeps its %…% references unexpanded.
// An empty value stays rather than being deleted, as Windows itself keeps an emptied Path.
void clean_path(db::Database& db, RetireResult& result) {
  auto path = read_user_path();
  if (!path) {
    result.problems.emplace_back(kPathNotCleaned);
    return;
  }
  std::string kept;
  for (const std::string& piece : path_pieces(path->text)) {
    if (is_old_system_path(piece)) continue;
    if (!kept.empty()) kept += ';';
    kept += piece;
  }
  // Only a keepsake for the user: the rewrite does not depend on it.
  (void)settings::set_setting(db, kPreviousPathKey, path->text);
  if (!write_user_path(UserPath{path->type, std::move(kept)})) {
    result.problems.emplace_back(kPathNotCleaned);
    return;
  }
  result.path_cleaned = true;
  // The value is written either way; a notice that does not go out only means that programs
  // already running keep the old Path until the next logon.
  (void)os().env().broadcast_environment_change();
}

std::string give_back_line(int step) {
  return fmt::format(fmt::runtime(kNoteGiveBack), step, maintenance::kMaintenanceTask,
                     maintenance::kSystemCleanTask, maintenance::kDiskEventTask);
}

// The note's bytes: the byte-order mark, then each line ending in CR LF.
std::string note_text(const std::vector<std::string>& lines) {
  std::string out(kUtf8Bom);
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// The note once the retirement was undone: what came back, what stays away and where.
std::string undone_note(std::size_t saved_tasks, const std::vector<std::string>& path_entries) {
  std::vector<std::string> lines = {std::string(kNoteTitle), "", std::string(kNoteUndone)};
  if (saved_tasks > 0) lines.emplace_back(kNoteTasksStillDeleted);
  if (!path_entries.empty()) {
    lines.emplace_back(kNotePathStillOut);
    for (const std::string& entry : path_entries) {
      lines.push_back(fmt::format(fmt::runtime(kNotePathEntry), entry));
    }
  }
  lines.emplace_back("");
  lines.emplace_back(kNoteNothingRuns);
  lines.push_back(fmt::format(fmt::runtime(kNoteRunInstaller), kOldSystemFolderName));
  lines.push_back(give_back_line(2));
  return note_text(lines);
}

// The definitions the retirement saved: the plain "<name>.xml" files of the tasks folder.
std::size_t saved_task_count(const std::string& tasks_folder) {
  auto entries = os().files().list(tasks_folder);
  if (!entries) return 0;
  return static_cast<std::size_t>(
      std::count_if(entries->begin(), entries->end(), [](const platform::DirEntry& entry) {
        const auto extension = winpath::extension(entry.name);
        return !entry.stat.is_directory() && !entry.stat.is_reparse_point() && extension &&
               text::to_lower(*extension) == kSavedTaskExtension;
      }));
}

// "5 tareas de Windows ni 2 rutas del PATH", from the counts that are not 0.
std::string not_put_back_parts(std::size_t tasks, std::size_t entries) {
  std::vector<std::string> parts;
  if (tasks == 1) parts.emplace_back(kTaskNotPutBack);
  if (tasks > 1) parts.push_back(fmt::format(fmt::runtime(kTasksNotPutBack), tasks));
  if (entries == 1) parts.emplace_back(kPathEntryNotPutBack);
  if (entries > 1) parts.push_back(fmt::format(fmt::runtime(kPathEntriesNotPutBack), entries));
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : " ni ") + part;
  return out;
}

// Whether `archive` is the archive of a retirement that was undone. A failed read is no: the
// archive then stops the retirement as any other folder in its place would.
bool is_undone_archive(db::Database& db, const std::string& archive) {
  auto undone = settings::read_setting(db, kUndoneArchiveKey);
  return undone && *undone && winpath::same_path(**undone, archive);
}

db::SqlResult<bool> is_retirement_run(db::Database& db, std::int64_t run_id) {
  auto stmt = TRY(db.prepare("SELECT descripcion FROM ejecuciones WHERE id = ?1"));
  TRY(stmt.bind(1, run_id));
  if (!TRY(stmt.step())) return false;
  return TRY(stmt.column_text(0)) == kRetireRun;
}

}  // namespace

// The note says what was put away and, where a shortcut could not be moved, where it stayed.
std::string retire_note(const std::vector<std::string>& path_entries, std::uint64_t shortcuts_moved,
                        const std::vector<std::string>& shortcuts_stayed) {
  std::vector<std::string> lines = {std::string(kNoteTitle), "", std::string(kNoteSaved),
                                    std::string(kNoteTasks)};
  if (shortcuts_moved > 0 || shortcuts_stayed.empty()) lines.emplace_back(kNoteShortcuts);
  if (!shortcuts_stayed.empty()) {
    lines.emplace_back(kNoteShortcutsStayed);
    for (const std::string& shortcut : shortcuts_stayed) {
      lines.push_back(fmt::format(fmt::runtime(kNotePathEntry), shortcut));
    }
  }
  if (!path_entries.empty()) {
    lines.emplace_back(kNotePath);
    for (const std::string& entry : path_entries) {
      lines.push_back(fmt::format(fmt::runtime(kNotePathEntry), entry));
    }
  }
  lines.emplace_back("");
  lines.emplace_back(kNoteNothingRuns);
  lines.push_back(fmt::format(fmt::runtime(kNoteMoveBack), kOldSystemFolderName));
  lines.emplace_back(kNoteInstall);
  lines.push_back(give_back_line(3));
  return note_text(lines);
}

Result<RetireResult, std::string> retire_previous_system(trash::TrashContext& context,
                                                         std::string_view db_path,
                                                         std::string_view root) {
  db::Database& db = context.db();
  const RetirePreview preview = find_previous_system(db, root);
  RetireResult result;

  const std::string archive = old_system_archive_dir(root);
  if (os().files().stat(archive, platform::Follow::NoLinks) && !is_undone_archive(db, archive)) {
    return tl::make_unexpected(fmt::format(fmt::runtime(kArchiveExists), archive));
  }
  const std::string tasks_folder = winpath::join(archive, kTasksFolderName);
  std::vector<std::string> created;
  if (auto made = create_folders(tasks_folder, created); !made) {
    return tl::make_unexpected(with(kCannotCreate, archive, made.error().text()));
  }
  if (!preview.tasks.empty()) {
    if (!maintenance::retire_tasks_elevated(db_path, tasks_folder)) {
      remove_created_folders(created);
      return tl::make_unexpected(std::string(kTasksNotRemoved));
    }
    result.tasks_removed = preview.tasks.size();
  }
  auto run = trash::start_run(context, trash::RunOrigin::Manual, std::nullopt, kRetireRun);
  if (!run) return tl::make_unexpected(run.error().text());

  Problems problems{result, {}};
  const std::vector<std::string> stayed = move_shortcuts(
      context, *run, preview.shortcuts, winpath::join(archive, kShortcutsFolderName), problems);
  if (!preview.path_entries.empty()) clean_path(db, result);
  if (preview.folder) {
    if (auto moved = trash::move_item(context, *run, *preview.folder, archive, kFolderMotive);
        !moved) {
      problems.item(*preview.folder, moved.error());
    }
  }
  // The moves are done and journalled; a run left open only shows without its end.
  (void)trash::finish_run(context, *run, problems.unrecorded);

  const std::string note = winpath::join(archive, kNoteName);
  const std::string text = retire_note(preview.path_entries, result.shortcuts_removed, stayed);
  if (auto written = platform::write_file(os().files(), note, text);
      !written) {
    result.problems.push_back(fmt::format(fmt::runtime(kNoteProblem), written.error().text()));
  }
  result.archive = archive;
  // The survey reports retired from the key's presence alone; nothing else depends on it.
  (void)settings::set_setting(db, kRetiredKey, format_rfc3339_offset_fraction(os().clock().now()));
  // The archive holds a retirement in force again: a later call stops at it.
  (void)settings::delete_setting(db, kUndoneArchiveKey);
  return result;
}

Result<void> tell_undone_retirement(trash::TrashContext& context, std::int64_t run_id,
                                    std::string_view root, trash::BulkResult& undone) {
  db::Database& db = context.db();
  if (!TRY(is_retirement_run(db, run_id)) || undone.failed > 0) return {};
  const std::string archive = old_system_archive_dir(root);
  TRY(settings::delete_setting(db, kRetiredKey));
  TRY(settings::set_setting(db, kUndoneArchiveKey, archive));
  // The shortcuts went back: an empty folder of them would only puzzle.
  const std::string shortcuts = winpath::join(archive, kShortcutsFolderName);
  if (trash::is_real_folder(os().files().stat(shortcuts, platform::Follow::NoLinks))) {
    (void)os().files().remove_directory(shortcuts);
  }
  const std::size_t tasks = saved_task_count(winpath::join(archive, kTasksFolderName));
  std::vector<std::string> entries;
  if (auto previous = TRY(settings::read_setting(db, kPreviousPathKey))) {
    entries = old_system_path_entries(*previous);
  }
  trash::UnrecordedFailures not_undone;
  if (tasks + entries.size() > 0) {
    not_undone.count = static_cast<std::int64_t>(tasks + entries.size());
    not_undone.first_error = fmt::format(fmt::runtime(kNotPutBack),
                                         not_put_back_parts(tasks, entries.size()), archive);
  }
  if (auto written = platform::write_file(os().files(), winpath::join(archive, kNoteName),
                                          undone_note(tasks, entries));
      !written) {
    ++not_undone.count;
    if (!not_undone.first_error) {
      not_undone.first_error = fmt::format(fmt::runtime(kNoteProblem), written.error().text());
    }
  }
  if (not_undone.count == 0) return {};
  TRY(trash::finish_run(context, undone.run_id, not_undone));
  undone.failed += static_cast<std::uint32_t>(not_undone.count);
  undone.first_error = not_undone.first_error;
  return {};
}

}  // namespace quib::retire
