// Albums on a small PC (root D:\Biblioteca, a USB drive E:): library membership and volumes,
// album names and listings, the four album runs, the import of the old albums list and the
// upkeep that turns album copies into links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/albums/album_links.h"
#include "core/albums/album_runs.h"
#include "core/albums/album_upkeep.h"
#include "core/maintenance/previous_system_files.h"
#include "core/organizer_test_support.h"
#include "core/paths/guard.h"
#include "platform/emulated/faults.h"
#include "support/helper_process.h"

namespace quib::test {
namespace {

using albums::AlbumEntry;
using Strings = std::vector<std::string>;

constexpr const char* kAlbums = "D:\\Biblioteca\\Álbumes";
constexpr const char* kPhotos = "D:\\Biblioteca\\Imágenes";

// Converts a UTC text to Windows file time: 100 ns ticks since 1970, plus the seconds between the
// Windows and Unix epochs times 10,000,000 ticks per second. One second past the Unix epoch gives
// that shift plus 10,000,000. The text must parse, as the optional is dereferenced unchecked.
platform::WindowsTicks ticks_of(const char* utc) {
  const auto at = std::chrono::time_point_cast<platform::FileDuration>(*parse_rfc3339(utc));
  return static_cast<platform::WindowsTicks>(at.time_since_epoch().count() +
                                             platform::kWindowsToUnixSeconds * 10'000'000);
}

// Adds the USB drive and the two library folders to the organizer's PC. The tests compare three
// things after each operation: the names a file has on disk, the rows of albumes_enlaces, and the
// journal with its trash. A change to one without the others is what they are meant to catch.
class AlbumsTest : public OrganizerFixture {
 protected:
  void SetUp() override {
    OrganizerFixture::SetUp();
    pc_.edit([](platform::emulated::PcConfig& config) {
      platform::emulated::DriveConfig usb;
      usb.letter = 'E';
      usb.type = platform::DriveType::Removable;
      usb.label = "USB";
      usb.serial = 0x0E0E0E0E;
      // 64 GiB is 2^36 bytes, so the shift needs the ULL: in a 32-bit int it would overflow.
      usb.total_bytes = 64ULL << 30;
      usb.free_bytes = 32ULL << 30;
      config.drives.push_back(usb);
    });
    // A drive added to a PC that exists already gets its folder here.
    std::filesystem::create_directories(pc_.host("E:\\"));
    pc_.mkdirs(kPhotos);
    pc_.mkdirs(kAlbums);
  }

  // Gives `existing` a second name, the new name being the first argument. The parent folder is
  // made beforehand because creating a hard link does not create folders. No row is written to
  // albumes_enlaces, so a test that needs one calls save_album_link itself. A failed ASSERT leaves
  // this helper but not the calling test.
  void link(const std::string& link_path, const std::string& existing) {
    pc_.mkdirs(*winpath::parent(link_path));
    ASSERT_TRUE(os().files().create_hard_link(link_path, existing)) << link_path;
  }
  // The number of hard links tells whether a file is shared: 1 is a lone name, 2 a library photo
  // with one album link. A path whose information cannot be read, such as a missing file, gives 0.
  std::uint32_t names_of(const std::string& path) {
    auto info = paths::file_information(path);
    return info ? info->link_count : 0;
  }
  Rows link_rows() {
    return query_rows(db_, "SELECT ruta_album, ruta_biblioteca FROM albumes_enlaces ORDER BY 1");
  }
  // tipo, estado and motivo of every action, in order.
  Rows actions() { return query_rows(db_, "SELECT tipo, estado, motivo FROM acciones ORDER BY id"); }
  // Compared before and after a refused operation: an unchanged count shows that the refusal came
  // before a run was opened. The count is text, as scalar returns it.
  std::string runs() { return scalar(db_, "SELECT COUNT(*) FROM ejecuciones"); }
  // What lies in the trash, as original paths.
  Strings trashed() {
    Strings out;
    for (const auto& row : query_rows(db_, "SELECT ruta_original FROM papelera ORDER BY id")) {
      out.push_back(row[0]);
    }
    return out;
  }
  // Moves the albums to the USB drive while their path stays the same. The old folder is renamed
  // first because the junction needs its name free. Albums made earlier are then out of reach
  // under D:\Biblioteca\Álbumes, so a test that still needs one makes it again under E:\Álbumes.
  void junction_to_usb_albums() {
    pc_.mkdirs("E:\\Álbumes");
    ASSERT_TRUE(os().files().rename(kAlbums, "D:\\Álbumes de antes"));
    ASSERT_TRUE(os().files().create_junction(kAlbums, "E:\\Álbumes"));
  }
};

TEST_F(AlbumsTest, LibraryFilesAndRowBounds) {
  struct Member {
    const char* path;
    bool library;
  };
  // The folder Imágenes itself is no library file, just what lies below it. The comparison ignores
  // case for accented letters too, so IMÁGENES matches.
  const Member members[] = {
      {"D:\\Biblioteca\\Imágenes", false},
      {"D:\\Biblioteca\\IMÁGENES\\2021\\a.jpg", true},
      {"D:\\Biblioteca\\Vídeos\\b.mp4", true},
      {"D:\\Biblioteca\\Álbumes\\Roma\\a.jpg", false},
      {"D:\\Otra\\Imágenes\\a.jpg", false},
  };
  for (const Member& m : members) {
    EXPECT_EQ(albums::is_library_file(kOrganizerRoot, m.path), m.library) << m.path;
  }
  struct Row {
    const char* album;
    const char* library;
    bool kept;
  };
  // A row is kept when both of its paths pass. The album side may be elsewhere under the root, as
  // Viajes is, but not the root itself nor inside Imágenes, where a library name would pass for an
  // album link. Climbs are resolved before judging: Álbumes\..\..\Windows starts with the right
  // folder and yet ends at D:\Windows.
  const Row rows[] = {
      {"D:\\Biblioteca\\Álbumes\\Roma\\a.jpg", "D:\\Biblioteca\\Imágenes\\2019\\a.jpg", true},
      {"D:\\Biblioteca\\Viajes\\Roma\\a.jpg", "D:\\Biblioteca\\Imágenes\\2019\\a.jpg", true},
      {"D:\\Biblioteca\\Álbumes\\..\\..\\Windows\\x.jpg", "D:\\Biblioteca\\Imágenes\\a.jpg", false},
      {"D:\\Biblioteca\\Álbumes\\R\\a.jpg", "D:\\Biblioteca\\Imágenes\\..\\..\\Windows\\x.jpg",
       false},
      {"C:\\Windows\\x.jpg", "D:\\Biblioteca\\Imágenes\\2019\\a.jpg", false},
      {"D:\\Biblioteca\\Imágenes\\2019\\b.jpg", "D:\\Biblioteca\\Imágenes\\2019\\a.jpg", false},
      {"D:\\Biblioteca\\Álbumes\\R\\a.jpg", "C:\\Windows\\x.jpg", false},
      {"D:\\Biblioteca", "D:\\Biblioteca\\Imágenes\\2019\\a.jpg", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(albums::is_album_row_within(kOrganizerRoot, r.album, r.library), r.kept)
        << r.album << " | " << r.library;
  }
  EXPECT_EQ(maintenance::albums_file_path(kOrganizerRoot),
            "D:\\Biblioteca\\Sistema gestión almacenamiento\\albumes.txt");
}

TEST_F(AlbumsTest, CrossDriveIsDecidedByTheVolumes) {
  EXPECT_FALSE(albums::is_cross_drive(kOrganizerRoot));
  // Neither folder there: their drive letters agree.
  EXPECT_FALSE(albums::is_cross_drive("D:\\Nueva"));
  // The same letter, but the albums live on the USB drive behind a junction.
  junction_to_usb_albums();
  // The root's path has not changed and both folders still appear under D:, so comparing letters
  // would answer false. The answer has to come from the volume behind the junction.
  EXPECT_TRUE(albums::is_cross_drive(kOrganizerRoot));
}

TEST_F(AlbumsTest, AlbumNamesAreCheckedAndTrimmed) {
  struct Case {
    std::string name;
    std::string answer;  // the folder, or the refusal
  };
  // Sixty á are 60 characters but 120 bytes in UTF-8. The name is accepted, while the 121 bytes of
  // x in the table are refused.
  const std::string sixty_a_acute = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "á";
    return s;
  }();
  // The order matters: the first case creates Viajes, and the last two collide with it whatever
  // their case. A refused name is quoted as it was given, spaces included, whereas the collision
  // message quotes it trimmed. \xc2\x85 is the control character U+0085, and its literal is split
  // because the b after it would otherwise be read as another hex digit.
  const Case cases[] = {
      {"  Viajes  ", "D:\\Biblioteca\\Álbumes\\Viajes"},
      {"Roma.", "«Roma.» no vale como nombre de álbum"},
      {"a|b", "«a|b» no vale como nombre de álbum"},
      {"   ", "«   » no vale como nombre de álbum"},
      {"a\x7f", "«a\x7f» no vale como nombre de álbum"},
      {"a\xc2\x85" "b", "«a\xc2\x85" "b» no vale como nombre de álbum"},
      {std::string(121, 'x'), "«" + std::string(121, 'x') + "» no vale como nombre de álbum"},
      {sixty_a_acute, "D:\\Biblioteca\\Álbumes\\" + sixty_a_acute},
      {"viajes", "Ya hay un álbum que se llama «viajes»"},
      {" VIAJES", "Ya hay un álbum que se llama «VIAJES»"},
  };
  for (const Case& c : cases) {
    auto made = albums::create_album_folder(kOrganizerRoot, c.name);
    EXPECT_EQ(made ? *made : made.error().text(), c.answer) << c.name;
    if (!made) {
      EXPECT_EQ(made.error().kind(), CoreError::Kind::Invalid) << c.name;
    }
  }
  EXPECT_TRUE(pc_.exists("D:\\Biblioteca\\Álbumes\\Viajes"));
}

TEST_F(AlbumsTest, AlbumFoldersAreSortedAndCounted) {
  pc_.write(std::string(kPhotos) + "\\2020\\p.jpg", "12345");
  // Made out of order on purpose: the list must come back as a, Ab, b. Sorting by bytes would put
  // Ab first, since capitals precede small letters in ASCII.
  for (const char* name : {"b", "Ab", "a"}) pc_.mkdirs(std::string(kAlbums) + "\\" + name);
  link(std::string(kAlbums) + "\\a\\p.jpg", std::string(kPhotos) + "\\2020\\p.jpg");
  pc_.write(std::string(kAlbums) + "\\a\\sub\\own.mp4", "123");
  pc_.write(std::string(kAlbums) + "\\a\\notes.txt", "ignored");
  pc_.write(std::string(kAlbums) + "\\loose.jpg", "not an album");
  ASSERT_TRUE(os().files().create_junction(std::string(kAlbums) + "\\enlace", kPhotos));
  // Album a holds two media files, the linked photo of 5 bytes and own.mp4 of 3 in a subfolder, 8
  // bytes together. The last number is 3 because the linked photo shares its space with the
  // library. The text file is not counted, and neither the loose photo nor the junction is listed
  // as an album.
  const std::vector<AlbumEntry> expected = {
      {"a", std::string(kAlbums) + "\\a", 2, 8, 3},
      {"Ab", std::string(kAlbums) + "\\Ab", 0, 0, 0},
      {"b", std::string(kAlbums) + "\\b", 0, 0, 0},
  };
  EXPECT_EQ(albums::list_album_folders(kOrganizerRoot), expected);
}

TEST_F(AlbumsTest, AddingLinksLibraryPhotosIntoARealAlbumOnly) {
  const std::string photo = std::string(kPhotos) + "\\2019\\a.jpg";
  const std::string album = std::string(kAlbums) + "\\Roma";
  pc_.write(photo, "foto");
  pc_.mkdirs(album);
  // The album already holds another photo under this name, so the new link has to become "a
  // (2).jpg" and leave this file alone.
  pc_.write(album + "\\a.jpg", "otra con el mismo nombre");
  pc_.write("D:\\Fuera\\b.jpg");
  auto context = this->context();
  // One path that cannot be added does not stop the others: the call succeeds with one done and
  // one failed. The failure shows up in the result alone, as the journal keeps a single action,
  // the link made.
  auto added = albums::add_to_album(context, db_, kOrganizerRoot, album,
                                    Strings{photo, "D:\\Fuera\\b.jpg"});
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(added->done, 1u);
  EXPECT_EQ(added->failed, 1u);
  EXPECT_EQ(added->first_error, "D:\\Fuera\\b.jpg no está en tu biblioteca (Imágenes o Vídeos)");
  EXPECT_EQ(names_of(album + "\\a (2).jpg"), 2u);
  EXPECT_EQ(link_rows(), (Rows{{album + "\\a (2).jpg", photo}}));
  EXPECT_EQ(scalar(db_, "SELECT descripcion FROM ejecuciones"), "Añadir al álbum «Roma»");
  EXPECT_EQ(actions(), (Rows{{"enlazar", "hecha", "Añadida al álbum «Roma»"}}));

  // Anything but a real folder directly in Álbumes is refused before a run: the year folder, a
  // folder deeper down, a missing one, a junction, a climb out of the albums.
  pc_.mkdirs(album + "\\Dentro");
  ASSERT_TRUE(os().files().create_junction(std::string(kAlbums) + "\\Enlace", kPhotos));
  for (std::string folder :
       {std::string(kPhotos) + "\\2019", album + "\\Dentro", std::string(kAlbums) + "\\Nada",
        std::string(kAlbums) + "\\Enlace", std::string(kAlbums) + "\\..\\Imágenes"}) {
    auto refused = albums::add_to_album(context, db_, kOrganizerRoot, folder, Strings{photo});
    ASSERT_FALSE(refused) << folder;
    // The message repeats the folder as the caller gave it, with the climb unresolved.
    EXPECT_EQ(refused.error(), CoreError::invalid(folder + " no es un álbum de tu biblioteca"));
  }
  EXPECT_EQ(runs(), "1");
  EXPECT_EQ(names_of(photo), 2u);

  junction_to_usb_albums();
  // Roma has to exist behind the junction too; otherwise the refusal could be about a missing
  // album and not about the drive.
  pc_.mkdirs("E:\\Álbumes\\Roma");
  auto cross = albums::add_to_album(context, db_, kOrganizerRoot, album, Strings{photo});
  ASSERT_FALSE(cross);
  EXPECT_EQ(cross.error().text(),
            "los álbumes están en otra unidad que tu biblioteca: ahí no se pueden crear enlaces "
            "duros");
  EXPECT_EQ(runs(), "1");
}

TEST_F(AlbumsTest, TakingOutNeverRemovesALastOrALibraryName) {
  const std::string photo = std::string(kPhotos) + "\\2019\\a.jpg";
  const std::string linked = std::string(kAlbums) + "\\Roma\\a.jpg";
  const std::string alone = std::string(kAlbums) + "\\Roma\\solo.jpg";
  pc_.write(photo, "foto");
  link(linked, photo);
  pc_.write(alone, "sola");
  ASSERT_TRUE(albums::save_album_link(db_, linked, photo));
  // This row claims that the file is a link of the library photo, but on disk it has a single
  // name. The link count must win over the row, or taking it out would delete the photo.
  ASSERT_TRUE(albums::save_album_link(db_, alone, photo));
  auto context = this->context();
  // The library name of a photo with one album link has two names as well.
  auto removed = albums::remove_from_album(context, db_, kOrganizerRoot,
                                           Strings{photo, alone, linked});
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(removed->done, 1u);
  EXPECT_EQ(removed->failed, 2u);
  EXPECT_EQ(removed->first_error, photo + " no está en tus álbumes");
  EXPECT_TRUE(pc_.exists(photo));
  EXPECT_FALSE(pc_.exists(linked));
  EXPECT_TRUE(pc_.exists(alone));
  EXPECT_EQ(names_of(photo), 1u);
  EXPECT_EQ(link_rows(), (Rows{{alone, photo}}));
  // first_error holds just the first refusal of a call, so the lone file is tried again by itself
  // to see its own message.
  auto again = albums::remove_from_album(context, db_, kOrganizerRoot, Strings{alone});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first_error, "«" + alone + "» ya no es un enlace: quitarlo borraría la foto");
  EXPECT_EQ(actions(),
            (Rows{{"quitar_enlace", "hecha", "Quitada del álbum (sigue en su año)"}}));
}

TEST_F(AlbumsTest, ARebuildRestoresOnlyRowsWithinTheLibrary) {
  const std::string photo = std::string(kPhotos) + "\\2019\\a.jpg";
  pc_.write(photo, "foto");
  // Neither the link nor its folders exist. The rebuild has to make Roma\Día 1 before it can link.
  const std::string gone = std::string(kAlbums) + "\\Roma\\Día 1\\a.jpg";
  ASSERT_TRUE(albums::save_album_link(db_, gone, photo));
  // Rows that reach out of the library, as an edited database or an old list could hold; and a
  // row that passes through a junction to a system folder.
  pc_.mkdirs("C:\\Windows\\Temp");
  ASSERT_TRUE(os().files().create_junction(std::string(kAlbums) + "\\J", "C:\\Windows\\Temp"));
  ASSERT_TRUE(albums::save_album_link(db_, "C:\\Users\\usuario\\x.jpg", photo));
  ASSERT_TRUE(albums::save_album_link(db_, std::string(kAlbums) + "\\R\\w.dll",
                                      "C:\\Windows\\System32\\kernel32.dll"));
  // The file named by the row exists, so the row cannot be passed over merely because its source
  // is missing: it has to be rejected for where it points.
  pc_.write("C:\\Windows\\System32\\kernel32.dll");
  const std::string through = std::string(kAlbums) + "\\J\\nueva\\a.jpg";
  ASSERT_TRUE(albums::save_album_link(db_, through, photo));

  // Of the four rows, two lie outside the library by their text and are not counted. The one
  // through the junction J looks correct as text, so it counts as missing and fails later, when
  // the rebuild meets the junction.
  EXPECT_EQ(albums::count_missing_album_links(db_, kOrganizerRoot).value(), 2u);
  auto context = this->context();
  auto rebuilt = albums::rebuild_albums(context, db_);
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_EQ(rebuilt->done, 1u);
  EXPECT_EQ(rebuilt->failed, 1u);
  EXPECT_EQ(rebuilt->first_error,
            "Quib no puede tocar «" + through +
                "»: pasa por un acceso directo de carpeta (enlace o unión).");
  EXPECT_EQ(names_of(gone), 2u);
  EXPECT_FALSE(pc_.exists("C:\\Users\\usuario\\x.jpg"));
  EXPECT_FALSE(pc_.exists(std::string(kAlbums) + "\\R"));
  // The refused place got no folder either.
  EXPECT_FALSE(pc_.exists("C:\\Windows\\Temp\\nueva"));
  EXPECT_EQ(actions(), (Rows{{"enlazar", "hecha", "Álbum rehecho"}}));
  // The refused row stays in the table and is still reported as missing. It has to be deleted
  // below before a rebuild can come out with no failures.
  EXPECT_EQ(albums::count_missing_album_links(db_, kOrganizerRoot).value(), 1u);

  // Nothing missing any more (the refused row aside): a run with nothing done.
  ASSERT_TRUE(albums::delete_album_link(db_, through));
  auto idle = albums::rebuild_albums(context, db_);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->done + idle->failed, 0u);
  // A rebuild with nothing to do still records its run, unlike the upkeep further down.
  EXPECT_EQ(runs(), "2");
}

TEST_F(AlbumsTest, DeletingEverywhereFindsTheLibraryName) {
  const std::string photo = std::string(kPhotos) + "\\2019\\a.jpg";
  const Strings names = {std::string(kAlbums) + "\\A\\a.jpg", std::string(kAlbums) + "\\B\\a.jpg",
                         std::string(kAlbums) + "\\C\\x\\a.jpg"};
  auto context = this->context();
  struct Case {
    const char* what;
    bool record;                // the album names have rows naming the library file
    bool give_library;          // the library file is given, not an album name
    std::size_t album_names;
    std::uint32_t done;
  };
  // `done` counts the names removed, album links plus the library file: 3 + 1, 0 + 1, 2 + 1 and 1
  // + 1. The last case has no row that leads from the album to the library, so the library name
  // must be found from the file itself. A case that gives an album name needs at least one.
  const Case cases[] = {
      {"three album names with their rows", true, false, 3, 4},
      {"a library photo in no album", false, true, 0, 1},
      {"a library photo in two albums", false, true, 2, 3},
      {"an album name without a row", false, false, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case deleted the photo under all its names, so each case writes it anew.
    pc_.write(photo, c.what);
    for (std::size_t i = 0; i < c.album_names; ++i) {
      link(names[i], photo);
      if (c.record) {
        ASSERT_TRUE(albums::save_album_link(db_, names[i], photo));
      }
    }
    const std::string given = c.give_library ? photo : names[0];
    auto deleted = albums::delete_photo_everywhere(context, db_, kOrganizerRoot, given);
    ASSERT_TRUE(deleted) << deleted.error().text();
    EXPECT_EQ(deleted->done, c.done);
    EXPECT_EQ(deleted->failed, 0u) << deleted->first_error.value_or("");
    EXPECT_FALSE(pc_.exists(photo));
    for (const std::string& name : names) EXPECT_FALSE(pc_.exists(name)) << name;
    // Whichever name was given, the trash entry is the library one, so restoring it would bring
    // the photo back to its year and not to an album.
    EXPECT_EQ(trashed().back(), photo);
    EXPECT_EQ(link_rows(), Rows{});
  }
  EXPECT_EQ(trashed().size(), 4u);

  // A library file given is the one that goes, even beside another library name of it.
  const std::string other_name = std::string(kPhotos) + "\\2018\\a.jpg";
  pc_.write(photo, "dos nombres en la biblioteca");
  link(other_name, photo);
  auto given = albums::delete_photo_everywhere(context, db_, kOrganizerRoot, photo);
  ASSERT_TRUE(given) << given.error().text();
  EXPECT_EQ(trashed().back(), photo);
  EXPECT_TRUE(pc_.exists(other_name));
}

TEST_F(AlbumsTest, DeletingEverywhereAPhotoThatLivesOnlyInAlbums) {
  const std::string first = std::string(kAlbums) + "\\A\\a.jpg";
  const std::string second = std::string(kAlbums) + "\\B\\a.jpg";
  pc_.write(first, "solo en álbumes");
  link(second, first);
  // Both rows name a library file that does not exist. The deletion must not rely on them and has
  // to treat the photo as one that has no library name.
  ASSERT_TRUE(albums::save_album_link(db_, first, std::string(kPhotos) + "\\2019\\otra.jpg"));
  ASSERT_TRUE(albums::save_album_link(db_, second, std::string(kPhotos) + "\\2019\\otra.jpg"));
  auto context = this->context();
  auto deleted = albums::delete_photo_everywhere(context, db_, kOrganizerRoot, second);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(deleted->done, 2u);
  EXPECT_EQ(trashed(), Strings{second});
  EXPECT_FALSE(pc_.exists(first));
  EXPECT_EQ(link_rows(), Rows{});
  // The order protects the photo: the other album name is removed first, while the file still has
  // the name that was given, and that last name then goes to the trash instead of being unlinked.
  EXPECT_EQ(actions(), (Rows{{"quitar_enlace", "hecha", "Borrada de todas partes"},
                             {"papelera", "hecha", "Borrada de todas partes"}}));

  // Neither a library file nor an album file: refused before any run.
  const std::string runs_before = runs();
  pc_.write("D:\\Fuera\\c.jpg");
  // The albums folder itself is not a photo in an album, and the last path starts in Álbumes but
  // resolves to D:\Biblioteca\Otra.
  for (std::string outside : {std::string("D:\\Fuera\\c.jpg"), std::string(kAlbums),
                              std::string(kAlbums) + "\\..\\Otra\\c.jpg"}) {
    auto refused = albums::delete_photo_everywhere(context, db_, kOrganizerRoot, outside);
    ASSERT_FALSE(refused) << outside;
    EXPECT_EQ(refused.error(),
              CoreError::invalid(outside + " no está en tu biblioteca ni en tus álbumes"));
  }
  EXPECT_EQ(runs(), runs_before);
  // `first` lies in an album and so passes the check of place, but it was deleted above. The
  // caller gets a message of its own for that.
  auto missing = albums::delete_photo_everywhere(context, db_, kOrganizerRoot, first);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "«" + first + "» ya no existe.");
}

TEST_F(AlbumsTest, TheOldAlbumsListIsImportedOnceWithinTheLibrary) {
  const std::string list = maintenance::albums_file_path(kOrganizerRoot);
  // Without a list nothing is imported and the mark is not set, so a list that turns up later can
  // still be read.
  EXPECT_EQ(albums::import_existing_albums(db_, kOrganizerRoot, list).value(), 0u);
  EXPECT_FALSE(albums::albums_imported(db_));
  // Two of the nine lines survive. A byte order mark, mixed line endings, spaces around the bar
  // and a last line without an ending must all be tolerated. Relative paths start at the library
  // root, and \Biblioteca\... takes the root's drive. The last four lines are well formed but
  // leave the library or put an album inside Imágenes. The photos are not written here, so a row
  // does not need its files to exist.
  pc_.write(list,
            "\xEF\xBB\xBF# álbumes de antes\r\n"
            "\r\n"
            "sin separador\r\n"
            "Viajes\\Roma\\a.jpg | Imágenes\\2019\\a.jpg\r\n"
            "  D:\\Biblioteca\\Álbumes\\Playa\\b.jpg   |   \\Biblioteca\\Vídeos\\2020\\b.mp4\n"
            "..\\..\\Windows\\x.jpg | Imágenes\\2019\\a.jpg\n"
            "Álbumes\\R\\a.jpg | Imágenes\\2019\\..\\..\\..\\Windows\\win.ini\n"
            "Álbumes\\R\\c.jpg | C:\\Users\\usuario\\c.jpg\n"
            "Imágenes\\2019\\d.jpg | Imágenes\\2019\\a.jpg");
  EXPECT_EQ(albums::import_existing_albums(db_, kOrganizerRoot, list).value(), 2u);
  EXPECT_EQ(link_rows(),
            (Rows{{"D:\\Biblioteca\\Viajes\\Roma\\a.jpg", "D:\\Biblioteca\\Imágenes\\2019\\a.jpg"},
                  {"D:\\Biblioteca\\Álbumes\\Playa\\b.jpg",
                   "D:\\Biblioteca\\Vídeos\\2020\\b.mp4"}}));
  EXPECT_TRUE(albums::albums_imported(db_));
  // The mark is the time of the import, taken from the fixture's clock.
  EXPECT_EQ(scalar(db_, "SELECT valor FROM ajustes WHERE clave = 'albumes_importados'"), kNow);
}

class AlbumUpkeepTest : public AlbumsTest {
 protected:
  // Runs one pass with a context of its own. The origin given here is what the run's row shows as
  // "programada".
  Result<albums::AlbumUpkeepResult> upkeep() {
    auto context = this->context();
    return albums::maintain_albums(context, db_, kOrganizerRoot, trash::RunOrigin::Programada);
  }
};

TEST_F(AlbumUpkeepTest, AlbumFilesBecomeLinksOfTheLibrary) {
  const std::string library = std::string(kPhotos) + "\\2018\\playa.jpg";
  const std::string copy = std::string(kAlbums) + "\\Verano\\playa copia.jpg";
  const std::string fresh = std::string(kAlbums) + "\\Verano\\nueva.jpg";
  const std::string linked = std::string(kAlbums) + "\\Verano\\ya enlazada.jpg";
  pc_.write(library, "la misma foto");
  pc_.write(copy, "la misma foto");
  pc_.write(fresh, "una foto nueva");
  // The date taken picks the year folder: 2019-07-04 sends the photo to Imágenes\2019. Since that
  // folder already holds another nueva.jpg, the photo is filed as "nueva (2).jpg".
  ASSERT_TRUE(os().shell().set_media_date(fresh, platform::MediaDateKey::DateTaken,
                                          ticks_of("2019-07-04T10:00:00Z")));
  pc_.write(std::string(kPhotos) + "\\2019\\nueva.jpg", "otra foto con el nombre");
  link(linked, library);

  auto result = upkeep();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->texts, Strings{});
  // Two album files were settled, although it took four actions: a move and a link for the new
  // photo, the trash and a link for the copy. The file that was already a link is not counted.
  EXPECT_EQ(result->done, 2u);
  const std::string filed = std::string(kPhotos) + "\\2019\\nueva (2).jpg";
  // The three names are the library photo, the link made beforehand and the former copy, now a
  // link too.
  EXPECT_EQ(names_of(copy), 3u);
  EXPECT_EQ(names_of(fresh), 2u);
  EXPECT_EQ(pc_.read(filed), "una foto nueva");
  EXPECT_EQ(trashed(), Strings{copy});
  // The link that existed before the pass gets no row: the upkeep records the links it makes, not
  // those it finds.
  EXPECT_EQ(link_rows(), (Rows{{fresh, filed}, {copy, library}}));
  EXPECT_EQ(actions(), (Rows{{"mover", "hecha", "Foto nueva de un álbum, a su año (2019)"},
                             {"enlazar", "hecha", "Álbum sin espacio extra"},
                             {"papelera", "hecha", "Copia en un álbum: ya está en la biblioteca"},
                             {"enlazar", "hecha", "Álbum sin espacio extra"}}));
  EXPECT_EQ(scalar(db_, "SELECT descripcion || ' ' || origen FROM ejecuciones"),
            "Álbumes sin espacio extra programada");

  // Only links left: no run.
  auto idle = upkeep();
  ASSERT_TRUE(idle);
  // A second pass over the same albums changes nothing and leaves no run, so repeated scheduled
  // passes do not fill the journal.
  EXPECT_EQ(*idle, albums::AlbumUpkeepResult{});
  EXPECT_EQ(runs(), "1");
}

TEST_F(AlbumUpkeepTest, AFailedLinkLeavesTheRowThatARebuildRestores) {
  const std::string fresh = std::string(kAlbums) + "\\Verano\\nueva.jpg";
  pc_.write(fresh, "una foto nueva");
  ASSERT_TRUE(os().shell().set_media_date(fresh, platform::MediaDateKey::DateTaken,
                                          ticks_of("2019-07-04T10:00:00Z")));
  // The link fails after the photo has been moved to its year, the worst moment: the album has
  // lost its name for it and the link is not there yet.
  pc_.pc().faults().fail_next("CreateHardLink", 1, win::kDiskFull);
  auto result = upkeep();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->failed, 1u);
  EXPECT_FALSE(pc_.exists(fresh));
  const std::string filed = std::string(kPhotos) + "\\2019\\nueva.jpg";
  // The row is kept although the link failed. It is the one record of where the album's name
  // belongs, and without it the rebuild below would have nothing to restore.
  EXPECT_EQ(link_rows(), (Rows{{fresh, filed}}));
  EXPECT_EQ(albums::count_missing_album_links(db_, kOrganizerRoot).value(), 1u);
  auto context = this->context();
  auto rebuilt = albums::rebuild_albums(context, db_);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->done, 1u);
  EXPECT_EQ(names_of(fresh), 2u);
}

TEST_F(AlbumUpkeepTest, AnEditedVersionKeepsTheLibraryPlace) {
  const std::string library = std::string(kPhotos) + "\\2019\\foto.jpg";
  const std::string edited = std::string(kAlbums) + "\\Verano\\foto.jpg";
  // Both files share their name and date taken but differ in content, so they are two versions of
  // one photo, not copies.
  put(library, "original", std::chrono::hours(48));
  put(edited, "editada", std::chrono::hours(1));
  for (const std::string& path : {library, edited}) {
    ASSERT_TRUE(os().shell().set_media_date(path, platform::MediaDateKey::DateTaken,
                                            ticks_of("2019-07-04T10:00:00Z")));
  }
  auto result = upkeep();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->done, 1u);
  // The edited content takes over the library path and the original goes to the trash under that
  // same path. The album file becomes a link to it, so both names show the edited version.
  EXPECT_EQ(pc_.read(library), "editada");
  EXPECT_EQ(names_of(edited), 2u);
  EXPECT_EQ(trashed(), Strings{library});
  EXPECT_EQ(link_rows(), (Rows{{edited, library}}));
}

// ("hold_file" is the helper of support/hold_helper.cpp.)
TEST_F(AlbumUpkeepTest, AFileHeldOpenWaitsForALaterPass) {
  const std::string fresh = std::string(kAlbums) + "\\Verano\\nueva.jpg";
  pc_.write(fresh, "todavía copiándose");
  {
    // The helper is a separate process and therefore gets the path on the host, not the emulated
    // one. Waiting for "holding" makes sure that the file is open before the pass starts.
    HelperProcess hold("hold_file", {pc_.host(fresh).string()});
    ASSERT_EQ(hold.read_line().value_or("(nothing)"), "holding");
    auto waiting = upkeep();
    ASSERT_TRUE(waiting) << waiting.error().text();
    // A file in use is neither an error nor a failure: the result stays at its defaults and no run
    // is opened. The pass after the helper's scope picks the file up.
    EXPECT_EQ(*waiting, albums::AlbumUpkeepResult{});
    EXPECT_EQ(runs(), "0");
  }
  auto later = upkeep();
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(later->done, 1u);
  EXPECT_EQ(names_of(fresh), 2u);
}

TEST_F(AlbumUpkeepTest, AlbumsOnAnotherDriveAreOnlyReported) {
  junction_to_usb_albums();
  pc_.write("E:\\Álbumes\\Verano\\nueva.jpg", "una foto nueva");
  auto result = upkeep();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->texts,
            Strings{"D:\\Biblioteca\\Álbumes está en otra unidad que tu biblioteca: ahí no se "
                    "pueden crear enlaces duros, así que las fotos de los álbumes ocupan espacio "
                    "dos veces."});
  // The pass succeeds and explains itself in `texts`. Without a run there is no id, and the photo
  // stays where it was: moving it to its year would leave the album without it, as no hard link
  // can cross volumes.
  EXPECT_EQ(result->run_id, std::nullopt);
  EXPECT_EQ(result->done + result->failed, 0u);
  EXPECT_TRUE(pc_.exists("E:\\Álbumes\\Verano\\nueva.jpg"));
  EXPECT_EQ(runs(), "0");
}

}  // namespace
}  // namespace quib::test
