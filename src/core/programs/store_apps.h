// The current user's Store apps as UninstallEntry records, listed on a thread of their own in
// the multithreaded COM apartment, and moving one Store app to another drive's package volume.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "base/result.h"
#include "core/programs/uninstall_registry.h"

namespace quib::programs {

// Whether a Store listing answered: a failed listing is not "no Store apps", so the inventory
// refresh leaves Store rows alone after one.
enum class StoreListing { Listed, Failed };

struct StoreApps {
  std::vector<UninstallEntry> entries;  // empty when the listing failed
  StoreListing listing = StoreListing::Listed;
  // Why the listing failed: its HRESULT, or E_UNEXPECTED for a thread that could not start or
  // ended abnormally.
  std::optional<OsError> error;
};

// The main packages of the current user, in the package manager's order, frameworks, resource
// packages and System-signed packages left out. Fails with the listing's HRESULT, or when a
// package's identity cannot be read. Runs on the caller's thread, which must have joined the
// multithreaded apartment.
Result<std::vector<UninstallEntry>, OsError> list_store_apps();

// list_store_apps on a new thread that joins the multithreaded apartment for the call and
// leaves it after; the caller waits. An error of the listing, a thread that cannot start or
// that ends abnormally give no entries, StoreListing::Failed and the error.
StoreApps list_store_apps_in_thread();

// The installed-date text of a package: "%Y%m%d" of the UTC day of `ticks` (100 ns since
// 1601-01-01 UTC); an empty text outside the calendar's range.
std::string store_install_date(std::uint64_t ticks);

enum class StoreMove { Moved, NotMoved };

// Moves the Store-signed main package whose "store:" key is exactly `program_key` to the
// online package volume on `target_drive` ("D:"). Not moved when the drive has no online
// volume or no package passes; fails with the package manager's HRESULT, or with the negative
// ExtendedErrorCode of the deployment (0x80073D02: the package is in use). Leaves the calling
// thread in the multithreaded apartment.
Result<StoreMove, OsError> move_store_package_to_volume(std::string_view program_key,
                                                        std::string_view target_drive);

}  // namespace quib::programs
