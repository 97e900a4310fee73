// The album command bodies: decode, take the lock and make the checks in their fixed order
// (lock, database, test mode, trash context, library root), call the album engine, answer.
#include "commands/organizer/album_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/win_path.h"
#include "commands/trash_commands.h"
#include "core/albums/album_links.h"
#include "core/albums/album_runs.h"
#include "core/albums/album_upkeep.h"
#include "core/maintenance/previous_system_files.h"
#include "core/named_locks.h"
#include "core/organizer/media_kinds.h"
#include "core/organizer/organizer_settings.h"
#include "core/paths/guard.h"
#include "core/trash/trash_context.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

namespace {

// The trash context over the open connection with the library root, ready for an album run.
struct AlbumScene {
  // The members refer to locals of acting_album_command, so a scene is valid only during the call
  // to `act` and must not be kept beyond it.
  trash::TrashContext& context;
  db::Database& db;
  const std::string& root;
};

// The frame of the acting commands. `act` takes the scene and answers the run's BulkResult.
template <class Act>
Answer acting_album_command(const AppPaths& paths, Act act) {
  // Declared first, the lock is destroyed last: the context and the connection are gone before
  // another holder can start. Waiting for it before the database is opened also means that the
  // test mode switch and the library root are read while no other holder of the lock is at work.
  auto lock = core::wait_maintenance_mutex();
  if (!lock) return reject(std::string(core::kBusyText));
  auto db = db::open_database(paths.db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  if (!organizer::is_acting_on_real(*db)) return reject(std::string(kAlbumsTestMode));
  auto context = trash::open_trash(*db);
  if (!context) return reject(context.error().text());
  auto root = organizer::library_root_or_default(*db);
  if (!root) return reject(std::move(root.error()));
  // An error here rejects the whole command, while failures of single files are counted in the
  // BulkResult and answered as a success.
  Result<trash::BulkResult> result = act(AlbumScene{*context, *db, *root});
  if (!result) return reject(result.error().text());
  return reply(bulk_result_json(*result));
}

// Paths in the order of their components, each compared byte by byte.
bool path_before(const std::string& a, const std::string& b) {
  // Comparing whole strings would let the separator take part in the order: "C:\a b\1.jpg" would
  // come before "C:\a\1.jpg", because a space (0x20) is less than a backslash (0x5C). By
  // components "a" is less than "a b", so the files of folder "a" come first and each folder stays
  // together.
  return winpath::split(a).components < winpath::split(b).components;
}

Json album_entry_json(const albums::AlbumEntry& album) {
  Json out = Json::object();
  out["name"] = album.name;
  out["path"] = album.path;
  out["files"] = album.files;
  out["bytes"] = album.bytes;
  out["extraBytes"] = album.extra_bytes;
  return out;
}

}  // namespace

// Works in test mode as well and takes no maintenance lock, so the screen opens while a long run
// holds it.
Answer body_albums_overview(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto db = db::open_database(paths->db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  auto root = organizer::library_root_or_default(*db);
  if (!root) return reject(std::move(root.error()));
  // Done before the folders are listed and the missing links counted, so that both see the result
  // of an import made in this same call.
  if (!albums::albums_imported(*db)) {
    // The overview shows what there is either way: an import that fails is tried next time.
    (void)albums::import_existing_albums(*db, *root, maintenance::albums_file_path(*root));
  }
  Json albums = Json::array();
  for (const albums::AlbumEntry& album : albums::list_album_folders(*root)) {
    albums.push_back(album_entry_json(album));
  }
  // Unlike a failed import, a failed count rejects the overview: there would be no true number to
  // put in "missing".
  auto missing = albums::count_missing_album_links(*db, *root);
  if (!missing) return reject(db::sqlite_error_to_string(missing.error()));
  Json out = Json::object();
  out["albumsRoot"] = albums::albums_root(*root);
  // The position carries the meaning: photos first, then videos.
  out["libraryRoots"] = Json::array({albums::photos_root(*root), albums::videos_root(*root)});
  out["albums"] = std::move(albums);
  out["crossDrive"] = albums::is_cross_drive(*root);
  out["missing"] = *missing;
  // The same switch that acting_album_command and body_album_create check, so the interface can
  // know beforehand that they would answer kAlbumsTestMode.
  out["actingOnReal"] = organizer::is_acting_on_real(*db);
  return reply(out);
}

Answer body_album_files(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto album = TRY(call.arg<std::string>("album", read_string));
  auto db = db::open_database(paths->db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  std::vector<std::string> files = albums::list_album_files(album);
  // Gives the reply an order that does not depend on how the folder was listed.
  std::sort(files.begin(), files.end(), path_before);
  Json out = Json::array();
  for (const std::string& file : files) {
    // Neither this query nor the next can reject the call: a file that vanishes after the listing
    // stays in the answer with 0 bytes and linked false.
    auto stat = os().files().stat(file, platform::Follow::Links);
    auto info = paths::file_information(file);
    auto library = albums::album_link_of(*db, file);
    // Two layers: the outer one is the database error, which ends the whole command, and the inner
    // one is empty when no library file is recorded, which gives null.
    if (!library) return reject(db::sqlite_error_to_string(library.error()));
    Json entry = Json::object();
    entry["path"] = file;
    entry["bytes"] = stat ? stat->size : 0;
    // A file with a single name has a link count of 1; a second hard link to the same data makes
    // it 2. The count does not tell where the other name is, which is why "library" is looked up
    // separately.
    entry["linked"] = info && info->link_count > 1;
    entry["library"] = *library ? Json(**library) : Json(nullptr);
    entry["video"] =
        organizer::media_kind_from_extension(file) == organizer::MediaKind::video;
    out.push_back(std::move(entry));
  }
  return reply(out);
}

// Stays out of acting_album_command: it needs no trash context and answers the created folder
// instead of a BulkResult. The test mode check is therefore repeated here, before the folder is
// made.
Answer body_album_create(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto name = TRY(call.arg<std::string>("name", read_string));
  auto db = db::open_database(paths->db_path);
  if (!db) return reject(db::format_db_error(db.error()));
  if (!organizer::is_acting_on_real(*db)) return reject(std::string(kAlbumsTestMode));
  auto root = organizer::library_root_or_default(*db);
  if (!root) return reject(std::move(root.error()));
  auto folder = albums::create_album_folder(*root, name);
  if (!folder) return reject(folder.error().text());
  return reply(Json(*folder));
}

// The arguments are decoded before the frame is entered, so a malformed call is refused without
// waiting for the lock. The lambda may capture them by reference because the frame calls it before
// returning.
Answer body_album_add(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto album = TRY(call.arg<std::string>("album", read_string));
  auto photos = TRY(call.arg<std::vector<std::string>>("photos", list_of<std::string, read_string>));
  return acting_album_command(*paths, [&](const AlbumScene& scene) {
    return albums::add_to_album(scene.context, scene.db, scene.root, album, photos);
  });
}

Answer body_album_remove(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto files = TRY(call.arg<std::vector<std::string>>("files", list_of<std::string, read_string>));
  return acting_album_command(*paths, [&](const AlbumScene& scene) {
    return albums::remove_from_album(scene.context, scene.db, scene.root, files);
  });
}

// Takes one file and not a list, unlike body_album_remove; the scene's root is passed along so
// that the engine can work beyond the album folder.
Answer body_album_delete_everywhere(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  auto file = TRY(call.arg<std::string>("file", read_string));
  return acting_album_command(*paths, [&](const AlbumScene& scene) {
    return albums::delete_photo_everywhere(scene.context, scene.db, scene.root, file);
  });
}

Answer body_albums_rebuild(const Call& call) {
  auto paths = TRY(call.state<AppPaths>("paths"));
  // The rows are kept within the context's own library root.
  return acting_album_command(*paths, [&](const AlbumScene& scene) {
    return albums::rebuild_albums(scene.context, scene.db);
  });
}

}  // namespace quib::commands
