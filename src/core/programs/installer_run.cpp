// Installer runs. What an installer did is learned by comparing the installed entries and the
// program roots' folders before and after it, since installers report nothing else.
#include "core/programs/installer_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/named_locks.h"
#include "core/programs/footprints.h"
#include "core/programs/move_classification.h"
#include "core/programs/program_records.h"
#include "core/programs/program_runs.h"
#include "core/programs/store_apps.h"
#include "core/programs/winget.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "core/tool_runners.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

// Runs installers and winget installations and works out what they added. run_installer and
// install_with_winget both take a reading of the installed entries and a snapshot of the program
// roots' folders, run the tool, take both again, and store the differences as footprints and
// events. The two task functions open the database and prepare the paths and thresholds;
// install_run_task also takes the maintenance mutex and decides whether the file may run at all.
// The first reading must come before the tool starts, since everything reported later is a
// difference from it.
constexpr std::string_view kInstallFlag = "--instalar";
constexpr std::string_view kFootprintOrigin = "instalacion";
constexpr std::string_view kInstalledEvent = "instalado";

// The texts reach this function as run-time values, so fmt cannot check them while compiling. A
// text with more placeholders than arguments throws when it is formatted.
template <class... Args>
std::string say(std::string_view text, const Args&... args) {
  return fmt::format(fmt::runtime(text), args...);
}

// One reading of what is installed; a failed Store listing is remembered, since its apps are
// then missing from the reading without having gone.
struct Reading {
  std::vector<UninstallEntry> entries;
  bool store_listed = true;
};

// Collects the same entries as installed_entries, but keeps whether the Store listing worked,
// which new_entries needs.
Reading read_installed() {
  Reading reading{scan_uninstall_registry(CurrentUserKey::Included), true};
  StoreApps store = list_store_apps_in_thread();
  reading.store_listed = store.listing == StoreListing::Listed;
  reading.entries.insert(reading.entries.end(), store.entries.begin(), store.entries.end());
  return reading;
}

// Entries of `after` with a display name and a key `before` lacked. A Store entry counts only
// when both readings listed the Store apps.
std::vector<UninstallEntry> new_entries(const Reading& before, const Reading& after) {
  std::set<std::string> keys;
  for (const auto& entry : before.entries) keys.insert(entry.key);
  std::vector<UninstallEntry> out;
  for (const auto& entry : after.entries) {
    // Entries without a display name end here, so callers may dereference display_name on the
    // results unchecked. An update that keeps its registry key is not new either, which is why
    // run_installer judges updates separately.
    if (!entry.display_name || keys.contains(entry.key)) continue;
    // If the first listing failed and the second worked, every Store app would otherwise look
    // freshly installed.
    if (entry.is_store && !(before.store_listed && after.store_listed)) continue;
    out.push_back(entry);
  }
  return out;
}

// Folders are compared by path_key_text but returned as the later snapshot spells them.
std::vector<std::string> new_folders(const std::vector<std::string>& before,
                                     const std::vector<std::string>& after) {
  std::set<std::string> keys;
  for (const auto& folder : before) keys.insert(path_key_text(folder));
  std::vector<std::string> out;
  for (const auto& folder : after) {
    if (!keys.contains(path_key_text(folder))) out.push_back(folder);
  }
  return out;
}

void record_install_footprint(db::Database& db, const std::vector<UninstallEntry>& programs,
                              const std::vector<std::string>& folders,
                              std::chrono::system_clock::time_point now) {
  if (programs.empty()) return;
  // A single new program is given all the new folders without comparing names, even when the list
  // is empty.
  if (programs.size() == 1) {
    (void)add_footprint(db, programs[0].key, programs[0].display_name.value_or(""), folders,
                        kFootprintOrigin, now);
    return;
  }
  for (const std::string& folder : folders) {
    std::string name = winpath::file_name(folder).value_or("");
    const UninstallEntry* owner = nullptr;
    int matches = 0;
    for (const auto& program : programs) {
      if (folder_matches_program(name, program.display_name.value_or(""), program.publisher)) {
        owner = &program;
        ++matches;
      }
    }
    // With several programs, a folder goes to one of them only if no other matches it. A folder
    // matched by two programs or by none is left unrecorded rather than credited to a wrong owner.
    if (matches == 1) {
      (void)add_footprint(db, owner->key, owner->display_name.value_or(""), {folder}, kFootprintOrigin, now);
    }
  }
}

void add_installed_events(db::Database& db, const InstallResult& result,
                          std::chrono::system_clock::time_point now) {
  for (const auto& [name, folder] : result.installed) {
    // The detail only views the string held in result, which outlives the call. It stays empty
    // when the program gave no install location.
    std::optional<std::string_view> detail;
    if (folder) detail = *folder;
    (void)add_program_event(db, now, kInstalledEvent, name, detail);
  }
}

// The name must match exactly and the first such entry counts. An absent entry gives none, so a
// program missing from both readings compares as unchanged.
std::optional<std::string> version_of(const Reading& reading, std::string_view display_name) {
  for (const auto& entry : reading.entries) {
    if (entry.display_name && *entry.display_name == display_name) return entry.display_version;
  }
  return std::nullopt;
}

bool is_folder(std::string_view path) {
  auto stat = os().files().stat(path, platform::Follow::Links);
  return stat && stat->is_directory();
}

// The sum of the sizes below the folder, links not followed.
std::uint64_t measure_install_folder(const std::string& folder) {
  auto entries = os().files().list(folder);
  // A folder that cannot be listed counts as 0; install_with_winget takes a total of 0 as
  // unmeasured and turns to the registered estimate.
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    // Skipping links keeps data outside the folder out of the total and prevents endless recursion
    // through a link to a parent.
    if (entry.stat.is_name_surrogate()) continue;
    if (entry.stat.is_directory()) {
      total += measure_install_folder(winpath::join(folder, entry.name));
    } else {
      total += entry.stat.size;
    }
  }
  return total;
}

bool query_is_a_value(std::string_view query) {
  // The caller trims first, so blanks cannot hide a leading dash from this test.
  if (query.starts_with('-')) return false;
  for (char c : query) {
    auto byte = static_cast<unsigned char>(c);
    // Control characters and quotes are refused because the query becomes part of a command line.
    // Bytes from 0x80 up pass, so accented names work.
    if (byte < 0x20 || byte == 0x7F || c == '"') return false;
  }
  return true;
}

// Used for endings before any result is recorded: nothing installed, no folder, ok false and only
// a message.
InstallResult early(std::string message) { return InstallResult{{}, std::nullopt, std::move(message), false}; }

}  // namespace

std::pair<std::string, std::string> installer_target_arguments(const InstallPlan& plan) {
  switch (plan.kind) {
    case InstallerKind::Msi: {
      std::string args = say("/i \"{}\"", plan.file);
      if (plan.target) {
        // Packages differ in which property holds their folder, so the same path is passed under
        // four common names.
        args += say(" INSTALLDIR=\"{0}\" TARGETDIR=\"{0}\" INSTALLLOCATION=\"{0}\" APPLICATIONFOLDER=\"{0}\"",
                    *plan.target);
      }
      // msiexec is the program here and the .msi only its argument, unlike the other kinds, where
      // the file itself is started.
      return {core::system32_path("msiexec.exe"), args};
    }
    case InstallerKind::Inno:
      return {plan.file, plan.target ? say("/DIR=\"{}\"", *plan.target) : std::string()};
    case InstallerKind::Nsis:
      // NSIS wants /D last and without quotes, even when the path has blanks, as in /D=D:\Apps\Foo
      // Bar. Quoting it like the Inno argument would break it, and another argument must not be
      // added after it.
      return {plan.file, plan.target ? say("/D={}", *plan.target) : std::string()};
    case InstallerKind::Other:
      break;
  }
  return {plan.file, std::string()};
}

// A missing or unreadable folder gives false, so callers remove a folder only after it was really
// listed as empty.
bool is_empty_folder(std::string_view path) {
  auto entries = os().files().list(path);
  return entries && entries->empty();
}

InstallResult run_installer(db::Database& db, const InstallPlan& plan,
                            const std::vector<std::string>& program_roots) {
  Reading before = read_installed();
  std::vector<std::string> folders_before = snapshot_program_root_folders(program_roots);
  // The target is not made beforehand: a folder the user made would keep the user's rights, and
  // the installer creates it with the protection its program needs.
  auto [program, arguments] = installer_target_arguments(plan);
  // A missing code means the installer did not start; a non-zero exit code is still a value and is
  // judged further down.
  auto code = run_and_wait(program, arguments);
  if (!code) {
    if (plan.target && is_empty_folder(*plan.target)) (void)os().files().remove_directory(*plan.target);
    return early(say(kInstallerNotStarted, code.error()));
  }
  Reading after = read_installed();
  std::vector<UninstallEntry> programs = new_entries(before, after);
  bool target_refused = false;
  // A target that is missing or still empty means the installer went elsewhere. That is not a
  // failure by itself: it changes the message, while ok is decided separately.
  if (plan.target && (!is_folder(*plan.target) || is_empty_folder(*plan.target))) {
    if (is_empty_folder(*plan.target)) (void)os().files().remove_directory(*plan.target);
    target_refused = true;
  }
  // This snapshot follows the removal of an empty target, so such a leftover is not recorded as a
  // folder of the program.
  std::vector<std::string> folders = new_folders(folders_before, snapshot_program_root_folders(program_roots));
  auto now = os().clock().now();
  record_install_footprint(db, programs, folders, now);
  InstallResult result;
  for (const auto& entry : programs) result.installed.emplace_back(*entry.display_name, entry.install_location);
  add_installed_events(db, result, now);
  if (plan.update_of) {
    // An update shows only through its exit code or a changed version: installers that end
    // early often register nothing new.
    bool done = *code == 0 || *code == 3010 || *code == 1641;
    // 3010 and 1641 are Windows Installer's success codes for a restart that is needed or already
    // started. With any other non-zero code, a version going from 1.0 to 1.1 still counts as
    // success.
    result.ok = done || version_of(before, *plan.update_of) != version_of(after, *plan.update_of);
  } else {
    // Failure needs both signs: a non-zero code and no new entry. Code 0 with nothing registered
    // passes, and so does code 1 with one new program.
    result.ok = !(*code != 0 && result.installed.empty());
  }
  // The order of the branches matters: failure hides everything else, and a refused target is
  // tested before the last branch, so placed_in is set only when the target folder holds
  // something.
  if (!result.ok) {
    result.message = say(kInstalledNothing, plan.name);
  } else if (target_refused) {
    result.message = say(kTargetRefused, plan.name, core::system_drive(), kApplicationsFolderName);
  } else if (!plan.target) {
    result.message = say(plan.update_of ? kUpdatedInPlace : kInstalled, plan.name);
  } else {
    result.message = say(kInstalledIn, plan.name, *plan.target);
    result.placed_in = *plan.target;
  }
  return result;
}

Result<InstallResult, std::string> install_run_task(std::string_view db_path, std::string_view file,
                                                    const std::optional<std::string>& download_id,
                                                    const std::vector<std::string>& command_line) {
  // The lock lives until the function returns, so checking, planning and running all happen while
  // it is held.
  auto lock = core::wait_maintenance_mutex();
  if (!lock) return fail(std::string(core::kBusyText));
  auto db = db::open_database(db_path);
  if (!db) return fail(db::format_db_error(db.error()));
  auto root = settings::library_root(*db, core::all_drives());
  if (!root) return fail(root.error().text());
  bool allowed = false;
  if (download_id) {
    // The listing is built anew, so a download that has changed its time or size, or has passed
    // the age limit since it was shown, is refused.
    for (const auto& entry : list_recent_installers(download_folders(*root), kRecentInstallerAge)) {
      // The id alone is not enough: the path to run must also be the one listed under it.
      if (entry.id == *download_id && winpath::same_path(entry.file, file)) allowed = true;
    }
  } else {
    // Without a listed download only the installer Quib was started for may run.
    auto flag = std::find(command_line.begin(), command_line.end(), kInstallFlag);
    // The flag may be the last argument, so the position after it is tested before being read.
    allowed = flag != command_line.end() && flag + 1 != command_line.end() &&
              winpath::same_path(*(flag + 1), file);
  }
  if (!allowed) return fail(std::string(kDownloadChanged));
  // The plan is made here from the file as it is now, and its signature and target checks run
  // again; a refusal is returned as this task's error.
  InstallPlan plan = TRY(plan_install_target(*db, file));
  return run_installer(*db, plan, program_roots_with_applications(*root));
}

InstallResult install_with_winget(db::Database& db, std::string_view raw_query,
                                  std::string_view system_drive, std::string_view applications,
                                  std::uint64_t big_program_bytes,
                                  const std::vector<std::string>& program_roots) {
  std::string query = text::trim_unicode_whitespace(raw_query);
  if (query.empty()) return early(std::string(kWriteProgramName));
  // The query is a value: one winget would read as an option ("--manifest …") starts nothing.
  if (!query_is_a_value(query)) return early(say(kWingetFailed, query));
  Reading before = read_installed();
  std::vector<std::string> folders_before = snapshot_program_root_folders(program_roots);
  // The query is first tried as an exact package id. Only when no package has that id is it
  // searched as a free name; other failures are not retried.
  auto run = run_winget({"install", "--id", query, "-e", "--accept-package-agreements"});
  if (run && run->exit_code == kWingetNoPackageMatched) {
    run = run_winget({"install", query, "--accept-package-agreements"});
  }
  if (!run) return early(std::string(kNoWinget));
  // Nothing has been recorded yet, so a failed winget run leaves no footprint or event behind.
  if (run->exit_code != 0) return early(say(kWingetFailed, query));
  Reading after = read_installed();
  std::vector<UninstallEntry> programs = new_entries(before, after);
  std::optional<std::string> placed;
  std::vector<std::string> notes;
  bool ok = true;
  // Both sides are raised to upper case, so a drive given as "C:" also matches "c:\Program
  // Files\Foo".
  std::string upper_drive = text::to_upper(system_drive);
  for (const auto& program : programs) {
    const std::string& name = *program.display_name;
    // Without a location there is nothing to measure or compare with the drive; the program stays
    // where it is and is still reported at the end.
    if (!program.install_location || program.install_location->empty()) continue;
    std::uint64_t bytes = measure_install_folder(*program.install_location);
    // The measured size wins and the registered estimate is used only when it is 0. Widening comes
    // before the product: 4,194,304 KB * 1024 is 2^32, which no longer fits in 32 bits.
    bool big = bytes != 0 ? bytes >= big_program_bytes
                          : program.estimated_size_kb &&
                                std::uint64_t{*program.estimated_size_kb} * 1024 >= big_program_bytes;
    // Programs already outside the system drive are left alone, since moving serves to free that
    // drive's space.
    if (!big || !text::to_upper(*program.install_location).starts_with(upper_drive)) continue;
    // A destination that cannot travel in winget's command line leaves the program where it is.
    auto target = install_target_folder(applications, installer_display_name(name));
    if (!target) continue;
    // A move is an uninstall followed by an install with a location. Both results are dropped,
    // because the reading taken next shows what is really there.
    const std::string& destination = *target;
    (void)run_winget({"uninstall", query, "--silent"});
    (void)run_winget({"install", query, "--location", destination, "--silent", "--accept-package-agreements"});
    const UninstallEntry* back = nullptr;
    // back points into this reading, which therefore has to stay alive until the checks below are
    // done.
    Reading moved = read_installed();
    for (const auto& entry : moved.entries) {
      if (entry.display_name && *entry.display_name == name) {
        back = &entry;
        break;
      }
    }
    // The program is gone after the attempted move, so it is installed once more without a
    // location, letting it return to its default folder.
    if (back == nullptr) {
      (void)run_winget({"install", query, "--silent", "--accept-package-agreements"});
      // The recovery is checked: the user must learn when the program is gone for good.
      Reading recovered = read_installed();
      bool present = std::any_of(recovered.entries.begin(), recovered.entries.end(),
                                 [&](const UninstallEntry& e) { return e.display_name == name; });
      if (present) {
        notes.push_back(say(kNotPlacedReinstalled, name, kApplicationsFolderName, system_drive));
      } else {
        notes.push_back(say(kRecoveryFailed, name, query));
        // The one case that makes the whole result fail: a program was removed and could not be
        // brought back.
        ok = false;
      }
      continue;
    }
    // The registered location is trusted first, ignoring case. If it points elsewhere or is
    // absent, the destination folder decides: empty or missing means the location was ignored,
    // while one with contents counts as placed.
    if (back->install_location &&
        text::to_lower(*back->install_location).starts_with(text::to_lower(destination))) {
      placed = destination;
    } else if (is_empty_folder(destination)) {
      (void)os().files().remove_directory(destination);
      notes.push_back(say(kNoFolderChoice, name, system_drive));
    } else if (!is_folder(destination)) {
      notes.push_back(say(kNoFolderChoice, name, system_drive));
    } else {
      // With several programs moved, placed keeps the last destination.
      placed = destination;
    }
  }
  std::set<std::string> names;
  // Programs are looked up again by name because a reinstallation may register a different key.
  for (const auto& program : programs) names.insert(*program.display_name);
  // A fresh reading is needed, since the moves above may have changed the locations that the
  // result, the footprints and the events report.
  Reading final_reading = read_installed();
  InstallResult result;
  std::vector<UninstallEntry> final_programs;
  for (const auto& entry : final_reading.entries) {
    if (!entry.display_name || !names.contains(*entry.display_name)) continue;
    result.installed.emplace_back(*entry.display_name, entry.install_location);
    final_programs.push_back(entry);
  }
  auto now = os().clock().now();
  // The comparison goes back to the snapshot from before the first install, so a folder that the
  // move created and removed again does not appear.
  record_install_footprint(db, final_programs,
                           new_folders(folders_before, snapshot_program_root_folders(program_roots)), now);
  add_installed_events(db, result, now);
  if (result.installed.empty()) {
    result.message = std::string(kAlreadyInstalled);
  } else if (placed) {
    result.message = say(kInstalledIn, result.installed.front().first, *placed);
  } else {
    std::string joined;
    // Two programs give "Foo, Bar": the separator is added only once something is already joined.
    for (const auto& item : result.installed) joined += (joined.empty() ? "" : ", ") + item.first;
    result.message = say(kInstalledList, joined);
  }
  // Notes are added whichever message was chosen, so a program that could not be moved is
  // mentioned even when another one was.
  for (const std::string& note : notes) result.message += " " + note;
  result.placed_in = placed;
  result.ok = ok;
  return result;
}

Result<InstallResult, std::string> install_winget_task(std::string_view db_path, std::string_view query) {
  auto db = db::open_database(db_path);
  if (!db) return fail(db::format_db_error(db.error()));
  auto root = settings::library_root(*db, core::all_drives());
  if (!root) return fail(root.error().text());
  // The stored number times its unit gives bytes, the measure install_with_winget compares folder
  // sizes in.
  std::uint64_t big = settings::read_size_setting(*db, settings::kBigProgramThreshold) *
                      settings::kBigProgramThreshold.unit;
  return install_with_winget(*db, query, core::system_drive(), winpath::join(*root, kApplicationsFolderName),
                             big, program_roots_with_applications(*root));
}

}  // namespace quib::programs
