// The copy of one file of the mirror: through the data and mirror folders held for its folder,
// under a temporary name beside its final one, checked, the old copy moved aside, and renamed
// into place.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text.h"
#include "base/win_path.h"
#include "core/disk_backup/backup_engine_parts.h"

namespace quib::disk_backup {
namespace {

// Whether the guard refused the target's folder when the folders were made.
bool in_refused_folder(const CopyContext& context, std::string_view relative) {
  if (context.refused.empty()) return false;
  const std::size_t slash = relative.rfind('\\');
  return context.refused.contains(
      slash == std::string_view::npos ? std::string() : text::to_lower(relative.substr(0, slash)));
}

// ERROR_CANT_ACCESS_FILE: what a walk that follows no link answers for one on its way.
constexpr std::uint32_t kLinkOnTheWay = 1920;

}  // namespace

// The parent of a relative path ("" for a file of the top folder) and its last name.
std::pair<std::string_view, std::string_view> split_relative(std::string_view relative) {
  const std::size_t slash = relative.rfind('\\');
  if (slash == std::string_view::npos) return {std::string_view(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

bool is_partial_name(std::string_view name) {
  constexpr std::size_t kDigits = 8;
  if (!name.starts_with('~') || !name.ends_with(kPartialSuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kPartialSuffix.size());
  if (name.size() < kDigits + 2 || name[kDigits] != '-') return false;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + kDigits, hex) &&
         std::all_of(name.begin() + kDigits + 1, name.end(), digit);
}

OsResult<std::string> draw_partial_stem() {
  std::array<std::byte, 4> bytes{};
  TRY(os().random().fill(bytes));
  std::string stem = "~";
  for (std::byte b : bytes) stem += fmt::format("{:02x}", static_cast<unsigned>(b));
  return stem + "-";
}

namespace {

// Opens the held folders of a file's folder.
void open_held_folders(const CopyContext& context, HeldFolders& held, std::string_view parent) {
  platform::FileSystem& files = os().files();
  const auto in = [](const std::string& folder, std::string_view sub) {
    return sub.empty() ? folder : winpath::join(folder, sub);
  };
  auto mirror =
      files.open_folder_no_follow(in(context.copy_folder, parent), platform::MissingFolders::Fail);
  if (!mirror) {
    held.mirror_error = mirror.error();
    return;
  }
  held.mirror = std::move(*mirror);
  auto data =
      files.open_folder_no_follow(in(context.data_folder, parent), platform::MissingFolders::Fail);
  if (data) held.data = std::move(*data);
}

// The partial copy, written through held folders: the data file copied into `partial_name` of the
// mirror's folder with the listed last-write time, its size and volume as the copy's handle
// reports them, and the data file's size and time as the handle it was read through reports
// them once it was read.
Result<void, std::string> write_partial_held(CopyContext& context, HeldFolders& held,
                                             std::string_view name, const CopyEntry& entry,
                                             const std::string& partial_name) {
  auto report = held.data->copy_file_timed(name, *held.mirror, partial_name, entry.modified);
  if (!report) return fail(os_text(report.error()));
  const platform::FileInformation& copy = report->copy;
  if (copy.size != entry.size) return fail(text_of(kCopiedPart, copy.size, entry.size));
  if (copy.volume_serial != context.serial) {
    context.disk_gone.store(true);
    return fail(std::string());
  }
  if (report->source.size != entry.size || report->source.modified != entry.modified) {
    return fail(std::string(kChangedWhileCopied));
  }
  return {};
}

// The same by paths.
Result<void, std::string> write_partial_by_path(CopyContext& context, const std::string& source,
                                                const CopyEntry& entry,
                                                const std::string& partial) {
  platform::FileSystem& files = os().files();
  if (auto r = files.copy_file(source, partial); !r) return fail(os_text(r.error()));
  // Set through the attributes alone, which a read-only copy allows.
  if (auto timed = files.set_times(partial, std::nullopt, std::nullopt, entry.modified); !timed) {
    return fail(os_text(timed.error()));
  }
  auto info = files.information(partial);
  if (!info) return fail(os_text(info.error()));
  if (info->size != entry.size) return fail(text_of(kCopiedPart, info->size, entry.size));
  if (info->volume_serial != context.serial) {
    context.disk_gone.store(true);
    return fail(std::string());
  }
  auto now = files.stat(source, platform::Follow::NoLinks);
  if (!now) return fail(os_text(now.error()));
  if (now->size != entry.size || now->modified != entry.modified) {
    return fail(std::string(kChangedWhileCopied));
  }
  return {};
}

// Deletes a temporary copy through the held mirror folder; a read-only one (the copy of a
// read-only file) is made writable first, as Windows deletes no read-only file.
void remove_partial_held(platform::FolderHandle& mirror, const std::string& partial_name) {
  if (mirror.remove(partial_name)) return;
  auto stat = mirror.stat(partial_name);
  if (!stat || (stat->attributes & platform::attr::kReadOnly) == 0) return;
  if (mirror.set_entry_attributes(partial_name, stat->attributes & ~platform::attr::kReadOnly)) {
    (void)mirror.remove(partial_name);
  }
}

}  // namespace

// Copies one file: under a temporary name in its mirror folder, given the last-write time the
// listing read (so that a file written during its copy still looks changed to the next run), its
// size checked against the listed one, its volume against the disk's serial, and the data file's
// size and time against the listing once more; then the old copy, if any, is moved aside (a
// failure skips the file, the old copy untouched) and the new one renamed into place, never over
// another file. The copy and the rename go through the folders held for the file's folder (the
// path is only for a data folder that cannot be held). A failure deletes the temporary file and
// adds "No se pudo copiar {}: {}" (or "No se pudo apartar {}: {}"); a success adds to the totals.
void backup_copy_file(CopyContext& context, const CopyJob& job, HeldFolders& held) {
  // The last file of a folder closes its held folders, whatever became of it.
  struct Done {
    HeldFolders& held;
    ~Done() {
      if (held.left.fetch_sub(1) == 1) {
        held.data.reset();
        held.mirror.reset();
      }
    }
  } done{held};
  if (context.disk_gone.load()) return;
  const CopyEntry& entry = job.entry;
  const std::string source = winpath::join(context.data_folder, entry.relative);
  const std::string target = winpath::join(context.copy_folder, entry.relative);
  if (in_refused_folder(context, entry.relative)) {
    context.add_error(text_of(kCannotCopy, source, text_of(kOutsideCopy, target)));
    return;
  }
  const auto [parent, name] = split_relative(entry.relative);
  std::call_once(held.opened, [&] { open_held_folders(context, held, parent); });
  if (held.mirror_error) {
    // A link put on the way of the mirror's folder since it was made.
    const bool outside = held.mirror_error->code == kLinkOnTheWay;
    context.add_error(
        text_of(kCannotCopy, source,
                outside ? text_of(kOutsideCopy, target) : os_text(*held.mirror_error)));
    return;
  }
  // Beside its final name: a rename within one folder, unlike one between two, does not wait
  // for the other workers' renames on the disk.
  const bool by_handles = held.data && held.mirror;
  const std::string partial_name =
      fmt::format("{}{}{}", context.partial_stem, ++context.partial_count, kPartialSuffix);
  const std::string partial = winpath::join(
      parent.empty() ? context.copy_folder : winpath::join(context.copy_folder, parent),
      partial_name);
  platform::FileSystem& files = os().files();
  const auto discard = [&] {
    if (by_handles) {
      remove_partial_held(*held.mirror, partial_name);
    } else {
      (void)delete_mirror_file(partial);
    }
  };
  auto written = by_handles ? write_partial_held(context, held, name, entry, partial_name)
                            : write_partial_by_path(context, source, entry, partial);
  if (!written) {
    discard();
    if (!context.disk_gone.load()) context.add_error(text_of(kCannotCopy, source, written.error()));
    return;
  }
  if (job.replaces) {
    Result<void, std::string> moved;
    {
      std::lock_guard lock(context.moves_lock);
      moved = move_to_deleted(context.copy_root, target,
                              winpath::join(context.dated_folder, entry.relative));
    }
    if (!moved) {
      discard();
      context.add_error(text_of(kCannotMoveAside, target, moved.error()));
      return;
    }
    std::lock_guard lock(context.totals_lock);
    ++context.moved_to_deleted;
  }
  auto placed = by_handles ? held.mirror->rename(partial_name, *held.mirror, name)
                           : files.rename(partial, target);
  if (!placed) {
    discard();
    context.add_error(text_of(kCannotCopy, source, os_text(placed.error())));
    return;
  }
  std::lock_guard lock(context.totals_lock);
  ++context.copied_files;
  context.copied_bytes += entry.size;
  if (job.repair) context.repaired.push_back(source);
}

}  // namespace quib::disk_backup
