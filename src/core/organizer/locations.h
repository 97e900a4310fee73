// The recognition scan: a quick picture of where a user's data lies, for the first-run wizard.
// The disks with their media, the external drives, the library root, the Windows user folders,
// the photos and videos of the usual folders and how they are arranged, the cloud folders and
// the registered backup disk. It only reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/database.h"
#include "platform/files.h"

namespace quib::organizer {

struct ScanDisk {
  std::string letter;  // "C:"
  std::string label;
  bool is_system = false;
  std::string media;  // "SSD", "HDD", or "" when unknown
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool operator==(const ScanDisk&) const = default;
};

struct WindowsFolder {
  std::string name;  // "Escritorio", "Documentos", …
  std::string path;
  bool on_system = false;
  bool in_onedrive = false;
  bool operator==(const WindowsFolder&) const = default;
};

enum class FolderLayout { years, events, loose, empty };
std::string_view folder_layout_name(FolderLayout layout);  // "years", "events", "loose", "empty"

struct MediaFolder {
  std::string name;
  std::string path;
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t bytes = 0;
  FolderLayout layout = FolderLayout::empty;
  bool partial = false;  // the count stopped at a limit: the numbers are a lower bound
  bool operator==(const MediaFolder&) const = default;
};

struct CloudFolders {
  bool icloud = false;
  std::optional<std::string> onedrive;
  bool google_drive = false;
  bool operator==(const CloudFolders&) const = default;
};

struct RecognitionScan {
  std::vector<ScanDisk> disks;        // the fixed drives, in letter order
  std::vector<std::string> external;  // letters of the removable drives
  std::string data_root;              // the library root
  std::vector<WindowsFolder> windows_folders;
  std::vector<MediaFolder> media;
  CloudFolders cloud;
  std::optional<std::string> backup_disk;  // the registered disk's label
  bool operator==(const RecognitionScan&) const = default;
};

// A walk of a media folder stops at this many entries or after this long, with partial set.
inline constexpr std::uint64_t kMaxMediaWalkEntries = 150'000;
inline constexpr std::chrono::seconds kMaxMediaWalkTime{15};

// The scan. Fails only when the library root cannot be read (SQLite's message); every probe,
// registry value, variable and folder that cannot be read just leaves its part out.
Result<RecognitionScan, std::string> locations_overview(db::Database& db);

// Counts the photos and videos below `folder` (links not followed, walk filter applied): their
// number, size and how they are arranged (four-digit year folders 1900 to 2100, other folders,
// or loose in the folder). Stops after kMaxMediaWalkEntries entries or kMaxMediaWalkTime.
MediaFolder count_media_folder(std::string_view name, std::string_view folder);

// Whether the walk leaves out an entry below the counted folder (and all below it): a name that
// begins with "." or "$", or is "node_modules" (ASCII case ignored).
bool skip_media_walk_entry(std::string_view name);

}  // namespace quib::organizer
