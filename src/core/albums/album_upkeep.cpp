// The album upkeep and the import of the old albums list.
#include "core/albums/album_upkeep.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/albums/album_links.h"
#include "core/organizer/capture_dates.h"
#include "core/organizer/media_kinds.h"
#include "core/organizer/organize_plan.h"
#include "core/organizer/twin_finder.h"
#include "core/paths/guard.h"
#include "core/trash/file_ops.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::albums {

namespace {

platform::FileSystem& fs() { return os().files(); }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kPairSeparator = " | ";

// A part of a line joined with the root as Windows joins paths: a drive prefix replaces the
// root, a leading backslash keeps only the root's drive, anything else goes below the root.
std::string join_with_root(std::string_view root, std::string_view part) {
  if (winpath::drive_letter(part)) return std::string(part);
  if (!part.empty() && winpath::is_separator(part.front())) {
    return winpath::split(root).prefix + std::string(part);
  }
  return winpath::join(root, part);
}

// The line without its byte-order marks and surrounding white space.
std::string clean_line(std::string_view line) {
  while (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  return text::trim_unicode_whitespace(line);
}

// The whole list when it can be read as UTF-8 text of a bounded size.
std::optional<std::string> read_albums_file(std::string_view path) {
  auto stat = fs().stat(path, platform::Follow::Links);
  if (!stat || stat->is_directory() || stat->size > kMaxAlbumsFileBytes) return std::nullopt;
  auto content = platform::read_file(fs(), path);
  if (!content || content->size() > kMaxAlbumsFileBytes || !text::valid_utf8(*content)) {
    return std::nullopt;
  }
  return std::move(*content);
}

bool is_video(std::string_view path) {
  return organizer::media_kind_from_extension(path) == organizer::MediaKind::video;
}

std::string kind_folder(std::string_view root, std::string_view path) {
  return is_video(path) ? videos_root(root) : photos_root(root);
}

// The library file of that name and capture day that has one name, the candidate of "another
// version"; nothing when none fits.
std::optional<std::string> other_version_of(std::string_view year_folder, std::string_view file,
                                            const organizer::LocalDate& day) {
  const std::string candidate = winpath::join(year_folder, winpath::file_name(file).value_or(""));
  auto stat = fs().stat(candidate, platform::Follow::NoLinks);
  if (!stat || stat->is_directory() || stat->is_name_surrogate()) return std::nullopt;
  auto info = paths::file_information(candidate);
  if (!info || info->link_count != 1) return std::nullopt;
  if (organizer::capture_day_from_metadata(candidate) != day) return std::nullopt;
  return candidate;
}

// The album keeps a link where its file was. The row comes first: when the link cannot be made
// the file is already gone from the album, and the row is what a rebuild restores it from.
Result<void> link_back(trash::TrashContext& context, db::Database& db, std::int64_t run,
                       std::string_view library_file, std::string_view album_file) {
  TRY(save_album_link(db, album_file, library_file));
  TRY(trash::link_file(context, run, library_file, album_file, kReasonAlbumLink));
  return {};
}

struct Upkeep {
  trash::TrashContext& context;
  db::Database& db;
  std::string_view root;
  std::int64_t run;
  organizer::TwinIndex twins;

  Result<void> handle(const std::string& file) {
    auto stat = fs().stat(file, platform::Follow::Links);
    if (!stat) return fail(CoreError(stat.error()));
    auto twin = organizer::find_twin(twins, file, stat->size);
    if (!twin) return fail(CoreError(twin.error()));
    if (*twin) {
      TRY(trash::send_to_trash(context, run, file, kReasonCopyInAlbum));
      return link_back(context, db, run, **twin, file);
    }
    if (auto day = organizer::capture_day_from_metadata(file)) {
      const std::string year_folder = winpath::join(
          kind_folder(root, file), fmt::format("{:04}", static_cast<int>(day->year())));
      if (auto candidate = other_version_of(year_folder, file, *day)) {
        return settle_versions(file, *candidate, year_folder);
      }
    }
    return file_new_photo(file, stat->size);
  }

  // The newer of the album's file and the library's keeps the library's place.
  Result<void> settle_versions(const std::string& file, const std::string& candidate,
                               const std::string& year_folder) {
    auto album_stat = fs().stat(file, platform::Follow::Links);
    if (!album_stat) return fail(CoreError(album_stat.error()));
    auto library_stat = fs().stat(candidate, platform::Follow::Links);
    if (!library_stat) return fail(CoreError(library_stat.error()));
    if (library_stat->modified < album_stat->modified) {
      TRY(trash::send_to_trash(context, run, candidate, kReasonOlderInLibrary));
      auto moved = TRY(trash::move_item(context, run, file, year_folder, kReasonEditedInAlbum));
      return link_back(context, db, run, moved.destination, file);
    }
    TRY(trash::send_to_trash(context, run, file, kReasonOlderInAlbum));
    return link_back(context, db, run, candidate, file);
  }

  Result<void> file_new_photo(const std::string& file, std::uint64_t size) {
    const organizer::MediaDate date = organizer::media_capture_date(file);
    const std::string year = date.date
                                 ? fmt::format("{}", static_cast<int>(date.date->year()))
                                 : std::string(organizer::kUndatedFolderName);
    const std::string folder = winpath::join(kind_folder(root, file), year);
    auto moved = TRY(trash::move_item(context, run, file, folder,
                                      fmt::format(fmt::runtime(kReasonNewFromAlbum), year)));
    // A later album file with the same content is then found as this one's copy.
    organizer::remember_path(twins, moved.destination, size);
    return link_back(context, db, run, moved.destination, file);
  }
};

// An album file the upkeep takes now: readable, with one name, and held open by no program (a
// file still being copied or synchronised waits for a later pass).
bool is_due_for_upkeep(const std::string& file) {
  auto info = paths::file_information(file);
  if (!info || info->link_count != 1) return false;
  return fs()
      .open(file, platform::OpenOptions{platform::Access::Read,
                                        platform::Disposition::OpenExisting,
                                        platform::Share::None})
      .has_value();
}

}  // namespace

bool albums_imported(db::Database& db) {
  auto stmt = db.prepare("SELECT 1 FROM ajustes WHERE clave = 'albumes_importados'");
  if (!stmt) return false;
  auto row = stmt->step();
  return row && *row;
}

db::SqlResult<std::uint32_t> import_existing_albums(db::Database& db, std::string_view root,
                                                    std::string_view albums_file) {
  auto content = read_albums_file(albums_file);
  if (!content) return 0u;
  std::uint32_t recorded = 0;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string cleaned = clean_line(line);
    if (cleaned.empty() || cleaned.starts_with('#')) continue;
    const std::size_t separator = cleaned.find(kPairSeparator);
    if (separator == std::string::npos) continue;
    const std::string album = join_with_root(
        root, text::trim_unicode_whitespace(std::string_view(cleaned).substr(0, separator)));
    const std::string library = join_with_root(
        root, text::trim_unicode_whitespace(
                  std::string_view(cleaned).substr(separator + kPairSeparator.size())));
    // A line that names a place outside the library would have a rebuild link or a delete reach
    // there.
    if (!is_album_row_within(root, album, library)) continue;
    TRY(save_album_link(db, album, library));
    ++recorded;
  }
  auto stmt = TRY(db.prepare(
      "INSERT INTO ajustes (clave, valor) VALUES ('albumes_importados', ?1) "
      "ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor"));
  TRY(stmt.bind(1, format_rfc3339_utc(os().clock().now())));
  TRY(stmt.run());
  return recorded;
}

Result<AlbumUpkeepResult> maintain_albums(trash::TrashContext& context, db::Database& db,
                                          std::string_view root, trash::RunOrigin origin) {
  const std::string albums = albums_root(root);
  std::vector<std::string> files;
  for (std::string& file : list_album_files(albums)) {
    if (is_due_for_upkeep(file)) files.push_back(std::move(file));
  }
  AlbumUpkeepResult result;
  if (files.empty()) return result;
  if (is_cross_drive(root)) {
    result.texts.push_back(fmt::format(fmt::runtime(kAlbumsOnOtherDrive), albums));
    return result;
  }
  const std::int64_t run = TRY(trash::start_run(context, origin, std::nullopt, kRunAlbumUpkeep));
  result.run_id = run;
  const std::string photos = photos_root(root);
  const std::string videos = videos_root(root);
  Upkeep upkeep{context, db, root, run,
                organizer::build_twin_index(
                    {photos, videos},
                    {winpath::join(photos, organizer::kScreenshotsFolderName),
                     winpath::join(videos, organizer::kRecordingsFolderName)})};
  for (const std::string& file : files) {
    if (auto handled = upkeep.handle(file); handled) {
      ++result.done;
    } else {
      ++result.failed;
      result.texts.push_back(handled.error().text());
    }
  }
  TRY(trash::finish_run(context, run));
  return result;
}

}  // namespace quib::albums
