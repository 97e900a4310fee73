// The Store package manager as the programs inventory uses it: the current user's main
// packages with their properties, the package volumes, and moving a package to another volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quib::platform {

// Package.SignatureKind.
enum class SignatureKind { None = 0, Developer = 1, Enterprise = 2, Store = 3, System = 4 };

struct PackageVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;
  bool operator==(const PackageVersion&) const = default;
};

// A property that the package manager could not read is absent.
struct PackageIdentity {
  std::optional<std::string> family_name;  // PackageId.FamilyName
  std::optional<std::string> name;         // PackageId.Name
  std::optional<std::string> full_name;    // PackageId.FullName
  std::optional<PackageVersion> version;   // PackageId.Version
  bool operator==(const PackageIdentity&) const = default;
};

struct StorePackage {
  // Absent when Package.Id itself cannot be read.
  std::optional<PackageIdentity> id;
  std::optional<std::string> display_name;            // Package.DisplayName
  std::optional<std::string> publisher_display_name;  // Package.PublisherDisplayName
  std::optional<std::string> installed_path;          // Package.InstalledPath
  std::optional<std::string> logo;                    // Package.Logo, an address ("file:///…")
  std::optional<std::uint64_t> installed_date;        // 100-ns ticks since 1601-01-01 UTC
  std::optional<bool> is_framework;
  std::optional<bool> is_resource_package;
  std::optional<SignatureKind> signature_kind;
  bool operator==(const StorePackage&) const = default;
};

// A package volume (PackageVolume).
struct PackageVolume {
  std::optional<std::string> package_store_path;  // "D:\WindowsApps"
  std::optional<bool> is_offline;
  bool operator==(const PackageVolume&) const = default;
};

class StorePackages {
 public:
  virtual ~StorePackages() = default;
  // FindPackagesForUserWithPackageTypes for the current user and PackageTypes Main, in the
  // package manager's order. Fails with the HRESULT of the call as the code.
  virtual OsResult<std::vector<StorePackage>> find_packages() = 0;
  // GetPackageVolumesAsync, waited for. Fails with its HRESULT.
  virtual OsResult<std::vector<PackageVolume>> package_volumes() = 0;
  // MovePackageToVolumeAsync(full name, DeploymentOptions None, the volume with that store
  // path), waited for: the DeploymentResult's ExtendedErrorCode (0 when moved), or a failure of
  // the operation with its HRESULT.
  virtual OsResult<std::int32_t> move_package_to_volume(std::string_view full_name,
                                                        std::string_view package_store_path) = 0;
};

}  // namespace quib::platform
