// Explorer's date sort, over the registry facility. Stage one (the default views) fails with
// the first step that cannot be done; stage two (the remembered views) skips whatever it cannot
// read or write.
#include "core/health/explorer_sort.h"

#include <array>
#include <cstring>

#include "platform/platform.h"

namespace quib::health {
namespace {

using platform::Hive;
using platform::KeyAccess;
using platform::RegType;
using platform::RegValue;

// Both stages loop over this list, so Pictures is handled before Videos. The identifiers double as
// registry key names: below FolderTypes in stage one, and as the last part of each remembered
// view's key in stage two.
constexpr std::array<std::string_view, 2> kFolderTypes = {
    "{B3690E58-E961-423B-B687-386EBFD83239}",  // Pictures
    "{5FA96407-7E77-483C-AC93-691D05850DE8}",  // Videos
};
// Ends in a backslash because folder_type_key appends the identifier directly; kShellBagsKey has
// none, so its user adds the separator.
constexpr std::string_view kFolderTypesKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FolderTypes\\";
constexpr std::string_view kShellBagsKey =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\Bags";
constexpr std::array<std::string_view, 2> kBagParts = {"Shell", "ComDlg"};
constexpr std::string_view kSortByList = "SortByList";
constexpr std::string_view kGroupBy = "GroupBy";
// The minus sign before the property name asks for descending order, so the newest come first.
constexpr std::string_view kSortByDateModified = "prop:-System.DateModified";
constexpr std::string_view kSortValue = "Sort";

// A remembered sort: 16 bytes, the column count at 16, then per column the property's format
// identifier (16 bytes, GUID byte order) and identifier, and the direction.
constexpr std::size_t kSortRecordSize = 44;
// The offsets follow from the field sizes: 16 + 4 = 20, 20 + 16 = 36, 36 + 4 = 40, and 40 + 4
// gives the 44 bytes of kSortRecordSize. A change to one moves all that follow.
constexpr std::size_t kColumnCountAt = 16;
constexpr std::size_t kFormatIdAt = 20;
constexpr std::size_t kPropertyIdAt = 36;
constexpr std::size_t kDirectionAt = 40;
// This is -1 when read as a signed 32-bit number.
constexpr std::uint32_t kDescending = 0xFFFFFFFF;

// The format identifier is kept as it lies in the record, so it can be copied and compared with no
// conversion: the first three GUID groups have their bytes reversed (B725F130 becomes 30 F1 25 B7)
// and the last eight bytes stand as written.
struct DateProperty {
  std::array<unsigned char, 16> format_id;
  std::uint32_t id;
};
// System.DateModified {B725F130-47EF-101A-A5F1-02608C9EEBAC}, 14.
constexpr DateProperty kDateModified{{0x30, 0xF1, 0x25, 0xB7, 0xEF, 0x47, 0x1A, 0x10, 0xA5, 0xF1,
                                      0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC},
                                     14};
// System.ItemDate {F7DB74B4-4287-4103-AFBA-F1B13DCD75CF}, 100.
constexpr DateProperty kItemDate{{0xB4, 0x74, 0xDB, 0xF7, 0x87, 0x42, 0x03, 0x41, 0xAF, 0xBA,
                                  0xF1, 0xB1, 0x3D, 0xCD, 0x75, 0xCF},
                                 100};

// Writes the lowest byte first whatever the machine's own order: 14 becomes 0E 00 00 00. The
// string must already reach at + 4, since nothing here grows it or checks its length.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The inverse of put_u32: it starts at the highest byte and shifts it up as the lower ones join.
// The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the bytes
// already read.
std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// One column, date modified, descending.
std::string date_sort_record() {
  // Filling with zeros settles the first 16 bytes, which no later step writes.
  std::string record(kSortRecordSize, '\0');
  put_u32(record, kColumnCountAt, 1);
  std::memcpy(record.data() + kFormatIdAt, kDateModified.format_id.data(), 16);
  put_u32(record, kPropertyIdAt, kDateModified.id);
  put_u32(record, kDirectionAt, kDescending);
  return record;
}

// Reads up to byte 40 with no length check, so the caller must have made sure the record is long
// enough.
bool names_property(std::string_view sort, const DateProperty& property) {
  return std::memcmp(sort.data() + kFormatIdAt, property.format_id.data(), 16) == 0 &&
         get_u32(sort, kPropertyIdAt) == property.id;
}

// One column of System.ItemDate or System.DateModified, either direction.
bool sorted_by_a_date(std::string_view sort) {
  // The size test must come first, as it guards the reads after it. The direction is not looked
  // at, so an ascending date sort also qualifies and gets replaced by the descending one.
  return sort.size() >= kSortRecordSize && static_cast<unsigned char>(sort[kColumnCountAt]) == 1 &&
         (names_property(sort, kItemDate) || names_property(sort, kDateModified));
}

std::string folder_type_key(std::string_view id) { return std::string(kFolderTypesKey) + std::string(id); }

Result<void, std::string> stop(std::string_view text) { return fail(std::string(text)); }

// Stage one for one folder type.
Result<void, std::string> set_default_views(std::string_view id) {
  auto& registry = os().registry();
  const std::string type_key = folder_type_key(id);
  const std::string top_views = type_key + "\\TopViews";
  // Stays false when TopViews is missing, cannot be listed or has no subkeys; each of these leads
  // to the copy. A user who already has views keeps them, and only their sort and grouping change.
  bool has_views = false;
  if (registry.open_key(Hive::CurrentUser, top_views, KeyAccess::Read)) {
    auto views = registry.subkeys(Hive::CurrentUser, top_views);
    has_views = views && !views->empty();
  }
  if (!has_views) {
    // Tested before create_key, so a folder type Windows lacks leaves no new key behind for the
    // user.
    if (!registry.open_key(Hive::LocalMachine, type_key, KeyAccess::Read)) {
      return stop(kNoFolderTypeText);
    }
    if (!registry.create_key(Hive::CurrentUser, type_key)) return stop(kSortNotSavedText);
    if (!registry.copy_tree(Hive::LocalMachine, type_key, Hive::CurrentUser, type_key)) {
      return stop(kViewNotCopiedText);
    }
  }
  // Checked again because the copied type may have no TopViews. Without this, the loop below would
  // find nothing to do and the stage would pass as done.
  if (!registry.open_key(Hive::CurrentUser, top_views, KeyAccess::Read)) {
    return stop(kViewsNotFoundText);
  }
  // The names are gathered in full before the first write, so the loop does not enumerate keys
  // while it changes them.
  for (const std::string& view : list_shell_bag_keys(Hive::CurrentUser, top_views)) {
    const std::string view_key = top_views + "\\" + view;
    if (!registry.open_key(Hive::CurrentUser, view_key, KeyAccess::ReadWrite)) {
      return stop(kViewNotOpenedText);
    }
    // GroupBy is written only once SortByList is in place, as || stops at the first failure.
    if (!write_registry_value(Hive::CurrentUser, view_key, kSortByList, kSortByDateModified) ||
        !write_registry_value(Hive::CurrentUser, view_key, kGroupBy, "")) {
      return stop(kSortNotSavedText);
    }
  }
  return {};
}

// Stage two: the remembered views already sorted by a date. Never fails.
std::uint32_t set_remembered_views() {
  auto& registry = os().registry();
  // No Bags key means no remembered views, which counts as zero rewritten and not as an error.
  if (!registry.open_key(Hive::CurrentUser, kShellBagsKey, KeyAccess::Read)) return 0;
  const std::string record = date_sort_record();
  std::uint32_t written = 0;
  for (const std::string& bag : list_shell_bag_keys(Hive::CurrentUser, kShellBagsKey)) {
    for (std::string_view part : kBagParts) {
      // Each bag gives up to 2 x 2 = 4 keys, such as Bags\12\Shell\{identifier}. One that cannot
      // be opened for reading and writing is passed over.
      for (std::string_view id : kFolderTypes) {
        const std::string key = std::string(kShellBagsKey) + "\\" + bag + "\\" + std::string(part) +
                                "\\" + std::string(id);
        if (!registry.open_key(Hive::CurrentUser, key, KeyAccess::ReadWrite)) continue;
        auto sort = registry.value(Hive::CurrentUser, key, kSortValue);
        // The type is tested before the bytes are read as a record, so a value of another type is
        // left alone.
        if (!sort || sort->type != RegType::Binary || !sorted_by_a_date(sort->bytes)) continue;
        // Leaves out views that already hold the wanted record, so the count tells only of real
        // changes: a second run right after a fully successful one gives 0.
        if (sort->bytes == record) continue;
        RegValue value;
        value.type = RegType::Binary;
        value.bytes = record;
        if (registry.set_value_in_existing_key(Hive::CurrentUser, key, kSortValue, value)) ++written;
      }
    }
  }
  return written;
}

}  // namespace

std::vector<std::string> list_shell_bag_keys(Hive hive, std::string_view key) {
  std::vector<std::string> names;
  for (std::uint32_t index = 0;; ++index) {
    auto name = os().registry().enum_subkey(hive, key, index);
    if (!name) break;
    names.push_back(std::move(*name));
  }
  return names;
}

bool write_registry_value(Hive hive, std::string_view key, std::string_view name,
                          std::string_view text) {
  auto& registry = os().registry();
  // Only a REG_SZ value can count as already right. Equal text stored under another type is
  // written again, which makes its type REG_SZ too.
  if (auto current = registry.value(hive, key, name); current && current->type == RegType::Sz) {
    std::string_view stored = current->text;
    while (!stored.empty() && stored.back() == '\0') stored.remove_suffix(1);
    if (stored == text) return true;
  }
  return registry.set_value_in_existing_key(hive, key, name, RegValue::sz(std::string(text)))
      .has_value();
}

Result<std::uint32_t, std::string> explorer_sort_by_date() {
  // TRY returns at the first failure, so Videos is not touched when Pictures fails, and the
  // remembered views are reached only after both types succeed.
  for (std::string_view id : kFolderTypes) TRY(set_default_views(id));
  return set_remembered_views();
}

}  // namespace quib::health
