// Store packages through the platform's package manager.
#include "core/programs/store_apps.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "base/text.h"
#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

using platform::SignatureKind;
using platform::StorePackage;

// Turns the package manager's packages into uninstall entries keyed "store:" plus the family name,
// and finds a package again by that key to move it to another drive. Listing filters each package,
// then converts it; the threaded variant wraps this in a worker and folds a value, an error or an
// exception into one StoreApps. The move picks the target volume first, then walks the packages
// until one matches the key and passes its checks. Missing identities and failed threads share one
// synthetic HRESULT, while other failures carry the package manager's own code.
constexpr std::string_view kUnresolvedResource = "ms-resource:";
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01, subtracted to go from the Windows epoch to the Unix one.
constexpr std::int64_t kWindowsToUnixSeconds = 11'644'473'600;
// E_UNEXPECTED: what a package without a readable identity ends the listing with.
constexpr std::uint32_t kUnexpected = 0x8000FFFF;

// The text is padded to eight hex digits, so 0x8000FFFF reads "HRESULT 0x8000FFFF".
OsError hresult_error(std::uint32_t code) {
  return OsError{code, fmt::format("HRESULT 0x{:08X}", code)};
}

// Frameworks and resource packages are parts of other apps; System-signed packages are
// Windows itself. An unreadable flag skips the package, an unreadable signature keeps it.
bool listed(const StorePackage& package) {
  // An empty optional is unequal to false, so this one test rejects both a true flag and an
  // unreadable one.
  if (package.is_framework != false) return false;
  if (package.is_resource_package != false) return false;
  return package.signature_kind != SignatureKind::System;
}

UninstallEntry store_entry(const StorePackage& package, const platform::PackageIdentity& id) {
  UninstallEntry entry;
  const std::string name = id.name.value_or("");
  // A package without a family name is keyed by its plain name; move_store_package_to_volume
  // matches on family names only.
  entry.key = "store:" + (id.family_name ? *id.family_name : name);
  // A display name still starting with "ms-resource:" is a resource reference, not text for a
  // user, so the identity's name replaces it.
  const bool usable_name = package.display_name && !package.display_name->empty() &&
                           !package.display_name->starts_with(kUnresolvedResource);
  entry.display_name = usable_name ? *package.display_name : name;
  entry.publisher = package.publisher_display_name;
  if (id.version) {
    entry.display_version = fmt::format("{}.{}.{}.{}", id.version->major, id.version->minor,
                                        id.version->build, id.version->revision);
  }
  entry.install_location = package.installed_path;
  if (package.logo) entry.display_icon = file_uri_to_path(*package.logo);
  if (package.installed_date) entry.install_date = store_install_date(*package.installed_date);
  entry.package_name = name;
  entry.is_store = true;
  return entry;
}

// The per-thread flag of the move: the apartment is joined once and never left.
thread_local bool joined_for_moves = false;

}  // namespace

// For example, 133485408000000000 ticks are 13348540800 seconds since 1601, or 1704067200 since
// 1970, which gives "20240101".
std::string store_install_date(std::uint64_t ticks) {
  using namespace std::chrono;
  // Dividing while still unsigned brings the largest tick count down to a size that fits the
  // signed type. The subtraction needs that sign, because dates before 1970 come out negative.
  const auto unix_seconds =
      static_cast<std::int64_t>(ticks / static_cast<std::uint64_t>(kTicksPerSecond)) -
      kWindowsToUnixSeconds;
  // floor rounds towards the earlier day, also for negative seconds: 0 ticks give 1601-01-01,
  // where truncation would misplace times before 1970 that are not at midnight.
  const year_month_day day{floor<days>(sys_seconds{seconds{unix_seconds}})};
  // A year outside 0 to 9999 would not fit the eight-character form.
  if (!day.ok() || int(day.year()) < 0 || int(day.year()) > 9999) return "";
  return fmt::format("{:04}{:02}{:02}", int(day.year()), unsigned(day.month()),
                     unsigned(day.day()));
}

Result<std::vector<UninstallEntry>, OsError> list_store_apps() {
  auto packages = os().store_packages().find_packages();
  if (!packages) return tl::make_unexpected(packages.error());
  std::vector<UninstallEntry> entries;
  for (const auto& package : *packages) {
    if (!listed(package)) continue;
    // The filter runs first, so a framework without an identity is merely skipped, but a main
    // package without one ends the listing and drops the entries gathered so far.
    if (!package.id) return tl::make_unexpected(hresult_error(kUnexpected));
    entries.push_back(store_entry(package, *package.id));
  }
  return entries;
}

StoreApps list_store_apps_in_thread() {
  // Three states: empty when the thread did not start or threw, an error when the listing failed,
  // a value when it answered.
  std::optional<Result<std::vector<UninstallEntry>, OsError>> outcome;
  try {
    // The jthread joins when the try block closes, so the captured reference stays valid and
    // outcome is read only after the worker has ended.
    std::jthread worker([&outcome] {
      // An exception leaving a thread's function would terminate the process, so it has to be
      // caught inside the worker; the outer handler sees only a failed start.
      try {
        const bool joined = os().shell().enter_com_apartment(platform::ComApartment::MultiThreaded);
        outcome = list_store_apps();
        // Leaving is paired with a join that succeeded; an unmatched leave would upset the
        // apartment's count.
        if (joined) os().shell().leave_com_apartment();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Listar las aplicaciones de la Tienda: %s\n", e.what());
        // Clears a result already stored if the exception came after the assignment.
        outcome.reset();
      }
    });
  } catch (const std::exception& e) {
    // The thread could not be started.
    std::fprintf(stderr, "Listar las aplicaciones de la Tienda: %s\n", e.what());
    outcome.reset();
  }
  if (!outcome) return StoreApps{{}, StoreListing::Failed, hresult_error(kUnexpected)};
  if (!*outcome) return StoreApps{{}, StoreListing::Failed, outcome->error()};
  return StoreApps{std::move(**outcome), StoreListing::Listed, std::nullopt};
}

Result<StoreMove, OsError> move_store_package_to_volume(std::string_view program_key,
                                                        std::string_view target_drive) {
  // The flag is set whatever the join returned, so a thread tries once and later moves on it skip
  // the call.
  if (!joined_for_moves) {
    (void)os().shell().enter_com_apartment(platform::ComApartment::MultiThreaded);
    joined_for_moves = true;
  }
  auto& store = os().store_packages();
  auto volumes = store.package_volumes();
  if (!volumes) return tl::make_unexpected(volumes.error());
  std::optional<std::string> target;
  for (const auto& volume : *volumes) {
    if (volume.is_offline != false || !volume.package_store_path) continue;
    // Only the first component of the store path counts: a store at D:\WindowsApps matches the
    // target "D:". The first online match wins.
    auto parts = winpath::lowercase_components(*volume.package_store_path);
    if (!parts.empty() && text::equal_ignoring_case(parts.front(), target_drive)) {
      target = *volume.package_store_path;
      break;
    }
  }
  // Decided before the packages are read, so a drive without a usable volume costs no package
  // listing.
  if (!target) return StoreMove::NotMoved;

  auto packages = store.find_packages();
  if (!packages) return tl::make_unexpected(packages.error());
  for (const auto& package : *packages) {
    // Without a family name the key cannot be compared, so the search stops with an error instead
    // of answering that the app was not found.
    if (!package.id || !package.id->family_name) {
      return tl::make_unexpected(hresult_error(kUnexpected));
    }
    if ("store:" + *package.id->family_name != program_key) continue;
    // Read in this order, each a reason to go on to the next package.
    if (!package.signature_kind) return tl::make_unexpected(hresult_error(kUnexpected));
    if (*package.signature_kind != SignatureKind::Store) continue;
    if (!package.is_framework) return tl::make_unexpected(hresult_error(kUnexpected));
    if (*package.is_framework) continue;
    if (!package.is_resource_package) return tl::make_unexpected(hresult_error(kUnexpected));
    if (*package.is_resource_package) continue;
    if (!package.id->full_name) return tl::make_unexpected(hresult_error(kUnexpected));
    auto extended = store.move_package_to_volume(*package.id->full_name, *target);
    if (!extended) return tl::make_unexpected(extended.error());
    // The code is a signed HRESULT, negative on failure. The cast restores its usual form:
    // -2147009278 becomes 0x80073D02.
    if (*extended < 0) {
      return tl::make_unexpected(hresult_error(static_cast<std::uint32_t>(*extended)));
    }
    return StoreMove::Moved;
  }
  // Reached when no package has the key, or when those that have it were passed over by the
  // checks.
  return StoreMove::NotMoved;
}

}  // namespace quib::programs
