// Reading the backup disk record. Every problem with the stored text reads as "no disk", so the
// callers never stop on it; the text stays as it is until the next write.
#include "core/disk_backup/backup_records.h"

#include <array>

#include "core/settings/settings_store.h"

namespace quib::disk_backup {
namespace {

constexpr std::array<std::string_view, 5> kFields = {"serial", "label", "sizeGb", "registeredAt",
                                                     "rejected"};

}  // namespace

json::Read<DiskRecord> read_disk_record(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "DiskRecord", kFields));
  DiskRecord out;
  out.serial = TRY(record.optional_field(0, json::read_string));
  out.label = TRY(record.field(1, json::read_string));
  out.size_gb = TRY(record.field(2, json::read_u64));
  out.registered_at = TRY(record.optional_field(3, json::read_string));
  auto rejected = TRY(record.optional_field(4, json::list_of<std::string, json::read_string>));
  if (rejected) out.rejected = std::move(*rejected);
  return out;
}

DiskRecord load_backup_disk(db::Database& db) {
  auto stored = settings::read_setting_in_disk_backup(db, kDiskRecordKey);
  if (!stored || !*stored) return {};
  auto doc = json::JsonDoc::parse(**stored);
  if (!doc) return {};
  auto record = read_disk_record(json::JsonIn(*doc));
  if (!record) return {};
  return std::move(*record);
}

}  // namespace quib::disk_backup
