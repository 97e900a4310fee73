// The backup command bodies: decode, call the disk backup, answer.
#include "commands/backup_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "commands/shell_commands.h"
#include "core/disk_backup/backup_engine.h"
#include "core/disk_backup/backup_runs.h"
#include "core/disk_backup/backup_schedule.h"
#include "core/disk_backup/backup_verify.h"
#include "core/drives.h"
#include "core/named_locks.h"
#include "core/settings/settings_store.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

// The connection, the drives now and the data root of one command.
struct Opened {
  db::Database db;
  // Listed once per command, so that finding the data root, the backup disk and the candidates all
  // work from the same set of drives.
  std::vector<core::DriveInfo> drives;
  std::string root;
};

// Gathers what the commands that look at drives need. The drives are listed before the root is
// looked up, because library_root takes both the connection and the list; root stays empty until
// that lookup succeeds, and a failure returns its text instead of a half-filled Opened.
tl::expected<Opened, std::string> open_with_root(const AppPaths& paths) {
  auto db = db::open_database(paths.db_path);
  if (!db) return tl::make_unexpected(db.error().text());
  Opened opened{std::move(*db), core::all_drives(), {}};
  auto root = settings::library_root(opened.db, opened.drives);
  if (!root) return tl::make_unexpected(root.error().text());
  opened.root = std::move(*root);
  return opened;
}

// Turns the result of a write into an answer: null when it succeeded, the database's text when it
// did not. It suits writes with nothing to report back.
Answer stored(const db::SqlResult<void>& written) {
  if (!written) return reject(written.error().text());
  return reply_null();
}

// Whether a copy run holds its lock now: taking it fails. A lock that could be taken is given
// back at once.
bool copy_running() {
  auto lock = core::try_lock_named_mutex(core::kBackupMutex);
  if (!lock) return true;
  core::release_named_mutex(std::move(*lock));
  return false;
}

}  // namespace

// Collects the whole state of the backup section in one reply. The stored values come from the
// read_ calls, which report a failed query, so the first failure is answered as an error and no
// partly filled section is sent.
Answer backup_overview(const AppPaths& paths) {
  auto opened = TRY(open_with_root(paths));
  auto record = disk_backup::read_backup_disk(opened.db);
  if (!record) return reject(record.error().text());
  auto options = disk_backup::read_copy_options(opened.db);
  if (!options) return reject(options.error().text());
  auto state = disk_backup::read_stored_copy_state(opened.db);
  if (!state) return reject(state.error().text());
  auto confirmed = disk_backup::read_moves_confirmed(opened.db);
  if (!confirmed) return reject(confirmed.error().text());
  // Empty when the registered disk is not among the drives now; "connected" is then null while
  // "disk" still carries the stored record.
  auto connected = disk_backup::find_backup_drive(*record, opened.drives, opened.root);
  // The section offers what the notices offer: no failing disk, none too small for the copy.
  disk_backup::BackupDiskJudge judge(opened.db, opened.root);
  Json candidates = Json::array();
  for (const auto& drive : disk_backup::candidate_backup_drives(opened.drives, opened.root)) {
    // The registered disk is already shown under "disk", so it is not offered again. With no
    // serial on record nothing is skipped here.
    if (record->serial && drive.serial == *record->serial) continue;
    // unfit gives a reason or nothing, so a value means the drive is left out.
    if (judge.unfit(drive)) continue;
    candidates.push_back(drive_info_json(drive));
  }
  Json out = Json::object();
  out["disk"] = disk_backup::disk_record_json(*record);
  out["connected"] = connected ? drive_info_json(*connected) : Json(nullptr);
  out["candidates"] = std::move(candidates);
  out["options"] = disk_backup::copy_options_json(*options);
  // The result wraps an optional: *state asks whether a copy state is stored at all and **state is
  // the state itself. The error was ruled out above, so only the missing state is left to become
  // null.
  out["state"] = *state ? disk_backup::copy_state_json(**state) : Json(nullptr);
  out["running"] = copy_running();
  out["estimate"] = judge.estimate();
  // The number of files in the stored confirmation, or null when there is none.
  out["confirmed"] = *confirmed ? Json((*confirmed)->files) : Json(nullptr);
  return reply(out);
}

// Starts the copy as a separate detached process and returns without waiting for it. A null answer
// therefore means that the process was started, not that the copy succeeded; "running" and "state"
// in backup_overview tell how it goes.
Answer backup_now(const AppPaths& paths) {
  auto opened = TRY(open_with_root(paths));
  const auto record = disk_backup::load_backup_disk(opened.db);
  // Tested first, so that without the disk the user is asked to connect it even if a copy or a
  // check is also under way.
  if (!disk_backup::find_backup_drive(record, opened.drives, opened.root)) {
    return reject(std::string(kConnectToCopy));
  }
  if (copy_running()) return reject(std::string(kCopyRunning));
  // A check holds this lock while it reads the backup, so a copy is not started on top of it.
  if (core::probe_named_mutex(core::kVerifyMutex)) return reject(std::string(kVerifyingNow));
  if (auto started = disk_backup::spawn_self_detached(disk_backup::kCopyFlag); !started) {
    return reject(fmt::format(fmt::runtime(kCopyNotStarted), started.error()));
  }
  return reply_null();
}

// Registers the drive with this serial, provided it is a candidate at this moment. The drives are
// listed anew instead of relying on what the caller saw earlier.
Answer backup_use_disk(const AppPaths& paths, std::string_view serial) {
  auto opened = TRY(open_with_root(paths));
  for (const auto& drive : disk_backup::candidate_backup_drives(opened.drives, opened.root)) {
    if (drive.serial != serial) continue;
    // A disk that is not proposed is not registered either, whoever asks (a notice or section
    // drawn before the disk began to fail or filled up).
    disk_backup::BackupDiskJudge judge(opened.db, opened.root);
    // The reason picks the text: a failing disk has its own, and any other reason is answered as
    // too small, with the estimated size of the copy first and the drive's free space second.
    if (auto unfit = judge.unfit(drive)) {
      if (*unfit == disk_backup::DiskUnfit::Failing) return reject(std::string(kDiskFailing));
      return reject(fmt::format(fmt::runtime(kDiskTooSmall), format_size(judge.estimate()),
                                format_size(drive.free_bytes)));
    }
    return stored(disk_backup::use_backup_disk(opened.db, drive, os().clock().now()));
  }
  // Reached when no candidate has the serial, which covers a drive that is attached but not a
  // candidate as well as one that is gone.
  return reject(std::string(kDiskNotConnected));
}

// Needs only the serial, so neither the drives nor the data root are looked up and the disk may
// already be unplugged.
Answer backup_reject(const AppPaths& paths, std::string_view serial) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db.error().text());
  return stored(disk_backup::reject_backup_disk(*db, serial));
}

// Three writes in sequence, each made only if the one before succeeded; the first failure is the
// answer. The disk record is overwritten with a default one and the list of postponed disks with
// an empty one.
Answer backup_forget(const AppPaths& paths) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db.error().text());
  if (auto saved = disk_backup::save_backup_disk(*db, disk_backup::DiskRecord{}); !saved) {
    return stored(saved);
  }
  if (auto saved = disk_backup::save_postponed_disks(*db, {}); !saved) return stored(saved);
  return stored(disk_backup::save_reference_imported(*db));
}

// Runs the check within the command and answers when it has finished, unlike backup_now, which
// hands its work to another process.
Answer backup_verify(const AppPaths& paths) {
  auto opened = TRY(open_with_root(paths));
  const auto record = disk_backup::load_backup_disk(opened.db);
  auto disk = disk_backup::find_backup_drive(record, opened.drives, opened.root);
  if (!disk) return reject(std::string(kConnectToVerify));
  // Taken before the copy's lock is tested, as the copy run takes its own before it tests this
  // one: of a copy and a check that start together, at least one stops.
  auto verifying = core::try_lock_named_mutex(core::kVerifyMutex);
  if (!verifying) return reject(std::string(kVerifyRunning));
  if (copy_running()) return reject(std::string(kCopyRunning));
  const auto options = disk_backup::load_copy_options(opened.db);
  // Compares under the stored copy options, so what counts as a problem follows the current
  // settings.
  auto result = disk_backup::verify_backup(opened.root, disk->root, options,
                                           disk_backup::user_folders_only(opened.root));
  // What the section promises: the next copy mends what was found.
  if (auto stored = disk_backup::save_recopy_files(opened.db, result.bad_files); !stored) {
    // Inside this if, `stored` is the variable and hides the helper function of that name, which
    // is why the reject is written out.
    return reject(stored.error().text());
  }
  Json problems = Json::array();
  // Only the list sent to the section is cut at kVerifyProblemsShown. With three problems more
  // than that, the last three are missing from "problems" but counted in "totalProblems", and the
  // files to copy again were saved above from the uncut bad_files.
  for (std::size_t i = 0; i < result.problems.size() && i < kVerifyProblemsShown; ++i) {
    problems.push_back(result.problems[i]);
  }
  Json out = Json::object();
  out["checked"] = result.checked;
  out["problems"] = std::move(problems);
  out["totalProblems"] = result.problems.size();
  return reply(out);
}

// Stores the user's consent to the deletions the last copy held back. `files` is the number the
// user was shown, and it has to match the number stored now.
Answer backup_confirm_deletions(const AppPaths& paths, std::uint64_t files) {
  auto opened = TRY(open_with_root(paths));
  auto state = disk_backup::read_stored_copy_state(opened.db);
  if (!state) return reject(state.error().text());
  // No stored copy state and a state that held nothing back are answered alike.
  if (!*state || (*state)->held_back == 0) return reject(std::string(kNothingToConfirm));
  // If the user agreed to 40 files and a later copy holds back 55, the consent does not cover the
  // other 15 and is refused as stale.
  if ((*state)->held_back != files) return reject(std::string(kConfirmationStale));
  disk_backup::MovesConfirmed confirmed;
  confirmed.files = files;
  // Ties the consent to the drive that holds the data now, so it is recorded with the drive as
  // well as with the count.
  confirmed.data_serial = disk_backup::data_drive_serial(opened.drives, opened.root);
  return stored(disk_backup::save_moves_confirmed(opened.db, confirmed));
}

Answer backup_save_options(const AppPaths& paths, const disk_backup::CopyOptions& options) {
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db.error().text());
  if (auto saved = disk_backup::save_copy_options(*db, options); !saved) {
    // This error is already the text to answer, so it is moved out directly instead of going
    // through `stored`.
    return reject(std::move(saved.error()));
  }
  return reply_null();
}

Answer body_backup_overview(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return backup_overview(*paths);
}

Answer body_backup_now(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return backup_now(*paths);
}

Answer body_backup_use_disk(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto serial = TRY(call.arg<std::string>("serial", read_string));
  return backup_use_disk(*paths, serial);
}

Answer body_backup_reject(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto serial = TRY(call.arg<std::string>("serial", read_string));
  return backup_reject(*paths, serial);
}

Answer body_backup_forget(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return backup_forget(*paths);
}

Answer body_backup_verify(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  return backup_verify(*paths);
}

Answer body_backup_confirm_deletions(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto files = TRY(call.arg<std::uint64_t>("files", read_u64));
  return backup_confirm_deletions(*paths, files);
}

// The options' own deserializer serves as the argument reader, so the command accepts whatever
// form that function reads.
tl::expected<disk_backup::CopyOptions, std::string> parse_copy_options_arg(const Call& call) {
  return call.arg<disk_backup::CopyOptions>("options", disk_backup::deserialize_copy_options);
}

Answer body_backup_save_options(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  // Decoded before backup_save_options opens the database, so malformed options leave the stored
  // ones as they were.
  auto options = TRY(parse_copy_options_arg(call));
  return backup_save_options(*paths, options);
}

}  // namespace quib::commands
