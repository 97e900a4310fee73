// The registered backup disk as the settings table keeps it: the record under ajustes
// "disco_copia" and its reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_in.h"
#include "db/database.h"

namespace quib::disk_backup {

inline constexpr std::string_view kDiskRecordKey = "disco_copia";

// The registered disk and the disks the user declined. No disk is registered while `serial` is
// none.
struct DiskRecord {
  std::optional<std::string> serial;         // eight upper-case hexadecimal digits
  std::string label;                         // "" when the volume has none
  std::uint64_t size_gb = 0;                 // total size in units of 2^30 bytes, rounded down
  std::optional<std::string> registered_at;  // as written, never parsed
  std::vector<std::string> rejected;         // serials of declined disks
  bool operator==(const DiskRecord&) const = default;
};

// The record from JSON: an object with the keys serial, label, sizeGb, registeredAt, rejected
// (or an array of those values in that order). label and sizeGb are required; a missing serial
// or registeredAt reads as none and a missing rejected as an empty list. Unknown keys are
// ignored; a repeated key, a wrong type or a number with a fraction or exponent is refused.
json::Read<DiskRecord> read_disk_record(const json::JsonIn& in);

// The stored record; no row, a database error or a value that does not read gives the empty
// record. Never fails.
DiskRecord load_backup_disk(db::Database& db);

}  // namespace quib::disk_backup
