// The Programas screen's data and the locked programs pass.
#include "core/programs/programs_overview.h"

#include <algorithm>
#include <array>

#include "base/core_error.h"
#include "base/text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/named_locks.h"
#include "core/programs/footprints.h"
#include "core/programs/program_icons.h"
#include "core/settings/settings_store.h"
#include "core/settings/test_mode.h"
#include "core/settings/typed_settings.h"
#include "core/trash/trash_context.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {


// Written in lower case and without the dot, the form in which extension_of returns an extension.
constexpr std::array<std::string_view, 7> kInstallerExtensions = {
    "exe", "msi", "iso", "msix", "appx", "msixbundle", "appxbundle"};

// The extension after the last dot when that dot is not the name's first character.
std::optional<std::string> extension_of(std::string_view name) {
  // The last dot decides: "setup.tar.EXE" gives "exe", ".exe" gives none because its dot comes
  // first, and "setup." gives an empty text that matches no installer extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return text::to_lower(text::replace_invalid_utf8(name.substr(dot + 1)));
}

bool is_installer_name(std::string_view name) {
  auto extension = extension_of(name);
  return extension && std::find(kInstallerExtensions.begin(), kInstallerExtensions.end(),
                                *extension) != kInstallerExtensions.end();
}

}  // namespace

Result<CleanupResult, std::string> review_programs_locked(db::Database& db, LockWait wait,
                                                          PassForce force) {
  auto lock = wait == LockWait::Yes ? core::wait_maintenance_mutex()
                                    : core::try_lock_named_mutex(core::kMaintenanceMutex);
  if (!lock) return tl::make_unexpected(std::string(core::kBusyText));
  // Moves the lock out of `lock`, so each way out below calls it once, right before returning.
  auto release = [&lock] { core::release_named_mutex(std::move(*lock)); };

  const std::string system = core::system_drive();
  auto drives = core::collect_drives(os().volumes().logical_drives(), system);
  auto root = settings::library_root(db, drives);
  if (!root) {
    release();
    return tl::make_unexpected(root.error().text());
  }
  auto context = trash::open_trash(db);
  if (!context) {
    release();
    return tl::make_unexpected(format_core_error(context.error()));
  }
  // Without waiting the answer is No and the setting is not even read; acting needs both the wait
  // and the real folders.
  const PassAct act =
      wait == LockWait::Yes && settings::is_acting_on_real(db) ? PassAct::Yes : PassAct::No;
  // The clock is read here, after the lock was taken, so a wait of minutes does not date the
  // review too early.
  auto result = review_programs(db, *context, *root, core::system_drive(), act, force,
                                os().clock().now());
  release();
  return result;
}

// Calls itself for each subfolder and appends to the one shared `list`. `depth` must not start
// above kInstallerDepth, as the limit is tested for equality: from 0, folders at depth 3 are still
// listed but their subfolders are not entered.
void walk_big_installers(std::string_view folder, int depth, std::uint64_t minimum,
                         std::vector<BigInstallerFile>& list) {
  auto entries = os().files().list(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const auto& st = entry.stat;
    // Tested before the directory check, so that a junction can neither lead the walk out of the
    // folder nor send it round in a loop.
    if (st.is_reparse_point()) continue;
    std::string path = winpath::join(folder, entry.name);
    if (st.is_directory()) {
      if (depth != kInstallerDepth) walk_big_installers(path, depth + 1, minimum, list);
      continue;
    }
    if ((st.attributes & platform::attr::kCloudOnly) != 0 || st.size < minimum) continue;
    if (!is_installer_name(entry.name)) continue;
    list.push_back({std::move(path), st.size});
  }
}

Result<ProgramsOverview, std::string> build_programs_overview(db::Database& db,
                                                              std::string_view db_path) {
  const std::string system = core::system_drive();
  auto drives = core::collect_drives(os().volumes().logical_drives(), system);
  auto root = settings::library_root(db, drives);
  if (!root) return tl::make_unexpected(root.error().text());

  ProgramsOverview overview;
  ProgramRowContext row_context{*root, system, 0, icon_cache_dir(db_path)};
  auto programs = load_programs(db, row_context);
  if (!programs) return tl::make_unexpected(programs.error().text());
  overview.programs = std::move(*programs);
  // Each icon is replaced in place by its data URL, looked up in the same cache folder that
  // load_programs was given; programs without an icon are left alone.
  for (auto& entry : overview.programs) {
    if (entry.icon) entry.icon = icon_data_url(*row_context.icon_cache_dir, *entry.icon);
  }

  auto leftovers = list_leftovers(db, machine_program_roots());
  if (!leftovers) return tl::make_unexpected(leftovers.error().text());
  overview.leftovers = std::move(*leftovers);

  // The setting counts in its own unit; the product is in bytes, as the walk compares it with file
  // sizes.
  const std::uint64_t minimum =
      settings::read_size_setting(db, settings::kBigInstallerThreshold) *
      settings::kBigInstallerThreshold.unit;
  walk_big_installers(winpath::join(*root, "Descargas"), 0, minimum, overview.installers);
  walk_big_installers(winpath::join(*root, "Escritorio"), 0, minimum, overview.installers);
  // Largest first. Being stable, the sort keeps files of equal size in walk order, those of
  // Descargas before those of Escritorio.
  std::stable_sort(overview.installers.begin(), overview.installers.end(),
                   [](const BigInstallerFile& a, const BigInstallerFile& b) {
                     return a.bytes > b.bytes;
                   });

  auto events = list_program_events(db, kOverviewEvents, std::nullopt);
  if (!events) return tl::make_unexpected(events.error().text());
  overview.events = std::move(*events);

  // The time review_programs stores at the end of a full review; passes that were not due leave it
  // as it was.
  overview.checked_at = read_setting_value(db, kReviewedKey);
  overview.applications_dir = winpath::join(*root, "Aplicaciones");
  overview.system_drive = system;
  overview.acting_on_real = settings::is_acting_on_real(db);
  return overview;
}

}  // namespace quib::programs
