// The Store packages of an emulated PC, kept in state/store.json:
//   {"packages": [{"FamilyName", "Name", "FullName", "Version" ("1.2.3.4"), "DisplayName",
//                  "PublisherDisplayName", "InstalledPath", "Logo", "InstalledDate" (100-ns
//                  ticks), "IsFramework", "IsResourcePackage", "SignatureKind" ("None",
//                  "Developer", "Enterprise", "Store", "System"), "Unreadable": [names]}],
//    "volumes": [{"PackageStorePath", "IsOffline", "Unreadable": [names]}],
//    "listingError": HRESULT, "moveError": HRESULT, "moveExtendedError": negative code}
// A property named in "Unreadable" (or "Id" for the whole identity), or missing, cannot be
// read. Without "listingError" the listing works; without the move keys a move succeeds and
// the package's InstalledPath becomes <store path>\<full name>.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/store_packages.h"

namespace quib::platform::emulated {

// The stored document; a missing or unreadable file gives an empty object.
nlohmann::json read_store_state(const std::filesystem::path& pc_dir);
void write_store_state(const std::filesystem::path& pc_dir, const nlohmann::json& doc);

// A package object with every property readable: a Store-signed main package named `name`,
// family "<name>_8wekyb3d8bbwe", version 1.0.0.0, installed under C:\Program Files\WindowsApps.
nlohmann::json default_store_package(std::string_view name);

}  // namespace quib::platform::emulated
