// The album commands through their bodies on a small PC (root D:\Biblioteca): the refusals in
// their order, a new album, adding and listing its files, taking one out, the overview's missing
// count with the rebuild, and deleting a photo everywhere.
#include "commands/organizer/album_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/albums/album_links.h"
#include "core/named_locks.h"
#include "core/organizer_test_support.h"
#include "core/paths/guard.h"

namespace quib::commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::exec;
using test::query_rows;
using test::scalar;

// Photo and album sit on the same drive because the album entries are hard links, which cannot
// cross volumes.
constexpr const char* kPhoto = "D:\\Biblioteca\\Imágenes\\2019\\a.jpg";
constexpr const char* kRoma = "D:\\Biblioteca\\Álbumes\\Roma";

class AlbumCommandsTest : public test::OrganizerFixture {
 protected:
  // The base sets up first; the managed path then points the bodies at the database that the tests
  // query through db_.
  void SetUp() override {
    OrganizerFixture::SetUp();
    states_.manage(std::make_shared<AppPaths>(AppPaths{test::kOrganizerDbPath}));
  }

  // The body is passed in directly, so the command name picks nothing and just goes into the Call.
  // The payload check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  Answer call(Body body, std::string_view command, const Json& payload) {
    auto parsed = Payload::parse(payload.dump());
    EXPECT_TRUE(parsed);
    Call invocation(command, *parsed, states_, {});
    return body(invocation);
  }
  // The answer parsed, failing the test on a refusal.
  Json ok(Body body, std::string_view command, const Json& payload = Json::object()) {
    auto answer = call(body, command, payload);
    if (!answer) {
      ADD_FAILURE() << command << ": " << answer.error();
      return Json();
    }
    return Json::parse(*answer);
  }
  // Returns an empty string when the command answered, so the caller's comparison with the
  // expected text fails as well.
  std::string refusal(Body body, std::string_view command, const Json& payload = Json::object()) {
    auto answer = call(body, command, payload);
    EXPECT_FALSE(answer) << command << " answered " << answer.value_or("");
    return answer ? std::string() : answer.error();
  }
  // A failed ASSERT leaves just this helper; the calling test goes on.
  void act_on_real_folders() { ASSERT_TRUE(organizer::set_acting_on_real_folders(db_, true)); }
  // How many names the file has: 1 for a file on its own, 2 once an album links to it, and 0 when
  // its information cannot be read.
  std::uint32_t names_of(const std::string& path) {
    auto info = paths::file_information(path);
    return info ? info->link_count : 0;
  }

  States states_;
};

// The fixture starts in test mode, where the commands that change something are refused whatever
// their arguments: even a removal with an empty list gets the same text.
TEST_F(AlbumCommandsTest, TestModeAndTheLockComeFirst) {
  const std::string test_mode(kAlbumsTestMode);
  EXPECT_EQ(refusal(body_album_create, "album_create", {{"name", "Viajes"}}), test_mode);
  EXPECT_EQ(refusal(body_album_add, "album_add", {{"album", kRoma}, {"photos", {kPhoto}}}),
            test_mode);
  EXPECT_EQ(refusal(body_album_remove, "album_remove", {{"files", Json::array()}}), test_mode);
  EXPECT_EQ(refusal(body_album_delete_everywhere, "album_delete_everywhere", {{"file", kPhoto}}),
            test_mode);
  EXPECT_EQ(refusal(body_albums_rebuild, "albums_rebuild"), test_mode);
  // A refused command leaves no run recorded and the maintenance mutex free.
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM ejecuciones"), "0");
  EXPECT_FALSE(core::probe_named_mutex("Local\\QuibMantenimiento"));

  // The overview and the listing read in test mode too; the albums folder does not exist yet.
  Json overview = ok(body_albums_overview, "albums_overview");
  // Comparing the dumps fixes the order of the keys too, since ordered_json keeps the order of
  // insertion.
  EXPECT_EQ(overview.dump(),
            Json({{"albumsRoot", "D:\\Biblioteca\\Álbumes"},
                  {"libraryRoots", {"D:\\Biblioteca\\Imágenes", "D:\\Biblioteca\\Vídeos"}},
                  {"albums", Json::array()},
                  {"crossDrive", false},
                  {"missing", 0},
                  {"actingOnReal", false}})
                .dump());
  // An album folder that does not exist reads as an empty list, not as a refusal.
  EXPECT_EQ(ok(body_album_files, "album_files", {{"album", kRoma}}), Json::array());

  act_on_real_folders();
  // `held` has to live until the refusal below, since it is what keeps the rebuild from getting
  // the mutex.
  auto held = core::try_lock_named_mutex("Local\\QuibMantenimiento");
  ASSERT_TRUE(held);
  const auto before = os().clock().now();
  EXPECT_EQ(refusal(body_albums_rebuild, "albums_rebuild"), core::kBusyText);
  // The command waits at least 900 seconds, 15 minutes on the PC's clock, before it gives up with
  // the busy text.
  EXPECT_GE(os().clock().now() - before, 900s);
}

TEST_F(AlbumCommandsTest, AnAlbumIsMadeFilledListedAndEmptied) {
  act_on_real_folders();
  // The spaces around the name are trimmed before the folder is made.
  EXPECT_EQ(ok(body_album_create, "album_create", {{"name", "  Viajes  "}}),
            "D:\\Biblioteca\\Álbumes\\Viajes");
  // Windows drops a trailing dot from a name, so this folder would really be called "Roma".
  EXPECT_EQ(refusal(body_album_create, "album_create", {{"name", "Roma."}}),
            "«Roma.» no vale como nombre de álbum");
  // Names that differ just in case are the same folder on Windows, so this one is taken.
  EXPECT_EQ(refusal(body_album_create, "album_create", {{"name", "viajes"}}),
            "Ya hay un álbum que se llama «viajes»");
  const std::string viajes = "D:\\Biblioteca\\Álbumes\\Viajes";

  // The sizes listed below come from these texts in UTF-8: "foto" is 4 bytes, "vídeo" is 6 because
  // í takes two, and "solo aquí" is 10.
  pc_.write(kPhoto, "foto");
  pc_.write("D:\\Biblioteca\\Imágenes\\2019\\B.jpg", "otra");
  pc_.write("D:\\Biblioteca\\Vídeos\\2019\\c.mp4", "vídeo");
  Json added = ok(body_album_add, "album_add",
                  {{"album", viajes}, {"photos", {kPhoto, "D:\\Biblioteca\\Imágenes\\2019\\B.jpg"}}});
  EXPECT_EQ(added["done"], 2);
  // The album holds a second name of the same file, not a copy.
  EXPECT_EQ(names_of(viajes + "\\a.jpg"), 2u);
  // a.jpg before B.jpg is not SQLite's default byte order, in which "B" sorts first, so the
  // expected rows rest on the column's collation.
  EXPECT_EQ(query_rows(db_, "SELECT ruta_album, ruta_biblioteca FROM albumes_enlaces ORDER BY 1"),
            (test::Rows{{viajes + "\\a.jpg", kPhoto},
                        {viajes + "\\B.jpg", "D:\\Biblioteca\\Imágenes\\2019\\B.jpg"}}));
  // A link made by hand has no row; a file of its own is no link.
  pc_.mkdirs(viajes + "\\sub");
  ASSERT_TRUE(os().files().create_hard_link(viajes + "\\sub\\c.mp4",
                                            "D:\\Biblioteca\\Vídeos\\2019\\c.mp4"));
  pc_.write(viajes + "\\propia.jpg", "solo aquí");
  Json files = ok(body_album_files, "album_files", {{"album", viajes}});
  // `linked` and `library` come from different places: the first from the file having another
  // name, the second from the table. So sub\c.mp4 is linked with a null library, and propia.jpg is
  // neither. Subfolders are listed too, and the order is by bytes, which puts B.jpg ahead of
  // a.jpg.
  EXPECT_EQ(files.dump(),
            Json::array({{{"path", viajes + "\\B.jpg"},
                          {"bytes", 4},
                          {"linked", true},
                          {"library", "D:\\Biblioteca\\Imágenes\\2019\\B.jpg"},
                          {"video", false}},
                         {{"path", viajes + "\\a.jpg"},
                          {"bytes", 4},
                          {"linked", true},
                          {"library", kPhoto},
                          {"video", false}},
                         {{"path", viajes + "\\propia.jpg"},
                          {"bytes", 10},
                          {"linked", false},
                          {"library", nullptr},
                          {"video", false}},
                         {{"path", viajes + "\\sub\\c.mp4"},
                          {"bytes", 6},
                          {"linked", true},
                          {"library", nullptr},
                          {"video", true}}})
                .dump());

  // The file that fails goes first on purpose of the check: a failure is counted and the batch
  // continues, so a.jpg is still removed.
  Json removed = ok(body_album_remove, "album_remove",
                    {{"files", {viajes + "\\propia.jpg", viajes + "\\a.jpg"}}});
  EXPECT_EQ(removed["done"], 1);
  EXPECT_EQ(removed["firstError"],
            "«" + viajes + "\\propia.jpg» ya no es un enlace: quitarlo borraría la foto");
  // propia.jpg was the last name of its data, so it stays. Taking a.jpg out removed one of two
  // names and left the library file with a link count of 1.
  EXPECT_TRUE(pc_.exists(viajes + "\\propia.jpg"));
  EXPECT_EQ(names_of(kPhoto), 1u);
}

TEST_F(AlbumCommandsTest, TheRefusalsKeepTheLibraryName) {
  act_on_real_folders();
  pc_.write(kPhoto, "foto");
  pc_.mkdirs(kRoma);
  // This gives the library file a second name. Its link count alone would therefore let
  // album_remove delete it, and what has to stop that is its location outside the albums.
  ASSERT_TRUE(os().files().create_hard_link(std::string(kRoma) + "\\a.jpg", kPhoto));
  const std::string year = "D:\\Biblioteca\\Imágenes\\2019";
  EXPECT_EQ(refusal(body_album_add, "album_add", {{"album", year}, {"photos", {kPhoto}}}),
            year + " no es un álbum de tu biblioteca");
  // A file outside the albums is a failed item within an answer, while a wrong album folder
  // refuses the whole command.
  Json removed = ok(body_album_remove, "album_remove", {{"files", {kPhoto}}});
  EXPECT_EQ(removed["failed"], 1);
  EXPECT_EQ(removed["firstError"], std::string(kPhoto) + " no está en tus álbumes");
  // The path is under the root but in neither a library folder nor the albums folder, so being
  // inside D:\Biblioteca is not enough.
  EXPECT_EQ(refusal(body_album_delete_everywhere, "album_delete_everywhere",
                    {{"file", "D:\\Biblioteca\\a.jpg"}}),
            "D:\\Biblioteca\\a.jpg no está en tu biblioteca ni en tus álbumes");
  EXPECT_TRUE(pc_.exists(kPhoto));
  EXPECT_EQ(names_of(kPhoto), 2u);
}

TEST_F(AlbumCommandsTest, ALostAlbumFileIsCountedAndRebuilt) {
  act_on_real_folders();
  pc_.write(kPhoto, "foto");
  Json made = ok(body_album_create, "album_create", {{"name", "Roma"}});
  ok(body_album_add, "album_add", {{"album", kRoma}, {"photos", {kPhoto}}});
  // Deleting the file behind the commands' back leaves its row in albumes_enlaces. `missing`
  // counts such rows, while the album folder itself is still listed with 0 files.
  ASSERT_TRUE(os().files().delete_file(std::string(kRoma) + "\\a.jpg"));
  Json overview = ok(body_albums_overview, "albums_overview");
  EXPECT_EQ(overview["missing"], 1);
  EXPECT_EQ(overview["actingOnReal"], true);
  EXPECT_EQ(overview["albums"].dump(),
            Json::array({{{"name", "Roma"},
                          {"path", kRoma},
                          {"files", 0},
                          {"bytes", 0},
                          {"extraBytes", 0}}})
                .dump());
  // The rebuild makes the link again from the library path kept in the row, so the count returns
  // to 0.
  Json rebuilt = ok(body_albums_rebuild, "albums_rebuild");
  EXPECT_EQ(rebuilt["done"], 1);
  EXPECT_EQ(rebuilt["failed"], 0);
  EXPECT_EQ(ok(body_albums_overview, "albums_overview")["missing"], 0);

  // Deleting it everywhere: the album name and the library file, one item each.
  Json deleted = ok(body_album_delete_everywhere, "album_delete_everywhere",
                    {{"file", std::string(kRoma) + "\\a.jpg"}});
  EXPECT_EQ(deleted["done"], 2);
  EXPECT_FALSE(pc_.exists(kPhoto));
  // The command was given the album's name, but the trash records the library path as the
  // original.
  EXPECT_EQ(scalar(db_, "SELECT ruta_original FROM papelera"), kPhoto);
}

TEST_F(AlbumCommandsTest, TheOverviewImportsTheOldListOnce) {
  // Both sides of the line are relative to D:\Biblioteca, the album file first and the library
  // file after the bar.
  pc_.write("D:\\Biblioteca\\Sistema gestión almacenamiento\\albumes.txt",
            "Álbumes\\Roma\\a.jpg | Imágenes\\2019\\a.jpg\n");
  pc_.write(kPhoto, "foto");
  // The import runs in test mode as well. It adds a row whose album file does not exist on disk,
  // and that is the 1 missing.
  EXPECT_EQ(ok(body_albums_overview, "albums_overview")["missing"], 1);
  EXPECT_NE(scalar(db_, "SELECT valor FROM ajustes WHERE clave = 'albumes_importados'"),
            "<no row>");
  // The text file is still there, so a second import would bring the row back and count 1 again.
  // The 0 shows that the mark in ajustes stops it.
  exec(db_, "DELETE FROM albumes_enlaces");
  EXPECT_EQ(ok(body_albums_overview, "albums_overview")["missing"], 0);
}

}  // namespace
}  // namespace quib::commands
