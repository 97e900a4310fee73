// Program moves. The elevated child is handed only paths that passed the same checks it runs
// again itself; the caller holds the maintenance lock for the whole move.
#include "core/programs/program_move.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/cli_args.h"
#include "base/command_line.h"
#include "base/sddl.h"
#include "base/text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/named_locks.h"
#include "core/paths/protected_files.h"
#include "core/programs/installer_files.h"
#include "core/programs/junction.h"
#include "core/programs/move_classification.h"
#include "core/programs/program_entries.h"
#include "core/programs/system_folder_names.h"
#include "core/programs/uninstall_registry.h"
#include "core/programs/winget.h"
#include "core/settings/library_folders.h"
#include "core/settings/settings_store.h"
#include "core/tool_runners.h"
#include "core/trash/act_records.h"
#include "core/trash/allow_lists.h"
#include "core/trash/elevated_acts.h"
#include "core/trash/file_ops.h"
#include "core/trash/journal.h"
#include "core/trash/trash_context.h"
#include "db/db_path.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

template <class... Args>
std::string say(std::string_view text, const Args&... args) {
  return fmt::format(fmt::runtime(text), args...);
}

MoveReply waiting_reply() { return MoveReply{false, "", true}; }


// A folder path as the registry may spell it: surrounding quotes and final backslashes dropped.
std::string_view bare_folder(std::string_view path) {
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
  }
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

// Whether an Uninstall entry of the machine (HKLM and its 32-bit twin, read here, never the
// user's own key) names the folder as its install location or as its uninstaller's folder.
bool registered_program_folder(std::string_view folder) {
  for (const UninstallEntry& entry : scan_uninstall_registry(CurrentUserKey::Excluded)) {
    if (entry.install_location && winpath::same_path(bare_folder(*entry.install_location), folder)) {
      return true;
    }
    if (!entry.uninstall_string) continue;
    auto exe = parse_command_path(*entry.uninstall_string);
    if (!exe) continue;
    if (auto parent = winpath::parent(*exe); parent && winpath::same_path(*parent, folder)) {
      return true;
    }
  }
  return false;
}

// Whether a folder on the way below its program install root is one of Windows' own (Common
// Files, Windows Defender, …); a folder in no root counts as one.
bool below_a_system_folder(std::string_view folder) {
  auto components = winpath::lowercase_components(folder);
  for (const std::string& root : program_install_roots()) {
    auto root_components = winpath::lowercase_components(root);
    if (components.size() <= root_components.size() ||
        !winpath::components_start_with(components, root_components)) {
      continue;
    }
    for (std::size_t i = root_components.size(); i < components.size(); ++i) {
      if (is_system_folder_name(components[i])) return true;
    }
    return false;
  }
  return true;
}

// The checks that the elevated move makes itself, on what the user cannot change: the folder is
// a program's folder that the machine's Uninstall entries name, and none of Windows' own.
Result<void, std::string> check_registered_program(std::string_view folder) {
  if (below_a_system_folder(folder) || !registered_program_folder(folder)) {
    return fail(say(kOnlyProgramFiles, folder));
  }
  return {};
}

// A folder that exists, can be listed and holds at least one entry.
bool has_entries(std::string_view folder) {
  auto entries = os().files().list(folder);
  return entries && !entries->empty();
}

bool exists(std::string_view path) {
  return os().files().stat(path, platform::Follow::NoLinks).has_value();
}

// What the move needs of the database: the drives, the library root, the visible programs.
struct MoveSetting {
  std::vector<core::DriveInfo> drives;
  std::string library_root;
  std::string system_drive;
  std::vector<ProgramEntry> programs;
};

Result<MoveSetting, std::string> read_move_setting(db::Database& db) {
  MoveSetting out;
  out.drives = core::all_drives();
  auto root = settings::library_root(db, out.drives);
  if (!root) return fail(root.error().text());
  out.library_root = *root;
  out.system_drive = core::system_drive();
  auto programs = load_programs(db, ProgramRowContext{out.library_root, out.system_drive});
  if (!programs) return fail(programs.error().text());
  out.programs = std::move(*programs);
  return out;
}

// The present drive of the library root, unless it is the system drive.
const core::DriveInfo* target_drive(const MoveSetting& setting) {
  auto letter = winpath::drive_letter(setting.library_root);
  if (!letter) return nullptr;
  for (const core::DriveInfo& drive : setting.drives) {
    if (drive.letter.empty() || text::ascii_lower(drive.letter[0]) != text::ascii_lower(*letter)) continue;
    if (text::equal_ignoring_ascii_case(drive.letter, setting.system_drive)) return nullptr;
    return &drive;
  }
  return nullptr;
}

Result<MoveReply, std::string> move_store_app(const ProgramEntry& program,
                                              const core::DriveInfo& drive) {
  auto opened = open_uninstall_command(std::nullopt);
  if (!opened) return fail(say(kSettingsPageFailed, opened.error()));
  return MoveReply{true, say(kStoreInstructions, program.name, drive.letter), false};
}

Result<MoveReply, std::string> move_linked(const ProgramEntry& program, std::string_view folder,
                                           std::string_view target, std::string_view db_path) {
  FolderUsers users = count_folder_users(folder);
  if (users.services) return fail(say(kHasService, program.name));
  if (users.processes) return waiting_reply();
  TRY(movable_program_folder(folder, target));
  auto exe = os().processes().own_executable();
  if (!exe) return fail(exe.error().text());
  auto parameters = ParameterBuilder()
                        .bare(kMoveFlag)
                        .quoted(folder)
                        .quoted(target)
                        .bare("--db")
                        .quoted(db_path)
                        .build();
  if (!parameters) return fail(std::string(kMoveAdminRefused));
  auto code = core::run_elevated(*exe, *parameters);
  if (!code) return fail(core::elevated_failure_text(code.error(), kMoveAdminRefused));
  if (*code == 0) return MoveReply{true, say(kMovedTo, program.name, target), false};
  if (*code == 3) return waiting_reply();
  return MoveReply{false, say(kMoveFailed, program.name), false};
}

// The id of the newest journal run; 0 without one or when it cannot be read.
std::int64_t newest_run_id(db::Database& db) {
  auto stmt = db.prepare("SELECT coalesce(max(id), 0) FROM ejecuciones");
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return stmt->column_int64(0).value_or(0);
}

// Whether a run of this description was written after `since` (the elevated move writes its own
// once it has begun).
bool run_written_since(db::Database& db, std::int64_t since, std::string_view description) {
  auto stmt = db.prepare("SELECT 1 FROM ejecuciones WHERE id > ?1 AND descripcion = ?2");
  if (!stmt || !stmt->bind(1, since) || !stmt->bind(2, description)) return false;
  auto row = stmt->step();
  return row && *row;
}

// A move that did not happen is in the history with its reason: a run of its own holding the
// move as a failed action (the history lists only runs with actions), unless the elevated move
// already wrote one. A history that cannot be written leaves the reply as it is.
void record_failed_move(db::Database& db, std::int64_t since, const MoveSetting& setting,
                        const ProgramEntry& program, const Result<MoveReply, std::string>& reply) {
  if (reply && (reply->ok || reply->waiting)) return;
  const std::string description = say(kRunMoveToOtherDisk, program.name);
  if (run_written_since(db, since, description)) return;
  auto context = trash::open_trash(db);
  if (!context) return;
  auto run = trash::start_run(*context, trash::RunOrigin::Manual, std::nullopt, description);
  if (!run) return;
  const std::string reason = reply ? reply->message : reply.error();
  const std::string target = winpath::join(setting.library_root, kApplicationsFolderName);
  // Both in one transaction: a move that never began is never left pending for the recovery.
  if (auto transaction = db::Transaction::begin(db)) {
    auto action = trash::insert_pending_action(
        *context, *run, trash::ActionKind::Mover, program.location.value_or(program.name), target,
        true, std::max<std::int64_t>(program.bytes, 0), kMotiveLinkedMove, std::nullopt);
    if (action && trash::set_action_state(db, *action, trash::ActionState::Fallida, reason)) {
      (void)transaction->commit();
    }
  }
  (void)trash::finish_run(*context, *run);
}

Result<MoveReply, std::string> move_found_program(const MoveSetting& setting,
                                                  const ProgramEntry& entry,
                                                  std::string_view db_path, bool allow_reinstall) {
  const ProgramEntry* program = &entry;
  std::string target = winpath::join(setting.library_root, kApplicationsFolderName);
  const core::DriveInfo* drive = target_drive(setting);
  if (drive == nullptr) return fail(std::string(kNeedOtherDrive));
  if (program->bytes > 0 && drive->free_bytes < static_cast<std::uint64_t>(program->bytes)) {
    return fail(say(kNoSpaceFor, drive->letter, program->name));
  }
  std::vector<WingetListRow> rows;
  if (allow_reinstall) rows = winget_list();
  auto method = move_method_for_program(*program, rows);
  if (!method) return fail(say(kCannotMoveSafely, program->name));
  switch (method->kind) {
    case MoveKind::Store:
      return move_store_app(*program, *drive);
    case MoveKind::Winget:
      if (program->location && count_folder_users(*program->location).processes) {
        return waiting_reply();
      }
      return reinstall_with_winget_location(method->value, program->name, program->version,
                                            program->location, target);
    case MoveKind::Link:
      if (!validate_cli_folder(method->value) || !validate_cli_folder(target) ||
          !is_db_path_arg(db_path)) {
        return fail(std::string(kBadMoveArguments));
      }
      return move_linked(*program, method->value, target, db_path);
  }
  return fail(say(kCannotMoveSafely, program->name));
}

// Makes the entry `name` of the held parent the folder that receives programs, admin-only from
// the start (kApplicationsDescriptor, set through its own handle), and holds it.
OsResult<std::unique_ptr<platform::FolderHandle>> make_applications_folder(
    platform::FolderHandle& parent, std::string_view name) {
  TRY(parent.create_folder(name));
  auto held = TRY(parent.open_folder(name));
  TRY(held->set_security_descriptor(kApplicationsDescriptor));
  return held;
}

// Whether a user's Aplicaciones holds nothing but, maybe, the folder of the programs' moved data.
bool only_program_data(const std::vector<platform::DirEntry>& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const platform::DirEntry& entry) {
    return text::equal_ignoring_case(entry.name, settings::kProgramDataFolderName) &&
           trash::is_real_folder(entry.stat);
  });
}

// Moves the real folder Datos of the set-aside folder `aside` (an entry of the held parent,
// whose path is `root`) into the held Aplicaciones, and removes the set-aside folder once it is
// empty. Nothing to move is no error.
OsResult<void> bring_program_data_back(platform::FolderHandle& parent, std::string_view root,
                                       std::string_view aside,
                                       platform::FolderHandle& applications) {
  auto old = parent.open_folder(aside);
  if (!old) {
    if (old.error().code == win::kFileNotFound) return {};
    return fail(old.error());
  }
  auto data = (*old)->stat(settings::kProgramDataFolderName);
  if (data && trash::is_real_folder(*data)) {
    // A rename keeps a folder's protection, its inherited entries included; they are written on
    // it as its own, so that the user keeps below the fresh folder what they had on their data.
    const std::string kept = sddl::with_own_entries(
        TRY((*old)->entry_security_descriptor(settings::kProgramDataFolderName)));
    TRY((*old)->rename(settings::kProgramDataFolderName, applications,
                       settings::kProgramDataFolderName));
    if (auto set = applications.set_entry_security_descriptor(settings::kProgramDataFolderName,
                                                              kept);
        !set) {
      (void)applications.rename(settings::kProgramDataFolderName, **old,
                                settings::kProgramDataFolderName);
      return fail(set.error());
    }
  }
  old->reset();
  // RemoveDirectoryW removes only an empty folder, or a link itself, never what is inside or
  // behind one; and the parent, held since its check, lets nobody else rename what it holds, so
  // the path names its entry. Whatever a user put into the old folder meanwhile stays theirs.
  (void)os().files().remove_directory(winpath::join(root, aside));
  return {};
}

// The user's folder goes aside whole and a fresh one is made in its place through the held
// parent (whose path is `root`): a handle the user opened on the old one before, even one that
// may add entries, then reaches the old one, never the folder that receives programs. The user's
// Datos comes into the fresh folder. When that cannot be done, the user's folder gets its name
// back.
OsResult<std::unique_ptr<platform::FolderHandle>> take_over_applications_folder(
    platform::FolderHandle& parent, std::string_view root, std::string_view name) {
  const std::string aside =
      trash::unique_entry_name(fmt::format(kSetAsideFormat, name), [&](std::string_view candidate) {
        return parent.stat(candidate).has_value();
      });
  TRY(parent.rename(name, parent, aside));
  auto give_back = [&] {
    // The fresh folder, removed only while it is empty (RemoveDirectoryW), never with what it
    // may hold of anybody's.
    (void)os().files().remove_directory(winpath::join(root, name));
    (void)parent.rename(aside, parent, name);
  };
  auto made = make_applications_folder(parent, name);
  if (!made) {
    give_back();
    return made;
  }
  if (auto data = bring_program_data_back(parent, root, aside, **made); !data) {
    made->reset();
    give_back();
    return fail(data.error());
  }
  return made;
}

// The folder of the programs' moved data inside the held Aplicaciones, made when it is missing
// with kProgramDataDescriptor: the user's own passes move program data there. A Datos that an
// interrupted takeover left in the set-aside folder is brought back first.
OsResult<void> keep_program_data_folder(platform::FolderHandle& parent, std::string_view root,
                                        std::string_view name,
                                        platform::FolderHandle& applications) {
  const std::string aside = fmt::format(kSetAsideFormat, name);
  auto data = applications.stat(settings::kProgramDataFolderName);
  if (data) {
    // A set-aside folder that a takeover emptied but could not remove goes now, while empty.
    (void)os().files().remove_directory(winpath::join(root, aside));
    return {};
  }
  if (data.error().code != win::kFileNotFound) return fail(data.error());
  TRY(bring_program_data_back(parent, root, aside, applications));
  if (applications.stat(settings::kProgramDataFolderName)) return {};
  TRY(applications.create_folder(settings::kProgramDataFolderName));
  auto made = TRY(applications.open_folder(settings::kProgramDataFolderName));
  return made->set_security_descriptor(kProgramDataDescriptor);
}

}  // namespace

Result<std::unique_ptr<platform::FolderHandle>, std::string> hold_applications_folder(
    std::string_view destination) {
  auto root = winpath::parent(destination);
  auto name = winpath::file_name(destination);
  if (!root || !name) return fail(say(kInvalidDestination, destination));
  // Whoever may rename or remove what the parent holds could put a folder of their own, or a
  // link, in the place of Aplicaciones behind the junctions.
  if (!maintenance::is_safe_parent_folder(*root)) {
    return fail(say(kApplicationsParentUnsafe, destination, *root));
  }
  auto os_failure = [&](const OsError& error) {
    return fail(say(kApplicationsNotPrepared, destination, CoreError(error).text()));
  };
  auto held_root = os().files().open_folder_no_follow(*root, platform::MissingFolders::Fail);
  if (!held_root) return os_failure(held_root.error());
  platform::FolderHandle& parent = **held_root;
  std::unique_ptr<platform::FolderHandle> held;
  auto own = parent.stat(*name);
  if (!own && own.error().code == win::kFileNotFound) {
    auto made = make_applications_folder(parent, *name);
    if (!made) return os_failure(made.error());
    held = std::move(*made);
  } else {
    if (!own) return os_failure(own.error());
    // Any reparse point, not only a link: what is behind it is not this folder's to judge.
    if (own->is_reparse_point() || !own->is_directory()) {
      return fail(say(kApplicationsNotAFolder, destination));
    }
    auto opened = parent.open_folder(*name);
    if (!opened) return os_failure(opened.error());
    held = std::move(*opened);
    auto descriptor = held->security_descriptor();
    if (!descriptor) return os_failure(descriptor.error());
    if (!maintenance::is_protected_folder_descriptor(*descriptor)) {
      // An Aplicaciones that a user made (the library's structure, an older Quib, the user's own
      // pass moving program data into its Datos) is taken over while it holds nothing else:
      // nothing of the user's is then left inside a folder the user can no longer change.
      auto entries = held->list();
      if (!entries) return os_failure(entries.error());
      if (!only_program_data(*entries)) return fail(say(kApplicationsNotEmpty, destination));
      held.reset();
      auto taken = take_over_applications_folder(parent, *root, *name);
      if (!taken) return os_failure(taken.error());
      held = std::move(*taken);
    }
  }
  if (auto data = keep_program_data_folder(parent, *root, *name, *held); !data) {
    return os_failure(data.error());
  }
  auto descriptor = held->security_descriptor();
  auto owner = held->owner_sid();
  if (!descriptor || !maintenance::is_protected_folder_descriptor(*descriptor) || !owner ||
      !trash::is_system_account_sid(*owner)) {
    return fail(say(kApplicationsNotAFolder, destination));
  }
  auto final_path = os().files().final_path(destination);
  auto final_drive = final_path ? winpath::drive_letter(*final_path) : std::nullopt;
  auto named_drive = winpath::drive_letter(destination);
  auto system = winpath::drive_letter(core::system_drive());
  if (!final_drive || !named_drive ||
      text::ascii_lower(*final_drive) != text::ascii_lower(*named_drive) ||
      (system && text::ascii_lower(*final_drive) == text::ascii_lower(*system))) {
    return fail(say(kInvalidDestination, destination));
  }
  return held;
}

Result<MoveReply, std::string> move_program_task(std::string_view db_path, std::string_view key,
                                                 bool allow_reinstall) {
  auto lock = core::wait_maintenance_mutex();
  if (!lock) return fail(std::string(core::kBusyText));
  auto db = db::open_database(db_path);
  if (!db) return fail(db::format_db_error(db.error()));
  MoveSetting setting = TRY(read_move_setting(*db));
  const ProgramEntry* program = nullptr;
  for (const ProgramEntry& entry : setting.programs) {
    if (entry.key == key) program = &entry;
  }
  if (program == nullptr) return fail(std::string(kProgramNotListed));
  const std::int64_t since = newest_run_id(*db);
  auto reply = move_found_program(setting, *program, db_path, allow_reinstall);
  record_failed_move(*db, since, setting, *program, reply);
  return reply;
}

MoveReply reinstall_with_winget_location(std::string_view id, std::string_view name,
                                         const std::optional<std::string>& version,
                                         const std::optional<std::string>& location,
                                         std::string_view target) {
  std::string folder = winpath::join(target, installer_display_name(name));
  MoveReply skipped{false, say(kReinstallSkipped, name), false};
  if (exists(folder)) return skipped;
  if (!winget_reinstall_allowed(id, winget_show(id, version))) return skipped;
  auto removed = run_winget({"uninstall", "--id", std::string(id), "-e", "--silent"});
  if (!removed || removed->exit_code != 0) {
    return MoveReply{false, say(kUninstallForMoveFailed, name), false};
  }
  auto install_args = [&](std::optional<std::string_view> where) {
    std::vector<std::string> args{"install", "--id", std::string(id), "-e", "--source", "winget",
                                  "--silent", "--accept-package-agreements"};
    if (version) {
      args.emplace_back("--version");
      args.push_back(*version);
    }
    if (where) {
      args.emplace_back("--location");
      args.emplace_back(*where);
    }
    return args;
  };
  auto installed = run_winget(install_args(folder));
  if (!installed || installed->exit_code != 0) {
    std::optional<std::string_view> back;
    if (location) back = *location;
    auto recovered = run_winget(install_args(back));
    if (recovered && recovered->exit_code == 0) {
      return MoveReply{false, say(kRecoveredAfterFailedMove, name), false};
    }
    return MoveReply{false, say(kNotRecovered, name, id), false};
  }
  if (has_entries(folder)) return MoveReply{true, say(kReinstalledIn, name, folder), false};
  return MoveReply{false, say(kReinstallIgnoredFolder, name), false};
}

Result<void, std::string> move_program_cli(std::string_view db_path, std::string_view folder,
                                           std::string_view destination) {
  TRY(movable_program_folder(folder, destination));
  TRY(check_registered_program(folder));
  // A run with administrator rights creates no database where the user names one, and reads no
  // allow list the unelevated user could have written.
  // Opened through its folder held without links, as every run with administrator rights opens it.
  auto db = db::open_trusted_database(db_path, db::OpenMode::ExistingOnly);
  if (!db) return fail(db.error() ? db::format_db_error(*db.error()) : std::string(kTaskDbInvalid));
  auto context = trash::open_elevated_trash(*db);
  if (!context) return fail(context.error().text());
  return move_program_folder_linked(*context, folder, destination);
}

Result<void, std::string> move_program_folder_linked(trash::TrashContext& context,
                                                     std::string_view folder,
                                                     std::string_view destination) {
  if (auto allowed = trash::allow_program_folder(context, folder); !allowed) {
    return fail(allowed.error().text());
  }
  std::string name = winpath::file_name(folder).value_or("");
  // The folder is held from here on through its parent, opened without following links: what is
  // read, copied and removed is what was checked, whatever its path comes to name meanwhile.
  auto source = trash::pin_item(folder);
  if (!source) return fail(CoreError(source.error()).text());
  // The descriptor is read before anything moves: without it the moved binaries would be left
  // writable by the user, although services or elevated tasks may run them.
  auto descriptor = source->folder->entry_security_descriptor(source->name);
  if (!descriptor) return fail(CoreError(descriptor.error()).text());
  auto run = trash::start_run(context, trash::RunOrigin::Manual, std::nullopt,
                              say(kRunMoveToOtherDisk, name));
  if (!run) return fail(run.error().text());
  // Held until the move is over: the folder checked is the folder that receives the program. A
  // refusal is the run's failure, so that the history says why nothing moved.
  auto applications = hold_applications_folder(destination);
  if (!applications) {
    (void)trash::finish_run(context, *run, trash::UnrecordedFailures{1, applications.error()});
    return fail(applications.error());
  }
  trash::HeldMoveSteps steps;
  // The moved tree gets the folder's own descriptor again (a copy across drives inherits the
  // Aplicaciones one), deepest entries first and its top last, and the junction is made while the
  // old folder waits set aside whole: when either cannot be done, the folder takes its name back
  // by a rename, with nothing copied back, and the action fails with that error.
  steps.after_move = [&](const trash::HeldMovePlaces& places) -> Result<void> {
    if (auto kept = trash::set_security_descriptor_tree_held(places.destination_folder,
                                                             places.destination_name, *descriptor);
        !kept) {
      return fail(CoreError(kept.error()));
    }
    return trash::create_junction_in_place(places.source_folder, places.source_name,
                                           places.destination);
  };
  // The folder checked admits the program's place in it, where the system account's context
  // admits no managed folder of the user's rows. Each action of the move is recorded in the
  // machine folder before its disk step: what the system cleanup settles the move from, should
  // it be cut off.
  context.guard.allowed_items.push_back(winpath::join(destination, name));
  trash::RecordedActs recorded(context);
  Result<void, std::string> outcome{};
  trash::UnrecordedFailures left;
  if (auto moved = trash::move_item_held(context, *run, *source, folder, **applications,
                                         destination, kMotiveLinkedMove, steps);
      !moved) {
    outcome = fail(moved.error().text());
  } else if (moved->left_aside) {
    // The program moved; what stayed of its old copy is the run's failure, so that the history
    // tells where it is.
    left = trash::UnrecordedFailures{1, *moved->left_aside};
  }
  (void)trash::finish_run(context, *run, left);
  return outcome;
}

int move_program_mode(const std::vector<std::string>& args, std::string_view db_path) {
  std::size_t at = 0;
  while (at < args.size() && args[at] != kMoveFlag) ++at;
  if (at + 2 >= args.size()) return 1;
  const std::string& folder = args[at + 1];
  const std::string& destination = args[at + 2];
  if (!validate_cli_folder(folder) || !validate_cli_folder(destination) || !is_db_path_arg(db_path)) {
    return 1;
  }
  if (!movable_program_folder(folder, destination)) return 2;
  FolderUsers users = count_folder_users(folder);
  if (users.services) return 2;
  if (users.processes) return 3;
  return move_program_cli(db_path, folder, destination) ? 0 : 2;
}

}  // namespace quib::programs
