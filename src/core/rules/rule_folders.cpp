// Rule folders and the Recycle Bin. The "$I" companion is read as Windows writes it, every field
// bounds-checked against the bytes actually read, and read only up to the longest path it can
// hold, so that a damaged or planted companion costs nothing.
#include "core/rules/rule_folders.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/settings/settings_store.h"
#include "platform/platform.h"

namespace quib::rules {
namespace {

struct Placeholder {
  std::string_view text;
  enum class Base { Library, LocalAppData } base;
  std::string_view relative;
};

constexpr std::array<Placeholder, 6> kPlaceholders{{
    {"{capturas}", Placeholder::Base::Library, "Imágenes\\Capturas de pantalla"},
    {"{grabaciones}", Placeholder::Base::Library, "Vídeos\\Grabaciones de pantalla"},
    {"{descargas}", Placeholder::Base::Library, "Descargas"},
    {"{temp_usuario}", Placeholder::Base::LocalAppData, "Temp"},
    {"{crashdumps_usuario}", Placeholder::Base::LocalAppData, "CrashDumps"},
    {"{d3dscache_usuario}", Placeholder::Base::LocalAppData, "D3DSCache"},
}};

constexpr std::string_view kSystemPrefix = "{sistema}\\";
constexpr std::string_view kRecycleBinLabel = "Papelera de reciclaje";

// The "$I" layout: version at 0, deletion time at 16, the path at 24 (version 1) or 28 (2).
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kVersion1PathOffset = 24;
constexpr std::size_t kVersion2PathOffset = 28;
// The longest Windows path (32,767 UTF-16 units) after the longest header.
constexpr std::size_t kMaxInfoBytes = kVersion2PathOffset + 2 * 32'767;
// Seconds from 1601-01-01 to 1970-01-01, and FILETIME units per second.
constexpr std::int64_t kFileTimeEpochSeconds = 11'644'473'600;
constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000;
// The deletion times read as known: from 1970 to before 2200, well inside the clock's range
// (its nanosecond count ends in 2262) and of any difference with now.
constexpr std::chrono::seconds kEarliestDeletion{0};
constexpr std::chrono::seconds kLatestDeletion =
    std::chrono::sys_days{std::chrono::year{2200} / std::chrono::January / 1}.time_since_epoch();

// Joins as Windows joins: a part that is an absolute path replaces the base.
std::string join_part(std::string_view base, std::string_view part) {
  if (winpath::is_absolute(part)) return std::string(part);
  return winpath::join(base, part);
}

std::uint64_t le64(const std::string& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// UTF-16LE from `at` to the first NUL or the end (an odd last byte ignored), invalid units
// replaced by U+FFFD.
std::string utf16_path(const std::string& bytes, std::size_t at) {
  std::string out;
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  for (std::size_t i = at; i + 1 < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                   (static_cast<char32_t>(low) - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

// At most `limit` bytes of the file, or nothing when it cannot be read.
std::optional<std::string> read_at_most(std::string_view path, std::size_t limit) {
  auto handle = os().files().open(
      path, platform::OpenOptions{platform::Access::Read, platform::Disposition::OpenExisting,
                                  platform::Share::ReadWrite});
  if (!handle) return std::nullopt;
  std::string data;
  std::array<std::byte, 16 * 1024> buffer{};
  while (data.size() < limit) {
    auto n = (*handle)->read(std::span(buffer).first(std::min(buffer.size(), limit - data.size())));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    data.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return data;
}

void read_companion(const std::string& bytes, RecycleBinEntry& entry) {
  if (bytes.size() < kHeaderBytes) return;
  const std::uint64_t deleted = le64(bytes, 16);
  if (deleted != 0) {
    // Any 64-bit value may stand here; only a time the clock and the age arithmetic hold is kept,
    // anything else is an unknown deletion time (seconds beyond the clock's range would overflow).
    const auto seconds =
        static_cast<std::int64_t>(deleted / kFileTimeUnitsPerSecond) - kFileTimeEpochSeconds;
    if (seconds >= kEarliestDeletion.count() && seconds < kLatestDeletion.count()) {
      entry.deleted_at = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    }
  }
  const std::uint64_t version = le64(bytes, 0);
  if (version == 1) {
    entry.original_path = utf16_path(bytes, kVersion1PathOffset);
  } else if (version == 2 && bytes.size() >= kVersion2PathOffset) {
    entry.original_path = utf16_path(bytes, kVersion2PathOffset);
  }
}

}  // namespace

db::SqlResult<RuleFolderContext> rule_placeholder_context(db::Database& db) {
  RuleFolderContext context;
  const auto drives = core::all_drives();
  context.library_root = TRY(settings::library_root(db, drives));
  context.system_root = core::system_drive() + "\\";
  context.local_app_data = os().env().variable("LOCALAPPDATA").value_or("");
  for (const core::DriveInfo& drive : drives) {
    if (drive.kind == core::DriveKind::Fixed) context.fixed_drive_roots.push_back(drive.root);
  }
  context.user_sid = current_user_sid();
  return context;
}

bool is_rule_placeholder(std::string_view folder) {
  return folder == kRecycleBinPlaceholder ||
         std::any_of(kPlaceholders.begin(), kPlaceholders.end(),
                     [&](const Placeholder& placeholder) { return folder == placeholder.text; });
}

std::string expand_rule_folder(const RuleFolderContext& context, std::string_view folder) {
  for (const Placeholder& placeholder : kPlaceholders) {
    if (folder != placeholder.text) continue;
    return join_part(placeholder.base == Placeholder::Base::Library ? context.library_root
                                                                    : context.local_app_data,
                     placeholder.relative);
  }
  if (folder.starts_with(kSystemPrefix)) {
    return join_part(context.system_root, folder.substr(kSystemPrefix.size()));
  }
  return std::string(folder);
}

std::string rule_folder_label(const RuleFolderContext& context, std::string_view folder) {
  if (folder == kRecycleBinPlaceholder) return std::string(kRecycleBinLabel);
  return text::replace_invalid_utf8(expand_rule_folder(context, folder));
}

std::optional<std::string> current_user_sid() {
  std::string sid = os().processes().current_user_sid();
  if (sid.empty()) return std::nullopt;
  return sid;
}

std::vector<RecycleBinEntry> list_recycle_bin(const std::vector<std::string>& roots,
                                              std::string_view user_sid) {
  std::vector<RecycleBinEntry> out;
  for (const std::string& root : roots) {
    auto entries =
        list_recycle_bin_folder(winpath::join(winpath::join(root, "$Recycle.Bin"), user_sid));
    out.insert(out.end(), std::make_move_iterator(entries.begin()),
               std::make_move_iterator(entries.end()));
  }
  return out;
}

std::vector<RecycleBinEntry> list_recycle_bin_folder(std::string_view folder) {
  std::vector<RecycleBinEntry> out;
  auto listing = os().files().list(folder);
  if (!listing) return out;
  for (const platform::DirEntry& item : *listing) {
    if (!item.name.starts_with("$I")) continue;
    RecycleBinEntry entry;
    entry.info_path = winpath::join(folder, item.name);
    entry.data_path = winpath::join(folder, "$R" + item.name.substr(2));
    if (!os().files().stat(entry.data_path, platform::Follow::NoLinks)) continue;
    if (auto bytes = read_at_most(entry.info_path, kMaxInfoBytes)) read_companion(*bytes, entry);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace quib::rules
