// The uninstall methods and the uninstall of a program or of a whole installation group.
#include "core/programs/uninstall.h"

#include <fmt/format.h>

#include <thread>

#include "base/command_line.h"
#include "base/text.h"
#include "base/win_path.h"
#include "core/programs/automatic_moves.h"
#include "core/programs/installed_set.h"
#include "core/programs/program_entries.h"
#include "core/programs/program_runs.h"
#include "core/programs/store_apps.h"
#include "core/tool_runners.h"
#include "core/trash/file_primitives.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

// Chooses how an installed entry is removed and carries it out. A request rescans the registry and
// the Store, finds the entry by key and derives a method from it: Store package, orphaned registry
// key, quiet command or normal command. Entries sharing an installation group are uninstalled one
// after another, each checked to be gone before the next; a lone entry goes through its single
// method. Orphan removal exports the key to a backup folder beside the database before deleting
// it. The reply tells whether the removal is already complete or was only started.
constexpr std::string_view kStorePrefix = "store:";
// The placeholder takes the product code together with its braces.
constexpr std::string_view kMsiQuietFormat = "MsiExec.exe /X{} /passive /norestart";
constexpr std::string_view kRegExe = "reg.exe";
// reg.exe exports or deletes one key in moments; one still running after this is ended.
constexpr std::chrono::seconds kRegToolLimit{120};

bool exists(std::string_view path) {
  return os().files().stat(path, platform::Follow::Links).has_value();
}

// Blank-trimmed, then double quotes trimmed from both ends.
std::string trimmed_location(const std::string& location) {
  // Blanks go before quotes, so a quoted path with spaces around it loses both, while blanks
  // inside the quotes stay.
  std::string text = text::trim_unicode_whitespace(location);
  std::string_view view = text;
  while (!view.empty() && view.front() == '"') view.remove_prefix(1);
  while (!view.empty() && view.back() == '"') view.remove_suffix(1);
  return std::string(view);
}

// The silent form of a Windows Installer command, or none.
std::optional<std::string> msi_quiet_command(const std::string& command) {
  // ASCII lower-casing keeps the length, so positions found in this copy are valid in the original
  // command.
  const std::string lower = text::ascii_lowercase(command);
  if (lower.find("msiexec") == std::string::npos) return std::nullopt;
  // Many installers register the /I form, which opens maintenance instead of removing; it is
  // rewritten to /X. "MsiExec.exe /I{1234}" has open 12, brace 14 and close 19, so "{1234}" is cut
  // out and gives "MsiExec.exe /X{1234} /passive /norestart".
  std::size_t open = lower.find("/i{");
  if (open == std::string::npos) open = lower.find("/x{");
  if (open == std::string::npos) return std::nullopt;
  std::size_t brace = open + 2;
  std::size_t close = lower.find('}', brace);
  if (close == std::string::npos) return std::nullopt;
  return fmt::format(fmt::runtime(kMsiQuietFormat), command.substr(brace, close - brace + 1));
}

// The length of the UTF-8 sequence at the start of `text` (1 for an invalid byte).
std::size_t sequence_length(std::string_view text) {
  // Needs a non-empty text. The result is at least 1, which keeps the caller's loop moving.
  auto byte = static_cast<unsigned char>(text[0]);
  std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  // A sequence cut short or malformed counts as one byte, so decoding resumes at the very next
  // one.
  if (length > text.size() || !text::valid_utf8(text.substr(0, length))) return 1;
  return length;
}

Result<void, std::string> failed(std::string_view text) {
  return tl::make_unexpected(std::string(text));
}

// The order matters: check the key, make the folder, export, and only then delete. A failure at
// any step returns before the deletion.
Result<void, std::string> remove_orphan(const std::string& registry_path,
                                        std::string_view backup_folder) {
  if (!valid_orphan_registry_key(registry_path)) return failed(kInvalidOrphanKey);
  if (auto made = trash::create_folder_with_parents(backup_folder); !made) {
    return failed(made.error().text());
  }
  // /y makes the export overwrite without asking, so the unique name is what protects an earlier
  // backup of a key with the same last part.
  const std::string backup =
      trash::unique_target_path(backup_folder, orphan_backup_file_name(registry_path));
  const std::string reg = core::system32_path(kRegExe);
  // No shell: cmd would expand "%" in the backup path and run the user's AutoRun command.
  platform::RunOptions options;
  options.time_limit = kRegToolLimit;
  options.output_limit = kToolOutputLimit;
  // The export and both deletions name the 64-bit view, so the key saved is the key deleted.
  auto exported =
      os().processes().run(reg, {"export", registry_path, backup, "/y", "/reg:64"}, options);
  if (!exported) return failed(exported.error().text());
  // Without a good export there is no way back, so the key stays.
  if (exported->exit_code != 0) return failed(kOrphanNotRemoved);
  std::uint32_t deleted = 0;
  // A current-user key is deleted without elevation: an elevated process may run under another
  // account, whose HKCU is a different hive.
  if (registry_path.starts_with("HKCU")) {
    auto run = os().processes().run(reg, {"delete", registry_path, "/f", "/reg:64"}, options);
    if (!run) return failed(run.error().text());
    deleted = run->exit_code;
  } else {
    // Only the deletion of a machine-wide key needs administrator rights.
    auto parameters =
        ParameterBuilder().bare("delete").quoted(registry_path).bare("/f").bare("/reg:64").build();
    if (!parameters) return failed(core::kElevationRefusedText);
    auto code = core::run_elevated(reg, *parameters);
    if (!code) return failed(code.error().text());
    deleted = *code;
  }
  // Both branches leave reg.exe's exit code here, and anything but 0 means the key was not
  // removed.
  if (deleted != 0) return failed(kOrphanNotRemoved);
  return {};
}

Result<void, std::string> remove_store_app(const std::string& family) {
  // A family PowerShell could not carry as a literal starts nothing.
  auto literal = powershell_literal(family);
  if (!literal) return failed(kStoreRefused);
  auto run = run_powershell_script("Get-AppxPackage -PackageFamilyName " + *literal +
                                   " | Remove-AppxPackage");
  if (!run) return failed(run.error().text());
  if (run->exit_code != 0) return failed(kStoreRefused);
  return {};
}

// Tells run_group_uninstallers whether a member is still registered, both before and after its
// uninstaller runs.
bool listed_ignoring_case(const std::vector<UninstallEntry>& entries, std::string_view key) {
  for (const UninstallEntry& entry : entries) {
    if (text::equal_ignoring_ascii_case(entry.key, key)) return true;
  }
  return false;
}

// The registry's entries (current user included), then the Store's, and why the Store listing
// failed when it did.
struct InstalledEntries {
  std::vector<UninstallEntry> entries;
  // When set, entries holds the registry's part only, so a missing Store key proves nothing.
  std::optional<OsError> store_error;
};
InstalledEntries registry_and_store_entries() {
  InstalledEntries installed{scan_uninstall_registry(CurrentUserKey::Included), std::nullopt};
  StoreApps store = list_store_apps_in_thread();
  installed.entries.insert(installed.entries.end(), store.entries.begin(), store.entries.end());
  installed.store_error = std::move(store.error);
  return installed;
}

// The folder sits beside the database; a path without a parent gives the bare, relative folder
// name.
std::string backup_folder_of(std::string_view db_path) {
  auto parent = winpath::parent(db_path);
  if (!parent) return std::string(kRemovedEntriesFolder);
  return winpath::join(*parent, kRemovedEntriesFolder);
}

}  // namespace

// The first fitting method wins, and its value depends on the kind: a family name, a registry path
// or a command line. None means the entry offers no way to remove it.
std::optional<UninstallMethod> uninstall_method_for_entry(const UninstallEntry& entry) {
  if (entry.is_store) {
    if (!entry.key.starts_with(kStorePrefix)) return std::nullopt;
    return UninstallMethod{UninstallKind::Store, entry.key.substr(kStorePrefix.size())};
  }
  // Tested before the commands, because an orphan still has an uninstall string, one whose program
  // no longer exists.
  if (is_orphan_entry(entry)) {
    if (!entry.registry_path) return std::nullopt;
    return UninstallMethod{UninstallKind::Orphan, *entry.registry_path};
  }
  // A blank quiet command counts as absent and falls through to the ordinary one.
  if (entry.quiet_uninstall_string &&
      !text::trim_unicode_whitespace(*entry.quiet_uninstall_string).empty()) {
    return UninstallMethod{UninstallKind::Quiet, *entry.quiet_uninstall_string};
  }
  if (!entry.uninstall_string) return std::nullopt;
  // A Windows Installer command is upgraded to its silent form; any other command runs as
  // registered.
  if (auto quiet = msi_quiet_command(*entry.uninstall_string)) {
    return UninstallMethod{UninstallKind::Quiet, std::move(*quiet)};
  }
  return UninstallMethod{UninstallKind::Normal, *entry.uninstall_string};
}

// An entry is an orphan only when both its uninstaller and its install folder are gone. A missing
// uninstall string or one that cannot be parsed answers no, so in doubt the key is kept.
bool is_orphan_entry(const UninstallEntry& entry) {
  if (!entry.uninstall_string) return false;
  // Windows Installer commands name a product code, not a file of the program, so a missing file
  // cannot be looked for.
  if (text::ascii_lowercase(*entry.uninstall_string).find("msiexec") != std::string::npos) {
    return false;
  }
  auto program = parse_command_path(*entry.uninstall_string);
  if (!program || exists(*program)) return false;
  if (!entry.install_location) return true;
  const std::string location = trimmed_location(*entry.install_location);
  // A location that is blank after trimming is treated like no location at all.
  return location.empty() || !exists(location);
}

bool valid_orphan_registry_key(std::string_view key) {
  if (key.size() < 5) return false;
  // Despite its name it holds lower-case text, which is what the literals below are compared with.
  const std::string upper = text::ascii_lowercase(key);
  if (!upper.starts_with("hklm\\") && !upper.starts_with("hkcu\\")) return false;
  // Requires a backslash after "Uninstall", so the path of the Uninstall key itself, written
  // without one, is refused.
  if (upper.find("\\uninstall\\") == std::string::npos) return false;
  if (key.find("..") != std::string_view::npos) return false;
  // Refuses line breaks, quotes, "%" and the shell's operators, since the key becomes an argument
  // of reg.exe.
  return key.find_first_of("\n\r!\"%&<>^|") == std::string_view::npos;
}

// Uses the key's last part only: a path ending in "\My App-1.2" gives "My_App-1_2.reg". With no
// backslash rfind returns npos, and adding 1 wraps to 0, so the whole text is used.
std::string orphan_backup_file_name(std::string_view registry_path) {
  std::string_view name = registry_path.substr(registry_path.rfind('\\') + 1);
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    // Works by whole character, so an accented letter is kept intact and a refused multi-byte
    // symbol becomes one "_" instead of several.
    std::size_t length = sequence_length(name.substr(i));
    std::string_view character = name.substr(i, length);
    const bool kept = character == "-" || (text::valid_utf8(character) &&
                                           text::letters_and_digits(character) == character);
    out += kept ? std::string(character) : std::string("_");
    i += length;
  }
  return out + ".reg";
}

Result<void, std::string> execute_uninstall_method(const UninstallMethod& method,
                                                   std::string_view backup_folder) {
  switch (method.kind) {
    case UninstallKind::Quiet:
    case UninstallKind::Normal:
      // Both kinds open their command the same way; uninstall_program_task reports them as not
      // finished.
      return open_uninstall_command(method.value);
    case UninstallKind::Orphan:
      return remove_orphan(method.value, backup_folder);
    case UninstallKind::Store:
      return remove_store_app(method.value);
  }
  return {};
}

// All or nothing: a single member without a quiet or normal command refuses the group before any
// uninstaller has started.
Result<std::vector<std::pair<std::string, std::string>>, std::string>
collect_uninstall_command_list(const std::vector<UninstallEntry>& members) {
  std::vector<std::pair<std::string, std::string>> commands;
  for (const UninstallEntry& member : members) {
    auto method = uninstall_method_for_entry(member);
    if (!method || (method->kind != UninstallKind::Quiet && method->kind != UninstallKind::Normal)) {
      return tl::make_unexpected(std::string(kGroupWithoutUninstaller));
    }
    commands.emplace_back(member.key, method->value);
  }
  return commands;
}

// Stops at the first failure; members already uninstalled stay so, and the later ones are not run.
Result<void, std::string> run_group_uninstallers(const std::vector<UninstallEntry>& members) {
  auto commands = TRY(collect_uninstall_command_list(members));
  for (const auto& [key, command] : commands) {
    // The registry is read afresh for each member, because one uninstaller may have removed
    // another member's entry too.
    if (!listed_ignoring_case(scan_uninstall_registry(CurrentUserKey::Included), key)) continue;
    auto split = TRY(split_uninstall_command(command));
    auto code = TRY(run_and_wait(with_msiexec_path(split.first), split.second, kGroupUninstallerLimit));
    if (code != 0) return failed(kGroupIncomplete);
    // An exit code of 0 is not proof enough: an uninstaller can hand over to another process and
    // return early. The entry itself has to be gone.
    if (listed_ignoring_case(scan_uninstall_registry(CurrentUserKey::Included), key)) {
      return failed(kGroupIncomplete);
    }
  }
  return {};
}

Result<UninstallReply, std::string> uninstall_program_task(std::string_view db_path,
                                                           std::string_view key) {
  const InstalledEntries installed = registry_and_store_entries();
  // A reference to the constant result above, so the pointer taken from it below stays valid for
  // the whole function.
  const std::vector<UninstallEntry>& entries = installed.entries;
  const UninstallEntry* entry = nullptr;
  for (const UninstallEntry& candidate : entries) {
    // An exact, case-sensitive match, unlike the lookup used between group members.
    if (candidate.key == key) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) {
    // A Store listing that failed says nothing about a Store app: its error is the answer.
    if (key.starts_with(kStorePrefix) && installed.store_error) {
      return tl::make_unexpected(fmt::format(fmt::runtime(kUninstallFailedFormat),
                                             windows_error_text(*installed.store_error)));
    }
    return tl::make_unexpected(std::string(kNotInstalled));
  }
  auto method = uninstall_method_for_entry(*entry);
  if (!method) return tl::make_unexpected(std::string(kNoUninstallMethod));

  auto group = installation_group_key(entry->key, entry->publisher, entry->display_version,
                                      entry->install_location);
  // An entry without a group key skips this block and is removed alone.
  if (group) {
    std::vector<UninstallEntry> members;
    for (const UninstallEntry& other : entries) {
      if (installation_group_key(other.key, other.publisher, other.display_version,
                                 other.install_location) == group) {
        members.push_back(other);
      }
    }
    // The chosen entry matches its own group, so a count of 1 means it has no companions.
    if (members.size() >= 2) {
      for (const UninstallEntry& member : members) {
        // Every member is checked before the first uninstaller runs, so a group with an essential
        // program is left untouched.
        if (essential_program_reason(member.display_name.value_or(""), member.publisher)) {
          return tl::make_unexpected(std::string(kGroupEssential));
        }
      }
      TRY(run_group_uninstallers(members));
      // True because the group run waited for each uninstaller and saw its entry disappear.
      return UninstallReply{*method, true};
    }
  }
  if (auto done = execute_uninstall_method(*method, backup_folder_of(db_path)); !done) {
    return tl::make_unexpected(fmt::format(fmt::runtime(kUninstallFailedFormat), done.error()));
  }
  // Store and orphan removals have completed by now, while a quiet or normal command has only been
  // opened.
  const bool finished = method->kind == UninstallKind::Store || method->kind == UninstallKind::Orphan;
  return UninstallReply{*method, finished};
}

}  // namespace quib::programs
