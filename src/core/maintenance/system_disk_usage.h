// What fills the system disk: the biggest folders of the profile and the program folders (for
// the low-space notice) and how the drive's used space divides into parts (for the assistant),
// both stored in ajustes and measured again at most once a day. Nothing here changes the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quib::maintenance {

inline constexpr std::string_view kOccupantsKey = "que_ocupa_sistema";
inline constexpr std::string_view kUsageKey = "uso_disco_sistema";
inline constexpr std::uint64_t kOccupantLimit = 1'073'741'824;

struct Occupant {
  std::string name;
  std::uint64_t bytes = 0;
  bool operator==(const Occupant&) const = default;
};

struct Part {
  std::string label;
  std::uint64_t bytes = 0;
  bool operator==(const Part&) const = default;
};

struct Usage {
  std::string measured_at;  // local time with its offset, RFC 3339
  std::string drive;        // "C:"
  std::uint64_t used = 0;
  std::vector<Part> parts;     // biggest first
  std::vector<Part> app_data;  // at most 8, biggest first
  bool operator==(const Usage&) const = default;
};

// The occupants stored under que_ocupa_sistema when measured less than 86,400 s ago (a time in
// the future counts as fresh); otherwise measure_big_folders with kOccupantLimit, stored with the
// current UTC time.
std::vector<Occupant> system_disk_occupants(db::Database& db, std::string_view profile,
                                            std::string_view system_root);

// The folders directly under AppData\Local, its Packages and Programs, AppData\Roaming, the
// profile and the two Program Files folders, named by occupant_display_name and added up by name
// without ASCII case: the three biggest of at least `limit` bytes (links and Windows' and Quib's
// own folders are passed over).
std::vector<Occupant> measure_big_folders(std::string_view profile, std::string_view system_root,
                                          std::uint64_t limit);

// A folder's readable name: a Store package's publisher suffix cut, what follows the last dot,
// then a final "-Data", " Data" or "Desktop" cut.
std::string occupant_display_name(std::string_view name);

// The stored occupants whatever their age; empty when absent or unreadable.
std::vector<Occupant> read_system_disk_occupants(db::Database& db);

// The names as one Spanish list: "a", "a y b", "a, b y c"; empty for none.
std::string join_names_spanish(const std::vector<Occupant>& occupants);

// Stores a new Usage under uso_disco_sistema unless the stored one was measured less than
// 86,400 s ago; stops without storing when the system drive or USERPROFILE is missing.
void measure_system_disk_usage(db::Database& db);

// How `used` bytes of the drive of `system_root` divide into parts, and the eight biggest folder
// names of the profile's AppData, measured now.
Usage measure_system_disk_parts(std::string_view system_root, std::string_view profile,
                                std::uint64_t used);

// The label of a well-known AppData folder ("Temp (archivos temporales)", …), else nothing.
std::optional<std::string> appdata_folder_label(std::string_view name);

// The bytes of every file below the folder, links not followed.
std::uint64_t folder_size(std::string_view folder);

// The stored Usage, or nothing when absent or unreadable.
std::optional<Usage> read_system_disk_usage(db::Database& db);

// The stored forms (compact JSON, keys as in the records).
std::string serialize_occupants(std::string_view measured_at,
                                const std::vector<Occupant>& occupants);
std::string serialize_usage(const Usage& usage);

}  // namespace quib::maintenance
