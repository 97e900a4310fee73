// Files, folders, volumes and the environment of the platform, through quib::os() only: lookup
// without case, stable listings, renames that never replace, one volume per drive letter, hard
// links, stored attributes and owners, files held by another process, junctions and symbolic
// links, read-only drives, copies, open dispositions, known folders and drive queries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using platform::Access;
using platform::DirEntry;
using platform::Disposition;
using platform::DriveType;
using platform::FileTime;
using platform::Follow;
using platform::KnownFolder;
using platform::LinkKind;
using platform::OpenOptions;
using platform::Share;
using platform::emulated::DriveConfig;
using platform::emulated::PcConfig;
namespace attr = platform::attr;
namespace reparse = platform::reparse;

constexpr std::uint32_t kSerialC = 0x5A3C1F20;
constexpr std::uint32_t kSerialD = 0x1B2C3D4E;
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr const char* kDocs = "C:\\Users\\usuario\\Documents";

// Changes files of the PC named by QUIB_PC through its own platform, as another program would:
// each argument is one step, "write:PATH", "delete:PATH", "mkdir:PATH" or "rename:FROM>TO".
QUIB_TEST_HELPER(change_files) {
  if (!test::install_pc_from_environment()) return 90;
  auto& files = os().files();
  for (const std::string& step : args) {
    auto colon = step.find(':');
    if (colon == std::string::npos) return 91;
    std::string verb = step.substr(0, colon);
    std::string path = step.substr(colon + 1);
    OsResult<void> done;
    if (verb == "write") {
      done = platform::write_file(files, path, "x");
    } else if (verb == "delete") {
      done = files.delete_file(path);
    } else if (verb == "mkdir") {
      done = files.create_directory(path);
    } else if (verb == "rename") {
      auto arrow = path.find('>');
      if (arrow == std::string::npos) return 92;
      done = files.rename(path.substr(0, arrow), path.substr(arrow + 1));
    } else {
      return 93;
    }
    if (!done) {
      std::printf("%s: %u\n", step.c_str(), done.error().code);
      return 94;
    }
  }
  return 0;
}

// The PC of these tests: the minimal PC plus a data drive D: and a removable disk E: that is
// unplugged.
void add_drives(PcConfig& config) {
  DriveConfig d;
  d.letter = 'D';
  d.type = DriveType::Fixed;
  d.label = "Datos";
  d.serial = kSerialD;
  d.total_bytes = 1024 * kGiB;
  d.free_bytes = 400 * kGiB;
  config.drives.push_back(d);
  DriveConfig e;
  e.letter = 'E';
  e.type = DriveType::Removable;
  e.label = "USB";
  e.file_system = "FAT32";
  e.serial = 0x0E0E0E0E;
  e.total_bytes = 32 * kGiB;
  e.free_bytes = 30 * kGiB;
  e.present = false;
  config.drives.push_back(e);
}

template <class T>
std::uint32_t code_of(const OsResult<T>& result) {
  return result ? 0 : result.error().code;
}

std::string in_docs(std::string_view name) { return std::string(kDocs) + "\\" + std::string(name); }

FileTime at(int year, unsigned month, unsigned day, int hour = 0) {
  using namespace std::chrono;
  return time_point_cast<platform::FileDuration>(
      sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
      hours{hour});
}

class FilesConformance : public testing::Test {
 protected:
  platform::FileSystem& fs() { return os().files(); }

  std::vector<std::string> names(std::string_view folder) {
    auto entries = fs().list(folder);
    EXPECT_TRUE(entries) << folder;
    std::vector<std::string> result;
    if (entries) {
      for (const auto& entry : *entries) result.push_back(entry.name);
    }
    return result;
  }

  std::optional<DirEntry> entry(std::string_view folder, std::string_view name) {
    auto entries = fs().list(folder);
    if (!entries) return std::nullopt;
    for (const auto& e : *entries) {
      if (e.name == name) return e;
    }
    return std::nullopt;
  }

  test::TestPc pc_{add_drives};
};

TEST_F(FilesConformance, LookupIgnoresCaseAndKeepsTheStoredSpelling) {
  pc_.write(in_docs("Informe Anual.TXT"), "hola");
  pc_.write(in_docs("Árbol Ñandú.txt"), "hola");
  struct Case {
    const char* path;
    const char* stored;
  };
  const Case cases[] = {
      {"c:\\users\\USUARIO\\documents\\informe anual.txt",
       "C:\\Users\\usuario\\Documents\\Informe Anual.TXT"},
      {"C:/Users/usuario/Documents/Informe Anual.TXT",
       "C:\\Users\\usuario\\Documents\\Informe Anual.TXT"},
      {"C:\\Users\\.\\usuario\\Music\\..\\Documents\\\\INFORME ANUAL.txt",
       "C:\\Users\\usuario\\Documents\\Informe Anual.TXT"},
      {"C:\\..\\..\\Users\\usuario\\Documents\\informe anual.txt",
       "C:\\Users\\usuario\\Documents\\Informe Anual.TXT"},
      {"c:\\USERS\\usuario\\DOCUMENTS\\árbol ñandú.TXT",
       "C:\\Users\\usuario\\Documents\\Árbol Ñandú.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto stat = fs().stat(c.path, Follow::Links);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->size, 4u);
    EXPECT_EQ(fs().final_path(c.path).value_or(""), c.stored);
    EXPECT_EQ(platform::read_file(fs(), c.path).value_or(""), "hola");
  }
  // A new name keeps the spelling it was given, below folders found without case.
  ASSERT_TRUE(fs().create_directory("c:\\users\\usuario\\documents\\Nueva Carpeta"));
  EXPECT_EQ(fs().final_path(in_docs("NUEVA CARPETA")).value_or(""),
            "C:\\Users\\usuario\\Documents\\Nueva Carpeta");
  EXPECT_EQ(names(kDocs),
            (std::vector<std::string>{"Informe Anual.TXT", "Nueva Carpeta", "Árbol Ñandú.txt"}));
}

// Lookups without case keep answering right while other processes change the folders: another
// program working through its own platform, or anyone on the host. Each case first looks names
// up (so that the folder's names are known), lets the other process change the folder, and looks
// again: "" as the expected spelling means that nothing answers to the name.
TEST_F(FilesConformance, LookupsWithoutCaseSeeWhatOtherProcessesChange) {
  const std::string folder = in_docs("Carpeta");
  auto at = [&](std::string_view name) { return folder + "\\" + std::string(name); };
  struct Case {
    const char* what;
    std::vector<const char*> files;   // in the folder before
    std::vector<const char*> helper;  // steps of the other program, paths in the folder
    std::function<void(const std::filesystem::path&)> host;     // or a change on the host
    std::vector<std::pair<const char*, const char*>> expected;  // spelling -> stored name
  };
  namespace hostfs = std::filesystem;
  auto host_write = [](const hostfs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f != nullptr) std::fclose(f);
  };
  const std::vector<Case> cases{
      {"another program creates a name",
       {"a.txt"},
       {"write:Nuevo.TXT"},
       nullptr,
       {{"nuevo.txt", "Nuevo.TXT"}, {"A.TXT", "a.txt"}}},
      {"another program removes a name",
       {"Viejo.txt", "b.txt"},
       {"delete:Viejo.txt"},
       nullptr,
       {{"VIEJO.TXT", ""}, {"B.txt", "b.txt"}}},
      {"another program renames a name",
       {"Antes.txt"},
       {"rename:Antes.txt>Despues.txt"},
       nullptr,
       {{"antes.txt", ""}, {"DESPUES.TXT", "Despues.txt"}}},
      {"another program makes a folder",
       {"a.txt"},
       {"mkdir:Año 2024", "write:Año 2024\\X.jpg"},
       nullptr,
       {{"AÑO 2024", "Año 2024"}, {"año 2024\\x.JPG", "Año 2024\\X.jpg"}}},
      {"a spelling that comes first in byte order appears on the host",
       {"foto.JPG"},
       {},
       [&](const hostfs::path& dir) { host_write(dir / "FOTO.JPG"); },
       {{"Foto.jpg", "FOTO.JPG"}, {"foto.JPG", "foto.JPG"}}},
      {"a name is removed on the host",
       {"Foto.JPG"},
       {},
       [](const hostfs::path& dir) { hostfs::remove(dir / "Foto.JPG"); },
       {{"foto.jpg", ""}}},
      {"a name is renamed on the host",
       {"Foto.JPG"},
       {},
       [](const hostfs::path& dir) { hostfs::rename(dir / "Foto.JPG", dir / "Otra.jpg"); },
       {{"foto.jpg", ""}, {"OTRA.JPG", "Otra.jpg"}}},
      {"a rename on the host replaces another name",
       {"Uno.txt", "Dos.txt"},
       {},
       [](const hostfs::path& dir) { hostfs::rename(dir / "Uno.txt", dir / "Dos.txt"); },
       {{"uno.txt", ""}, {"DOS.TXT", "Dos.txt"}}},
      {"two names are exchanged on the host",
       {"Uno.txt", "Dos.txt"},
       {},
       [](const hostfs::path& dir) {
         ::renameat2(AT_FDCWD, (dir / "Uno.txt").c_str(), AT_FDCWD, (dir / "Dos.txt").c_str(),
                     RENAME_EXCHANGE);
       },
       {{"uno.TXT", "Uno.txt"}, {"dos.TXT", "Dos.txt"}}},
      {"a name moves in from another folder on the host",
       {"a.txt"},
       {},
       [&](const hostfs::path& dir) {
         host_write(dir.parent_path() / "Suelto.TXT");
         hostfs::rename(dir.parent_path() / "Suelto.TXT", dir / "Suelto.TXT");
       },
       {{"suelto.txt", "Suelto.TXT"}}},
      {"the folder is replaced on the host",
       {"Viejo.txt"},
       {},
       [&](const hostfs::path& dir) {
         hostfs::remove_all(dir);
         hostfs::create_directory(dir);
         host_write(dir / "Otro.TXT");
       },
       {{"viejo.txt", ""}, {"otro.txt", "Otro.TXT"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc_.mkdirs(folder);
    for (const char* name : c.files) pc_.write(at(name));
    // Every spelling is looked up before the change, in the case that the lookup answers.
    for (const auto& [spelling, stored] : c.expected) (void)fs().final_path(at(spelling));
    if (!c.helper.empty()) {
      std::vector<std::string> steps;
      for (const char* step : c.helper) {
        std::string text = step;
        auto colon = text.find(':');
        std::string rest = text.substr(colon + 1);
        auto arrow = rest.find('>');
        if (arrow == std::string::npos) {
          steps.push_back(text.substr(0, colon + 1) + at(rest));
        } else {
          steps.push_back(text.substr(0, colon + 1) + at(rest.substr(0, arrow)) + ">" +
                          at(rest.substr(arrow + 1)));
        }
      }
      test::HelperProcess other("change_files", steps, pc_.helper_env());
      ASSERT_EQ(other.wait(), 0);
    }
    if (c.host) c.host(pc_.host(folder));
    for (const auto& [spelling, stored] : c.expected) {
      SCOPED_TRACE(spelling);
      auto found = fs().final_path(at(spelling));
      if (std::string_view(stored).empty()) {
        EXPECT_EQ(code_of(found), win::kFileNotFound);
      } else {
        EXPECT_EQ(found.value_or(""), at(stored));
      }
    }
    std::filesystem::remove_all(pc_.host(folder));
  }
}

TEST_F(FilesConformance, MissingItemsAndBadPathsFailWithTheirCodes) {
  pc_.write(in_docs("a.txt"));
  struct Case {
    const char* path;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"C:\\Users\\usuario\\nada.txt", win::kFileNotFound},
      {"C:\\Users\\usuario\\nada\\x.txt", win::kPathNotFound},
      {"C:\\Users\\usuario\\Documents\\a.txt\\x", win::kPathNotFound},
      {"Q:\\x.txt", win::kPathNotFound},
      {"E:\\x.txt", win::kNotReady},
      {"\\\\servidor\\compartido\\x.txt", win::kBadNetPath},
      {"C:\\Users\\usuario\\Documents\\a|b.txt", win::kInvalidName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(code_of(fs().stat(c.path, Follow::NoLinks)), c.code);
    EXPECT_EQ(code_of(platform::read_file(fs(), c.path)), c.code);
  }
  EXPECT_EQ(code_of(fs().create_directory("C:\\Users\\usuario\\nada\\nueva")), win::kPathNotFound);
  EXPECT_EQ(code_of(fs().create_directory(kDocs)), win::kAlreadyExists);
  EXPECT_EQ(code_of(fs().create_directory("c:\\users\\usuario\\DOCUMENTS")), win::kAlreadyExists);
  EXPECT_EQ(code_of(fs().list(in_docs("a.txt"))), win::kDirectory);
  // The drive root itself is a folder.
  auto root = fs().stat("D:\\", Follow::NoLinks);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->is_directory());
}

TEST_F(FilesConformance, ListingsAreStableAndDescribeEachEntry) {
  for (const char* name : {"b.txt", "A.txt", "a1", "ñ.txt", "Z.txt"})
    pc_.write(in_docs(name), "123");
  pc_.mkdirs(in_docs("Carpeta"));
  auto first = names(kDocs);
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(names(kDocs), first);
  // Adding and removing other entries leaves the order of the rest as it was.
  pc_.write(in_docs("m.txt"));
  ASSERT_TRUE(fs().delete_file(in_docs("Z.txt")));
  auto second = names(kDocs);
  std::vector<std::string> kept;
  for (const auto& name : first) {
    if (name != "Z.txt") kept.push_back(name);
  }
  std::vector<std::string> second_without_new;
  for (const auto& name : second) {
    if (name != "m.txt") second_without_new.push_back(name);
  }
  EXPECT_EQ(second_without_new, kept);

  auto file = entry(kDocs, "b.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->stat.attributes, attr::kArchive);
  EXPECT_EQ(file->stat.size, 3u);
  EXPECT_FALSE(file->stat.is_reparse_point());
  auto folder = entry(kDocs, "Carpeta");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->stat.attributes, attr::kDirectory);
  EXPECT_EQ(folder->stat.size, 0u);
}

TEST_F(FilesConformance, EntryByEntryListingMatchesTheWholeListing) {
  for (const char* name : {"b.txt", "A.txt", "ñ.txt"}) pc_.write(in_docs(name), "123");
  pc_.mkdirs(in_docs("Carpeta"));
  // What the host lacks is listed too, for files and folders alike.
  const FileTime created = at(2020, 1, 2, 3);
  ASSERT_TRUE(fs().set_attributes(in_docs("b.txt"), attr::kHidden | attr::kSystem));
  ASSERT_TRUE(fs().set_times(in_docs("b.txt"), created, std::nullopt, std::nullopt));
  ASSERT_TRUE(fs().set_attributes(in_docs("Carpeta"), attr::kHidden));
  auto whole = fs().list(kDocs);
  auto read = fs().list_entries(kDocs);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->stopped);
  ASSERT_EQ(read->entries.size(), whole->size());
  for (std::size_t i = 0; i < whole->size(); ++i) {
    EXPECT_EQ(read->entries[i].name, (*whole)[i].name);
    EXPECT_EQ(read->entries[i].stat.attributes, (*whole)[i].stat.attributes);
    EXPECT_EQ(read->entries[i].stat.size, (*whole)[i].stat.size);
    EXPECT_EQ(read->entries[i].stat.created, (*whole)[i].stat.created);
    const auto one = fs().stat(in_docs(read->entries[i].name), Follow::NoLinks);
    ASSERT_TRUE(one);
    EXPECT_EQ(read->entries[i].stat.attributes, one->attributes) << read->entries[i].name;
    EXPECT_EQ(read->entries[i].stat.created, one->created) << read->entries[i].name;
  }
  auto b = entry(kDocs, "b.txt");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->stat.attributes, attr::kHidden | attr::kSystem);
  EXPECT_EQ(b->stat.created, created);
  EXPECT_EQ(entry(kDocs, "Carpeta").value().stat.attributes, attr::kDirectory | attr::kHidden);
  // A folder that cannot be opened for listing fails the call whole.
  EXPECT_EQ(code_of(fs().list_entries(in_docs("nada"))), win::kFileNotFound);
  EXPECT_EQ(code_of(fs().list_entries(in_docs("b.txt"))), win::kDirectory);
}

TEST_F(FilesConformance, RenameNeverReplacesAndChangesCaseInPlace) {
  pc_.write(in_docs("a.txt"), "a");
  pc_.write(in_docs("b.txt"), "b");
  EXPECT_EQ(code_of(fs().rename(in_docs("a.txt"), in_docs("b.txt"))), win::kAlreadyExists);
  EXPECT_EQ(code_of(fs().rename(in_docs("a.txt"), in_docs("B.TXT"))), win::kAlreadyExists);
  EXPECT_EQ(code_of(fs().rename(in_docs("a.txt"), in_docs("nada\\a.txt"))), win::kPathNotFound);
  EXPECT_EQ(code_of(fs().rename(in_docs("nada.txt"), in_docs("c.txt"))), win::kFileNotFound);
  EXPECT_EQ(pc_.read(in_docs("a.txt")), "a");
  EXPECT_EQ(pc_.read(in_docs("b.txt")), "b");

  // Only the case changes: the same item takes the new spelling.
  ASSERT_TRUE(fs().rename(in_docs("a.txt"), in_docs("A.TXT")));
  EXPECT_EQ(names(kDocs), (std::vector<std::string>{"A.TXT", "b.txt"}));
  EXPECT_EQ(pc_.read(in_docs("A.TXT")), "a");
  pc_.mkdirs(in_docs("fotos\\2024"));
  pc_.write(in_docs("fotos\\2024\\x.jpg"));
  ASSERT_TRUE(fs().rename(in_docs("FOTOS"), in_docs("Fotos")));
  EXPECT_EQ(fs().final_path(in_docs("fotos\\2024\\X.JPG")).value_or(""),
            "C:\\Users\\usuario\\Documents\\Fotos\\2024\\x.jpg");

  // A folder moves with its contents.
  ASSERT_TRUE(fs().rename(in_docs("Fotos"), "C:\\Users\\usuario\\Pictures\\Viaje"));
  EXPECT_TRUE(pc_.exists("C:\\Users\\usuario\\Pictures\\Viaje\\2024\\x.jpg"));
  EXPECT_FALSE(pc_.exists(in_docs("Fotos")));

  // replace() does replace a file.
  ASSERT_TRUE(fs().replace(in_docs("A.TXT"), in_docs("b.txt")));
  EXPECT_EQ(pc_.read(in_docs("b.txt")), "a");
  EXPECT_FALSE(pc_.exists(in_docs("A.TXT")));
  pc_.mkdirs(in_docs("carpeta"));
  pc_.write(in_docs("c.txt"));
  EXPECT_EQ(code_of(fs().replace(in_docs("c.txt"), in_docs("carpeta"))), win::kAccessDenied);
}

TEST_F(FilesConformance, EachDriveLetterIsAVolumeOfItsOwn) {
  pc_.write(in_docs("a.txt"), "a");
  pc_.mkdirs("D:\\Archivo");
  auto moved = fs().rename(in_docs("a.txt"), "D:\\Archivo\\a.txt");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, win::kNotSameDevice);
  EXPECT_EQ(moved.error().message,
            "El sistema no puede mover el archivo a una unidad de disco distinta.");
  EXPECT_EQ(code_of(fs().replace(in_docs("a.txt"), "D:\\Archivo\\a.txt")), win::kNotSameDevice);
  EXPECT_EQ(code_of(fs().create_hard_link("D:\\Archivo\\a.txt", in_docs("a.txt"))),
            win::kNotSameDevice);
  EXPECT_TRUE(pc_.exists(in_docs("a.txt")));
  EXPECT_FALSE(pc_.exists("D:\\Archivo\\a.txt"));

  EXPECT_EQ(fs().information(in_docs("a.txt")).value().volume_serial, kSerialC);
  EXPECT_EQ(fs().information("D:\\Archivo").value().volume_serial, kSerialD);
}

TEST_F(FilesConformance, HardLinksShareOneIdentity) {
  pc_.write(in_docs("original.txt"), "datos");
  pc_.write(in_docs("otro.txt"), "datos");
  ASSERT_TRUE(fs().create_hard_link(in_docs("enlace.txt"), in_docs("original.txt")));
  auto a = fs().information(in_docs("original.txt"));
  auto b = fs().information(in_docs("ENLACE.TXT"));
  auto other = fs().information(in_docs("otro.txt"));
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(a->volume_serial, b->volume_serial);
  EXPECT_EQ(a->file_index, b->file_index);
  EXPECT_NE(a->file_index, other->file_index);
  EXPECT_EQ(a->link_count, 2u);
  EXPECT_EQ(other->link_count, 1u);
  EXPECT_EQ(fs().information(kDocs).value().link_count, 1u);

  EXPECT_EQ(code_of(fs().create_hard_link(in_docs("otro.txt"), in_docs("original.txt"))),
            win::kAlreadyExists);
  EXPECT_EQ(code_of(fs().create_hard_link(in_docs("x.txt"), in_docs("nada.txt"))),
            win::kFileNotFound);
  EXPECT_EQ(code_of(fs().create_hard_link(in_docs("x"), "C:\\Users")), win::kAccessDenied);

  ASSERT_TRUE(fs().delete_file(in_docs("original.txt")));
  auto left = fs().information(in_docs("enlace.txt"));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->link_count, 1u);
  EXPECT_EQ(left->file_index, a->file_index);
  EXPECT_EQ(pc_.read(in_docs("enlace.txt")), "datos");
}

TEST_F(FilesConformance, AttributesOwnerAndCreationTimeMoveWithTheItem) {
  pc_.write(in_docs("f.txt"));
  EXPECT_EQ(fs().owner_sid(in_docs("f.txt")).value_or(""), os().processes().current_user_sid());
  const std::uint32_t bits = attr::kHidden | attr::kSystem | attr::kReadOnly;
  const FileTime created = at(2020, 1, 2, 3);
  ASSERT_TRUE(fs().set_attributes(in_docs("f.txt"), bits));
  ASSERT_TRUE(fs().set_owner_sid(in_docs("f.txt"), "S-1-5-32-544"));
  ASSERT_TRUE(fs().set_times(in_docs("f.txt"), created, std::nullopt, std::nullopt));
  pc_.mkdirs(in_docs("sub"));
  ASSERT_TRUE(fs().rename(in_docs("f.txt"), in_docs("sub\\g.txt")));
  auto stat = fs().stat(in_docs("sub\\g.txt"), Follow::NoLinks);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->attributes, bits);
  EXPECT_EQ(stat->created, created);
  EXPECT_EQ(fs().owner_sid(in_docs("sub\\g.txt")).value_or(""), "S-1-5-32-544");
  EXPECT_EQ(fs().information(in_docs("sub\\g.txt")).value().attributes, bits);

  // Folders keep their bits next to kDirectory; a file with none reports kNormal.
  ASSERT_TRUE(fs().set_attributes(in_docs("sub"), attr::kHidden));
  EXPECT_EQ(fs().stat(in_docs("sub"), Follow::NoLinks).value().attributes,
            attr::kDirectory | attr::kHidden);
  ASSERT_TRUE(fs().set_attributes(in_docs("sub\\g.txt"), attr::kNormal));
  EXPECT_EQ(fs().stat(in_docs("sub\\g.txt"), Follow::NoLinks).value().attributes, attr::kNormal);
  // Times that are not given stay.
  const FileTime modified = at(2021, 6, 7, 8);
  ASSERT_TRUE(fs().set_times(in_docs("sub\\g.txt"), std::nullopt, std::nullopt, modified));
  stat = fs().stat(in_docs("sub\\g.txt"), Follow::NoLinks);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->created, created);
  EXPECT_EQ(stat->modified, modified);
}

TEST_F(FilesConformance, ReadOnlyFilesRefuseChangesButMove) {
  pc_.write(in_docs("solo.txt"), "fijo");
  ASSERT_TRUE(fs().set_attributes(in_docs("solo.txt"), attr::kReadOnly));
  EXPECT_EQ(code_of(fs().delete_file(in_docs("solo.txt"))), win::kAccessDenied);
  EXPECT_EQ(code_of(fs().open(in_docs("solo.txt"),
                              {Access::Write, Disposition::OpenExisting, Share::ReadWrite})),
            win::kAccessDenied);
  EXPECT_EQ(code_of(platform::write_file(fs(), in_docs("solo.txt"), "nuevo")), win::kAccessDenied);
  EXPECT_EQ(pc_.read(in_docs("solo.txt")), "fijo");
  ASSERT_TRUE(fs().rename(in_docs("solo.txt"), in_docs("movido.txt")));
  ASSERT_TRUE(fs().set_attributes(in_docs("movido.txt"), attr::kArchive));
  EXPECT_TRUE(fs().delete_file(in_docs("movido.txt")));

  pc_.mkdirs(in_docs("vacía"));
  ASSERT_TRUE(fs().set_attributes(in_docs("vacía"), attr::kReadOnly));
  EXPECT_EQ(code_of(fs().remove_directory(in_docs("vacía"))), win::kAccessDenied);
  pc_.mkdirs(in_docs("llena"));
  pc_.write(in_docs("llena\\x.txt"));
  EXPECT_EQ(code_of(fs().remove_directory(in_docs("llena"))), win::kDirNotEmpty);
  EXPECT_EQ(code_of(fs().remove_directory(in_docs("llena\\x.txt"))), win::kDirectory);
  EXPECT_EQ(code_of(fs().delete_file(in_docs("llena"))), win::kAccessDenied);
}

TEST_F(FilesConformance, AFileHeldByAnotherProcessStaysWhereItIs) {
  const std::string held = in_docs("Proyecto\\Datos\\abierto.txt");
  pc_.write(held, "en uso");
  pc_.write(in_docs("Proyecto\\Datos\\libre.txt"));
  pc_.write(in_docs("Otro\\suelto.txt"));
  test::HelperProcess holder("hold_file", {pc_.host(held).string()});
  ASSERT_EQ(holder.read_line().value_or("(nothing)"), "holding");

  EXPECT_EQ(code_of(fs().delete_file(held)), win::kSharingViolation);
  EXPECT_EQ(code_of(fs().rename(held, in_docs("movido.txt"))), win::kSharingViolation);
  EXPECT_EQ(code_of(fs().rename(in_docs("Proyecto"), in_docs("Otro\\Proyecto"))),
            win::kSharingViolation);
  EXPECT_EQ(code_of(fs().rename(in_docs("proyecto\\datos"), in_docs("Datos"))),
            win::kSharingViolation);
  EXPECT_EQ(code_of(fs().open(held, {Access::Read, Disposition::OpenExisting, Share::None})),
            win::kSharingViolation);
  // Others still read it and copy it, and what lies beside it is free.
  EXPECT_EQ(pc_.read(held), "en uso");
  EXPECT_TRUE(fs().copy_file(held, in_docs("copia.txt")));
  EXPECT_TRUE(fs().delete_file(in_docs("Proyecto\\Datos\\libre.txt")));
  EXPECT_TRUE(fs().rename(in_docs("Otro"), in_docs("Otro2")));
  EXPECT_TRUE(pc_.exists(held));

  holder.kill();
  holder.wait();
  EXPECT_TRUE(fs().rename(in_docs("Proyecto"), in_docs("Otro2\\Proyecto")));
  EXPECT_TRUE(fs().delete_file(in_docs("Otro2\\Proyecto\\Datos\\abierto.txt")));
}

TEST_F(FilesConformance, OwnHandlesShareAsTheirShareModeSays) {
  pc_.write(in_docs("f.txt"), "x");
  {
    auto exclusive =
        fs().open(in_docs("f.txt"), {Access::Read, Disposition::OpenExisting, Share::None});
    ASSERT_TRUE(exclusive);
    EXPECT_EQ(code_of(fs().open(in_docs("f.txt"), {})), win::kSharingViolation);
    EXPECT_EQ(code_of(fs().delete_file(in_docs("f.txt"))), win::kSharingViolation);
    EXPECT_EQ(code_of(fs().copy_file(in_docs("f.txt"), in_docs("g.txt"))), win::kSharingViolation);
  }
  {
    auto shared = fs().open(in_docs("f.txt"), {});
    ASSERT_TRUE(shared);
    EXPECT_TRUE(fs().open(in_docs("F.TXT"), {}));
    EXPECT_EQ(code_of(fs().open(in_docs("f.txt"),
                                {Access::ReadWrite, Disposition::OpenExisting, Share::None})),
              win::kSharingViolation);
  }
  EXPECT_TRUE(fs().open(in_docs("f.txt"), {Access::Read, Disposition::OpenExisting, Share::None}));
  {
    // A reader that lets others delete: the file can be renamed and deleted under it, and the
    // handle still reads what it opened.
    auto reader = fs().open(in_docs("f.txt"),
                            {Access::Read, Disposition::OpenExisting, Share::ReadWriteDelete});
    ASSERT_TRUE(reader);
    EXPECT_TRUE(fs().rename(in_docs("f.txt"), in_docs("g.txt")));
    EXPECT_TRUE(fs().delete_file(in_docs("g.txt")));
    std::array<std::byte, 4> buffer{};
    auto got = (*reader)->read(buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 1u);
  }
  pc_.write(in_docs("f.txt"), "x");
  EXPECT_TRUE(fs().delete_file(in_docs("f.txt")));
}

TEST_F(FilesConformance, JunctionsAreListedAsLinksAndNeverFollowedByRemoval) {
  pc_.write("C:\\Datos\\Fotos\\a.jpg", "imagen");
  const std::string junction = "C:\\Users\\usuario\\Enlace";
  ASSERT_TRUE(fs().create_junction(junction, "C:\\Datos"));
  EXPECT_EQ(code_of(fs().create_junction(junction, "C:\\Datos")), win::kAlreadyExists);

  auto listed = entry("C:\\Users\\usuario", "Enlace");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->stat.is_name_surrogate());
  EXPECT_TRUE(listed->stat.is_directory());
  EXPECT_EQ(listed->stat.reparse_tag, reparse::kMountPoint);
  auto own = fs().stat(junction, Follow::NoLinks);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->reparse_tag, reparse::kMountPoint);
  auto followed = fs().stat(junction, Follow::Links);
  ASSERT_TRUE(followed);
  EXPECT_TRUE(followed->is_directory());
  EXPECT_FALSE(followed->is_reparse_point());

  // Lookups go through it, without case.
  EXPECT_EQ(platform::read_file(fs(), "c:\\users\\usuario\\ENLACE\\fotos\\A.JPG").value_or(""),
            "imagen");
  EXPECT_EQ(names(junction), std::vector<std::string>{"Fotos"});
  EXPECT_EQ(fs().link_target(junction).value_or(""), "C:\\Datos");
  EXPECT_EQ(fs().final_path("C:\\Users\\usuario\\enlace\\Fotos\\a.jpg").value_or(""),
            "C:\\Datos\\Fotos\\a.jpg");
  EXPECT_EQ(code_of(fs().link_target("C:\\Datos")), win::kNotAReparsePoint);

  // Removing it removes the link only.
  EXPECT_EQ(code_of(fs().delete_file(junction)), win::kAccessDenied);
  ASSERT_TRUE(fs().remove_directory(junction));
  EXPECT_FALSE(pc_.exists(junction));
  EXPECT_EQ(pc_.read("C:\\Datos\\Fotos\\a.jpg"), "imagen");
}

TEST_F(FilesConformance, APathIsToldFreeOfLinksOnlyWhenNothingOnItsWayIsOne) {
  pc_.write("C:\\Datos\\Fotos\\a.jpg", "imagen");
  ASSERT_TRUE(fs().create_junction("C:\\Users\\usuario\\Enlace", "C:\\Datos"));
  const struct {
    const char* path;
    bool free;
  } cases[] = {
      {"C:\\Datos\\Fotos\\a.jpg", true},
      {"C:\\Datos\\Fotos", true},
      {"C:\\Users\\usuario\\Enlace", false},                // the link itself
      {"C:\\Users\\usuario\\Enlace\\Fotos\\a.jpg", false},  // a link on the way
      {"C:\\Datos\\Fotos\\b.jpg", false},                   // missing: cannot be told
      {"Q:\\Datos", false},                                 // no such drive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs().reached_without_links(c.path), c.free) << c.path;
  }
}

TEST_F(FilesConformance, JunctionToAnotherDriveLeadsToThatVolume) {
  pc_.mkdirs("D:\\Archivo");
  const std::string junction = "C:\\Users\\usuario\\EnD";
  ASSERT_TRUE(fs().create_junction(junction, "D:\\Archivo"));
  pc_.write(junction + "\\x.txt", "en D");
  EXPECT_EQ(pc_.read("D:\\Archivo\\x.txt"), "en D");
  EXPECT_EQ(fs().information(junction + "\\x.txt").value().volume_serial, kSerialD);
  EXPECT_EQ(code_of(fs().rename(junction + "\\x.txt", "C:\\Users\\usuario\\x.txt")),
            win::kNotSameDevice);
  EXPECT_TRUE(fs().rename(junction + "\\x.txt", "D:\\y.txt"));
  EXPECT_EQ(code_of(fs().create_junction("C:\\Users\\usuario\\Rel", "Archivo")),
            win::kInvalidParameter);
}

// A junction holds its target whole: renamed into another folder it still leads there.
TEST_F(FilesConformance, ARenamedJunctionKeepsItsTarget) {
  pc_.write("C:\\Datos\\Fotos\\a.jpg", "imagen");
  pc_.mkdirs("C:\\Users\\usuario\\Hondo\\Abajo");
  ASSERT_TRUE(fs().create_junction("C:\\Users\\usuario\\Hondo\\Abajo\\Enlace", "C:\\Datos"));
  ASSERT_TRUE(fs().rename("C:\\Users\\usuario\\Hondo\\Abajo\\Enlace", "C:\\Users\\usuario\\Enlace"));
  EXPECT_EQ(fs().link_target("C:\\Users\\usuario\\Enlace").value_or(""), "C:\\Datos");
  EXPECT_EQ(pc_.read("C:\\Users\\usuario\\Enlace\\Fotos\\a.jpg"), "imagen");
}

TEST_F(FilesConformance, SymbolicLinksAreNameSurrogatesToo) {
  pc_.write("C:\\Datos\\Fotos\\a.jpg", "imagen");
  ASSERT_TRUE(
      fs().create_symbolic_link(in_docs("a.lnk.jpg"), "C:\\Datos\\Fotos\\a.jpg", LinkKind::File));
  ASSERT_TRUE(fs().create_symbolic_link(in_docs("fotos"), "C:\\Datos\\Fotos", LinkKind::Directory));
  ASSERT_TRUE(fs().create_symbolic_link(in_docs("rel.jpg"), "..\\..\\..\\Datos\\Fotos\\a.jpg",
                                        LinkKind::File));

  auto file_link = entry(kDocs, "a.lnk.jpg");
  ASSERT_TRUE(file_link);
  EXPECT_TRUE(file_link->stat.is_name_surrogate());
  EXPECT_FALSE(file_link->stat.is_directory());
  EXPECT_EQ(file_link->stat.reparse_tag, reparse::kSymlink);
  auto folder_link = entry(kDocs, "fotos");
  ASSERT_TRUE(folder_link);
  EXPECT_TRUE(folder_link->stat.is_name_surrogate());
  EXPECT_TRUE(folder_link->stat.is_directory());
  EXPECT_EQ(folder_link->stat.reparse_tag, reparse::kSymlink);

  EXPECT_EQ(fs().link_target(in_docs("rel.jpg")).value_or(""), "C:\\Datos\\Fotos\\a.jpg");
  EXPECT_EQ(pc_.read(in_docs("a.lnk.jpg")), "imagen");
  EXPECT_EQ(fs().stat(in_docs("fotos\\a.jpg"), Follow::Links).value().size, 6u);

  ASSERT_TRUE(fs().delete_file(in_docs("a.lnk.jpg")));
  EXPECT_EQ(code_of(fs().delete_file(in_docs("fotos"))), win::kAccessDenied);
  ASSERT_TRUE(fs().remove_directory(in_docs("fotos")));
  EXPECT_EQ(pc_.read("C:\\Datos\\Fotos\\a.jpg"), "imagen");
  EXPECT_EQ(names(kDocs), std::vector<std::string>{"rel.jpg"});
}

TEST_F(FilesConformance, AReadOnlyDriveRefusesEveryWrite) {
  pc_.write("D:\\Fotos\\a.jpg", "imagen");
  pc_.mkdirs("D:\\Vacía");
  pc_.write(in_docs("c.txt"), "c");
  pc_.edit([](PcConfig& config) { config.drive('D')->read_only = true; });

  const std::vector<std::pair<const char*, std::function<OsResult<void>()>>> writes = {
      {"write new", [&] { return platform::write_file(fs(), "D:\\nuevo.txt", "x"); }},
      {"write existing",
       [&] {
         return platform::write_file(fs(), "D:\\Fotos\\a.jpg", "x", Disposition::OpenExisting);
       }},
      {"open for writing",
       [&]() -> OsResult<void> {
         TRY(fs().open("D:\\Fotos\\a.jpg",
                       {Access::ReadWrite, Disposition::OpenExisting, Share::ReadWrite}));
         return {};
       }},
      {"create folder", [&] { return fs().create_directory("D:\\Nueva"); }},
      {"remove folder", [&] { return fs().remove_directory("D:\\Vacía"); }},
      {"delete", [&] { return fs().delete_file("D:\\Fotos\\a.jpg"); }},
      {"rename", [&] { return fs().rename("D:\\Fotos\\a.jpg", "D:\\b.jpg"); }},
      {"replace", [&] { return fs().replace("D:\\Fotos\\a.jpg", "D:\\b.jpg"); }},
      {"copy onto it", [&] { return fs().copy_file(in_docs("c.txt"), "D:\\c.txt"); }},
      {"hard link", [&] { return fs().create_hard_link("D:\\h.jpg", "D:\\Fotos\\a.jpg"); }},
      {"junction", [&] { return fs().create_junction("D:\\J", "D:\\Fotos"); }},
      {"symbolic link",
       [&] { return fs().create_symbolic_link("D:\\s.jpg", "D:\\Fotos\\a.jpg", LinkKind::File); }},
      {"set times",
       [&] {
         return fs().set_times("D:\\Fotos\\a.jpg", std::nullopt, std::nullopt, at(2020, 1, 1));
       }},
      {"set attributes", [&] { return fs().set_attributes("D:\\Fotos\\a.jpg", attr::kHidden); }},
      {"set owner", [&] { return fs().set_owner_sid("D:\\Fotos\\a.jpg", "S-1-5-18"); }},
  };
  for (const auto& [name, write] : writes) {
    auto result = write();
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().code, win::kWriteProtect) << name;
    EXPECT_EQ(result.error().message, "El medio está protegido contra escritura.") << name;
  }
  // Reading goes on as before, and so does copying off the drive.
  EXPECT_EQ(pc_.read("D:\\Fotos\\a.jpg"), "imagen");
  EXPECT_EQ(names("D:\\"), (std::vector<std::string>{"Fotos", "Vacía"}));
  EXPECT_TRUE(fs().copy_file("D:\\Fotos\\a.jpg", in_docs("a.jpg")));
  EXPECT_EQ(pc_.read(in_docs("a.jpg")), "imagen");
}

// The program's own reads and copies leave a file's last access as it was: a program's last use
// is read from its executables' access times.
TEST_F(FilesConformance, ReadingOrCopyingAFileKeepsItsLastAccess) {
  pc_.write(in_docs("tool.exe"), "binario");
  const FileTime accessed = at(2020, 3, 4, 5);
  const FileTime modified = at(2019, 1, 2, 3);
  ASSERT_TRUE(fs().set_times(in_docs("tool.exe"), std::nullopt, accessed, modified));
  EXPECT_EQ(platform::read_file(fs(), in_docs("tool.exe")).value_or(""), "binario");
  ASSERT_TRUE(fs().copy_file(in_docs("tool.exe"), in_docs("copia.exe")));
  auto stat = fs().stat(in_docs("tool.exe"), Follow::NoLinks);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->accessed, accessed);
}

TEST_F(FilesConformance, CopyKeepsDataAttributesAndLastWriteTime) {
  pc_.write(in_docs("origen.txt"), "contenido");
  const FileTime modified = at(2019, 5, 6, 7);
  ASSERT_TRUE(fs().set_times(in_docs("origen.txt"), std::nullopt, std::nullopt, modified));
  ASSERT_TRUE(fs().set_attributes(in_docs("origen.txt"), attr::kHidden | attr::kReadOnly));
  ASSERT_TRUE(fs().copy_file(in_docs("origen.txt"), in_docs("copia.txt")));
  pc_.mkdirs("D:\\Copias");
  ASSERT_TRUE(fs().copy_file(in_docs("origen.txt"), "D:\\Copias\\copia.txt"));
  for (const char* copy : {"C:\\Users\\usuario\\Documents\\copia.txt", "D:\\Copias\\copia.txt"}) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(pc_.read(copy), "contenido");
    auto stat = fs().stat(copy, Follow::NoLinks);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->modified, modified);
    EXPECT_EQ(stat->attributes, attr::kHidden | attr::kReadOnly);
  }
  EXPECT_NE(fs().information(in_docs("copia.txt")).value().file_index,
            fs().information(in_docs("origen.txt")).value().file_index);

  pc_.write(in_docs("otro.txt"), "otro");
  EXPECT_EQ(code_of(fs().copy_file(in_docs("origen.txt"), in_docs("otro.txt"))), win::kFileExists);
  EXPECT_EQ(code_of(fs().copy_file(in_docs("origen.txt"), in_docs("OTRO.TXT"))), win::kFileExists);
  EXPECT_EQ(pc_.read(in_docs("otro.txt")), "otro");
  EXPECT_EQ(code_of(fs().copy_file(kDocs, in_docs("carpeta"))), win::kAccessDenied);
  EXPECT_EQ(code_of(fs().copy_file(in_docs("nada.txt"), in_docs("x.txt"))), win::kFileNotFound);
}

TEST_F(FilesConformance, OpenDispositions) {
  struct Case {
    Disposition disposition;
    bool existed;
    std::uint32_t code;      // 0: opens
    std::uint64_t size = 0;  // the size once open
  };
  const Case cases[] = {
      {Disposition::OpenExisting, true, 0, 7},
      {Disposition::OpenExisting, false, win::kFileNotFound},
      {Disposition::CreateNew, true, win::kFileExists},
      {Disposition::CreateNew, false, 0, 0},
      {Disposition::CreateAlways, true, 0, 0},
      {Disposition::CreateAlways, false, 0, 0},
      {Disposition::OpenAlways, true, 0, 7},
      {Disposition::OpenAlways, false, 0, 0},
      {Disposition::TruncateExisting, true, 0, 0},
      {Disposition::TruncateExisting, false, win::kFileNotFound},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = in_docs("f" + std::to_string(n++) + ".txt");
    SCOPED_TRACE(path);
    if (c.existed) pc_.write(path, "antiguo");
    auto handle = fs().open(path, {Access::ReadWrite, c.disposition, Share::ReadWrite});
    EXPECT_EQ(code_of(handle), c.code);
    if (!handle) {
      EXPECT_EQ(pc_.exists(path), c.existed);
      continue;
    }
    EXPECT_EQ((*handle)->size().value_or(99), c.size);
    ASSERT_TRUE((*handle)->seek(0, platform::SeekFrom::End));
    ASSERT_TRUE((*handle)->write(std::as_bytes(std::span("!", 1))));
    handle->reset();
    EXPECT_EQ(pc_.read(path), c.size == 7 ? "antiguo!" : "!");
  }
  EXPECT_EQ(code_of(fs().open(kDocs, {})), win::kAccessDenied);
  EXPECT_EQ(code_of(fs().open(in_docs("nada\\f.txt"),
                              {Access::Write, Disposition::CreateAlways, Share::ReadWrite})),
            win::kPathNotFound);
}

TEST_F(FilesConformance, HandlesReadWriteAndDescribeTheirFile) {
  pc_.write(in_docs("f.txt"), "0123456789");
  auto reader = fs().open(in_docs("f.txt"), {});
  ASSERT_TRUE(reader);
  std::array<std::byte, 4> buffer{};
  ASSERT_EQ((*reader)->seek(8, platform::SeekFrom::Begin).value_or(0), 8u);
  EXPECT_EQ((*reader)->read(buffer).value_or(0), 2u);
  EXPECT_EQ((*reader)->read(buffer).value_or(9), 0u);
  EXPECT_EQ(code_of((*reader)->write(std::as_bytes(std::span("x", 1)))), win::kAccessDenied);
  auto info = (*reader)->information();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->file_index, fs().information(in_docs("f.txt")).value().file_index);
  EXPECT_EQ(info->volume_serial, kSerialC);
  EXPECT_EQ(info->size, 10u);

  auto writer =
      fs().open(in_docs("f.txt"), {Access::Write, Disposition::OpenExisting, Share::ReadWrite});
  ASSERT_TRUE(writer);
  EXPECT_EQ(code_of((*writer)->read(buffer)), win::kAccessDenied);
  ASSERT_TRUE((*writer)->set_size(4));
  ASSERT_TRUE((*writer)->flush());
  EXPECT_EQ((*reader)->size().value_or(0), 4u);
}

TEST_F(FilesConformance, KnownFoldersAndSystemFolders) {
  auto& env = os().env();
  const KnownFolder all[] = {
      KnownFolder::Profile,         KnownFolder::Desktop,         KnownFolder::Documents,
      KnownFolder::Downloads,       KnownFolder::Pictures,        KnownFolder::Videos,
      KnownFolder::Music,           KnownFolder::RoamingAppData,  KnownFolder::LocalAppData,
      KnownFolder::LocalAppDataLow, KnownFolder::ProgramFiles,    KnownFolder::ProgramFilesX86,
      KnownFolder::ProgramData,     KnownFolder::Windows,         KnownFolder::StartMenu,
      KnownFolder::Programs,        KnownFolder::CommonStartMenu, KnownFolder::CommonPrograms,
      KnownFolder::Public,          KnownFolder::PublicDesktop,   KnownFolder::CameraRoll,
      KnownFolder::Screenshots,     KnownFolder::SavedPictures,
  };
  for (KnownFolder folder : all) {
    SCOPED_TRACE(std::string(platform::known_folder_name(folder)));
    EXPECT_EQ(platform::known_folder_from_name(platform::known_folder_name(folder)), folder);
    auto path = env.known_folder(folder);
    ASSERT_TRUE(path);
    auto stat = fs().stat(*path, Follow::Links);
    ASSERT_TRUE(stat);
    EXPECT_TRUE(stat->is_directory());
    EXPECT_EQ(fs().final_path(*path).value_or(""), *path);
  }
  EXPECT_EQ(env.known_folder(KnownFolder::Pictures).value_or(""), "C:\\Users\\usuario\\Pictures");
  EXPECT_EQ(env.known_folder(KnownFolder::CameraRoll).value_or(""),
            "C:\\Users\\usuario\\Pictures\\Camera Roll");
  EXPECT_EQ(env.known_folder(KnownFolder::Programs).value_or(""),
            "C:\\Users\\usuario\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
  EXPECT_EQ(env.known_folder(KnownFolder::CommonStartMenu).value_or(""),
            "C:\\ProgramData\\Microsoft\\Windows\\Start Menu");
  EXPECT_EQ(env.system_directory().value_or(""), "C:\\Windows\\System32");
  EXPECT_EQ(env.windows_directory(), "C:\\Windows");
  EXPECT_EQ(env.user_name(), "usuario");
  EXPECT_EQ(env.computer_name(), "PC-CASA");
  EXPECT_TRUE(fs().stat(env.variable("TEMP").value_or("?"), Follow::Links).value().is_directory());
  EXPECT_EQ(platform::known_folder_from_name("pictures"), std::nullopt);

  // A folder that the PC does not define is missing.
  pc_.edit([](PcConfig& config) { config.known_folders.erase("Music"); });
  EXPECT_EQ(code_of(env.known_folder(KnownFolder::Music)), win::kFileNotFound);
}

TEST_F(FilesConformance, EnvironmentVariablesIgnoreCase) {
  auto& env = os().env();
  EXPECT_EQ(env.variable("appdata").value_or(""), "C:\\Users\\usuario\\AppData\\Roaming");
  EXPECT_EQ(env.variable("APPDATA"), env.variable("AppData"));
  EXPECT_EQ(env.variable("SystemRoot").value_or(""), "C:\\Windows");
  EXPECT_EQ(env.variable("QUIB_NO_EXISTE"), std::nullopt);
  EXPECT_EQ(env.variable("OneDrive"), std::nullopt);
  env.set_variable("Quib_Prueba", "1");
  EXPECT_EQ(env.variable("QUIB_PRUEBA").value_or(""), "1");
  env.set_variable("TEMP", "C:\\Temp");
  EXPECT_EQ(env.variable("temp").value_or(""), "C:\\Temp");
  env.set_variable("quib_prueba", std::nullopt);
  EXPECT_EQ(env.variable("Quib_Prueba"), std::nullopt);
}

TEST_F(FilesConformance, DrivesAndVolumes) {
  auto& volumes = os().volumes();
  EXPECT_EQ(volumes.logical_drives(), (1u << 2) | (1u << 3));
  EXPECT_EQ(volumes.drive_type("C:\\"), DriveType::Fixed);
  EXPECT_EQ(volumes.drive_type("d:\\"), DriveType::Fixed);
  EXPECT_EQ(volumes.drive_type("E:\\"), DriveType::NoRootDir);
  EXPECT_EQ(volumes.drive_type("Q:\\"), DriveType::NoRootDir);

  auto space = volumes.disk_space("c:\\");
  ASSERT_TRUE(space);
  EXPECT_EQ(space->total_bytes, 256 * kGiB);
  EXPECT_EQ(space->free_bytes, 100 * kGiB);
  EXPECT_EQ(space->available_bytes, 100 * kGiB);
  auto info = volumes.volume_information("D:\\");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->label, "Datos");
  EXPECT_EQ(info->file_system, "NTFS");
  EXPECT_EQ(info->serial, kSerialD);
  EXPECT_EQ(code_of(volumes.disk_space("E:\\")), win::kNotReady);
  EXPECT_EQ(code_of(volumes.volume_information("Q:\\")), win::kPathNotFound);

  // Plugging the disk in and changing what the drives report shows at once.
  pc_.edit([](PcConfig& config) {
    config.drive('E')->present = true;
    config.drive('C')->free_bytes = 5 * kGiB;
    config.drive('D')->fail_space_query = true;
    config.drive('C')->fail_volume_query = true;
  });
  EXPECT_EQ(volumes.logical_drives(), (1u << 2) | (1u << 3) | (1u << 4));
  EXPECT_EQ(volumes.drive_type("E:\\"), DriveType::Removable);
  EXPECT_EQ(volumes.volume_information("E:\\").value().file_system, "FAT32");
  EXPECT_EQ(volumes.disk_space("C:\\").value().free_bytes, 5 * kGiB);
  EXPECT_EQ(code_of(volumes.disk_space("D:\\")), win::kNotReady);
  EXPECT_EQ(volumes.volume_information("D:\\").value().serial, kSerialD);
  EXPECT_EQ(code_of(volumes.volume_information("C:\\")), win::kNotReady);
  EXPECT_TRUE(volumes.disk_space("E:\\"));
  EXPECT_TRUE(fs().stat("E:\\", Follow::NoLinks));
}

}  // namespace
}  // namespace quib
