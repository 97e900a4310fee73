// Files, folders, volumes and the environment of the platform, through quib::os() only: lookup
// without case, stable listings, renames that never replace, one volume per drive letter, hard
// links, stored attributes and owners, files held by another process, junctions and symbolic
// links, copies, open dispositions, known folders and drive queries. The cases run on the test
// machine of each backend, in a scratch folder of their own; where the machine cannot do a thing
// (Wine makes no junction or symbolic link) the case is skipped and says why. The cases that
// change the emulated PC itself (a read-only or unplugged drive, a removed known folder, changes
// on the host behind its back, the drives' failure switches) run there only.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/win_path.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/test_machine.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdio.h>

#include <filesystem>

#include "support/test_pc.h"
#endif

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
using platform::Share;
namespace attr = platform::attr;
namespace reparse = platform::reparse;

// Changes files of the test machine through its own platform, as another program would: each
// argument is one step, "write:PATH", "delete:PATH", "mkdir:PATH" or "rename:FROM>TO".
QUIB_TEST_HELPER(change_files) {
  if (!test::install_machine_from_environment()) return 90;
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

template <class T>
std::uint32_t code_of(const OsResult<T>& result) {
  return result ? 0 : result.error().code;
}

FileTime at_time(int year, unsigned month, unsigned day, int hour = 0) {
  using namespace std::chrono;
  return time_point_cast<platform::FileDuration>(
      sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
      hours{hour});
}

// Attributes as the program set them. Wine reports the archive bit on every file whatever was
// set, where Windows keeps what SetFileAttributesW was given.
std::uint32_t as_set(std::uint32_t attributes) {
  return test::kEmulatedMachine ? attributes : attributes & ~attr::kArchive;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The names of a folder in the order it lists them.
std::vector<std::string> listed_names(std::string_view folder) {
  auto entries = os().files().list(folder);
  EXPECT_TRUE(entries) << folder;
  std::vector<std::string> result;
  if (entries) {
    for (const auto& entry : *entries) result.push_back(entry.name);
  }
  return result;
}

class FilesConformance : public testing::Test {
 protected:
  platform::FileSystem& fs() { return os().files(); }
  // A path below this case's scratch folder.
  std::string at(std::string_view rest) const { return dir_ + "\\" + std::string(rest); }

  std::vector<std::string> names(std::string_view folder) { return listed_names(folder); }

  std::optional<DirEntry> entry(std::string_view folder, std::string_view name) {
    auto entries = fs().list(folder);
    if (!entries) return std::nullopt;
    for (const auto& e : *entries) {
      if (e.name == name) return e;
    }
    return std::nullopt;
  }

  // The serial of the system drive, where the scratch folders are.
  std::uint32_t system_serial() {
    auto info = os().volumes().volume_information(dir_.substr(0, 3));
    EXPECT_TRUE(info) << dir_;
    return info ? info->serial : 0;
  }

  test::TestMachine machine_;
  const std::string dir_ = machine_.scratch();
};

// The machine's fixed data drive, or the case is skipped on a machine without one.
#define QUIB_DATA_DRIVE_OR_SKIP(drive)                                                   \
  const auto drive##_found = machine_.data_drive();                                      \
  if (!drive##_found) GTEST_SKIP() << "the machine has no data drive (outside the Wine rig)"; \
  const test::TestDrive drive = *drive##_found

TEST_F(FilesConformance, LookupIgnoresCaseAndKeepsTheStoredSpelling) {
  machine_.write(at("Informe Anual.TXT"), "hola");
  machine_.write(at("Árbol Ñandú.txt"), "hola");
  machine_.mkdirs(at("Otra"));
  std::string slashed = at("Informe Anual.TXT");
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  struct Case {
    std::string path;
    std::string stored;
  };
  const Case cases[] = {
      {text::to_lower(at("informe anual.txt")), at("Informe Anual.TXT")},
      {slashed, at("Informe Anual.TXT")},
      {dir_ + "\\.\\Otra\\..\\\\INFORME ANUAL.txt", at("Informe Anual.TXT")},
      {dir_ + "\\.\\nada\\..\\Informe Anual.TXT", at("Informe Anual.TXT")},
      {"C:\\..\\..\\" + dir_.substr(3) + "\\informe anual.txt", at("Informe Anual.TXT")},
      {text::to_upper(dir_) + "\\árbol ñandú.TXT", at("Árbol Ñandú.txt")},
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
  ASSERT_TRUE(fs().create_directory(text::to_lower(dir_) + "\\Nueva Carpeta"));
  EXPECT_EQ(fs().final_path(at("NUEVA CARPETA")).value_or(""), at("Nueva Carpeta"));
  EXPECT_EQ(sorted(names(dir_)), (std::vector<std::string>{"Informe Anual.TXT", "Nueva Carpeta",
                                                            "Otra", "Árbol Ñandú.txt"}));
}

// Lookups without case keep answering right while another program changes the folder through
// its own platform. Each case first looks names up (so that the folder's names are known), lets
// the other program change the folder, and looks again: "" as the expected spelling means that
// nothing answers to the name.
TEST_F(FilesConformance, LookupsWithoutCaseSeeWhatOtherProcessesChange) {
  const std::string folder = at("Carpeta");
  auto in = [&](std::string_view name) { return folder + "\\" + std::string(name); };
  struct Case {
    const char* what;
    std::vector<const char*> files;   // in the folder before
    std::vector<const char*> helper;  // steps of the other program, paths in the folder
    std::vector<std::pair<const char*, const char*>> expected;  // spelling -> stored name
  };
  const std::vector<Case> cases{
      {"another program creates a name",
       {"a.txt"},
       {"write:Nuevo.TXT"},
       {{"nuevo.txt", "Nuevo.TXT"}, {"A.TXT", "a.txt"}}},
      {"another program removes a name",
       {"Viejo.txt", "b.txt"},
       {"delete:Viejo.txt"},
       {{"VIEJO.TXT", ""}, {"B.txt", "b.txt"}}},
      {"another program renames a name",
       {"Antes.txt"},
       {"rename:Antes.txt>Despues.txt"},
       {{"antes.txt", ""}, {"DESPUES.TXT", "Despues.txt"}}},
      {"another program makes a folder",
       {"a.txt"},
       {"mkdir:Año 2024", "write:Año 2024\\X.jpg"},
       {{"AÑO 2024", "Año 2024"}, {"año 2024\\x.JPG", "Año 2024\\X.jpg"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.mkdirs(folder);
    for (const char* name : c.files) machine_.write(in(name));
    // Every spelling is looked up before the change, in the case that the lookup answers.
    for (const auto& [spelling, stored] : c.expected) (void)fs().final_path(in(spelling));
    std::vector<std::string> steps;
    for (const char* step : c.helper) {
      std::string text = step;
      auto colon = text.find(':');
      std::string rest = text.substr(colon + 1);
      auto arrow = rest.find('>');
      if (arrow == std::string::npos) {
        steps.push_back(text.substr(0, colon + 1) + in(rest));
      } else {
        steps.push_back(text.substr(0, colon + 1) + in(rest.substr(0, arrow)) + ">" +
                        in(rest.substr(arrow + 1)));
      }
    }
    test::HelperProcess other("change_files", steps, machine_.helper_env());
    ASSERT_EQ(other.wait(), 0) << other.read_line().value_or("");
    for (const auto& [spelling, stored] : c.expected) {
      SCOPED_TRACE(spelling);
      auto found = fs().final_path(in(spelling));
      if (std::string_view(stored).empty()) {
        EXPECT_EQ(code_of(found), win::kFileNotFound);
      } else {
        EXPECT_EQ(found.value_or(""), in(stored));
      }
    }
    ASSERT_TRUE(fs().remove_tree_no_follow(folder));
  }
}

TEST_F(FilesConformance, MissingItemsAndBadPathsFailWithTheirCodes) {
  machine_.write(at("a.txt"));
  struct Case {
    std::string path;
    std::uint32_t code;
  };
  const Case cases[] = {
      {at("nada.txt"), win::kFileNotFound},
      {at("nada\\x.txt"), win::kPathNotFound},
      {at("a.txt\\x"), win::kPathNotFound},
      {"Q:\\x.txt", win::kPathNotFound},
      {"\\\\servidor\\compartido\\x.txt", win::kBadNetPath},
      {at("a|b.txt"), win::kInvalidName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(code_of(fs().stat(c.path, Follow::NoLinks)), c.code);
    EXPECT_EQ(code_of(platform::read_file(fs(), c.path)), c.code);
  }
  EXPECT_EQ(code_of(fs().create_directory(at("nada\\nueva"))), win::kPathNotFound);
  EXPECT_EQ(code_of(fs().create_directory(dir_)), win::kAlreadyExists);
  EXPECT_EQ(code_of(fs().create_directory(text::to_upper(dir_))), win::kAlreadyExists);
  EXPECT_EQ(code_of(fs().list(at("a.txt"))), win::kDirectory);
  // The drive root itself is a folder.
  auto root = fs().stat(dir_.substr(0, 3), Follow::NoLinks);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->is_directory());
}

TEST_F(FilesConformance, ListingsAreStableAndDescribeEachEntry) {
  for (const char* name : {"b.txt", "A.txt", "a1", "ñ.txt", "Z.txt"}) machine_.write(at(name), "123");
  machine_.mkdirs(at("Carpeta"));
  auto first = names(dir_);
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(names(dir_), first);
  // Adding and removing other entries leaves the order of the rest as it was.
  machine_.write(at("m.txt"));
  ASSERT_TRUE(fs().delete_file(at("Z.txt")));
  auto second = names(dir_);
  std::vector<std::string> kept;
  for (const auto& name : first) {
    if (name != "Z.txt") kept.push_back(name);
  }
  std::vector<std::string> second_without_new;
  for (const auto& name : second) {
    if (name != "m.txt") second_without_new.push_back(name);
  }
  EXPECT_EQ(second_without_new, kept);

  auto file = entry(dir_, "b.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->stat.attributes, attr::kArchive);
  EXPECT_EQ(file->stat.size, 3u);
  EXPECT_FALSE(file->stat.is_reparse_point());
  auto folder = entry(dir_, "Carpeta");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->stat.attributes, attr::kDirectory);
  EXPECT_EQ(folder->stat.size, 0u);
}

TEST_F(FilesConformance, EntryByEntryListingMatchesTheWholeListing) {
  for (const char* name : {"b.txt", "A.txt", "ñ.txt"}) machine_.write(at(name), "123");
  machine_.mkdirs(at("Carpeta"));
  // Attributes and creation times set by the program are listed, for files and folders alike.
  const FileTime created = at_time(2020, 1, 2, 3);
  ASSERT_TRUE(fs().set_attributes(at("b.txt"), attr::kHidden | attr::kSystem));
  // A creation time that the machine cannot keep is refused once read back (Wine).
  auto created_set = fs().set_times(at("b.txt"), created, std::nullopt, std::nullopt);
  if (test::kEmulatedMachine) {
    ASSERT_TRUE(created_set) << created_set.error().text();
  }
  ASSERT_TRUE(fs().set_attributes(at("Carpeta"), attr::kHidden));
  auto whole = fs().list(dir_);
  auto read = fs().list_entries(dir_);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->stopped);
  ASSERT_EQ(read->entries.size(), whole->size());
  for (std::size_t i = 0; i < whole->size(); ++i) {
    EXPECT_EQ(read->entries[i].name, (*whole)[i].name);
    EXPECT_EQ(read->entries[i].stat.attributes, (*whole)[i].stat.attributes);
    EXPECT_EQ(read->entries[i].stat.size, (*whole)[i].stat.size);
    EXPECT_EQ(read->entries[i].stat.created, (*whole)[i].stat.created);
    const auto one = fs().stat(at(read->entries[i].name), Follow::NoLinks);
    ASSERT_TRUE(one);
    EXPECT_EQ(read->entries[i].stat.attributes, one->attributes) << read->entries[i].name;
    EXPECT_EQ(read->entries[i].stat.created, one->created) << read->entries[i].name;
  }
  auto b = entry(dir_, "b.txt");
  ASSERT_TRUE(b);
  EXPECT_EQ(as_set(b->stat.attributes), attr::kHidden | attr::kSystem);
  if (created_set) {
    EXPECT_EQ(b->stat.created, created);
  }
  EXPECT_EQ(entry(dir_, "Carpeta").value().stat.attributes, attr::kDirectory | attr::kHidden);
  // A folder that cannot be opened for listing fails the call whole. FindFirstFileExW answers 3
  // for a missing folder; the emulated PC answers 2.
  EXPECT_EQ(code_of(fs().list_entries(at("nada"))),
            test::kEmulatedMachine ? win::kFileNotFound : win::kPathNotFound);
  EXPECT_EQ(code_of(fs().list_entries(at("b.txt"))), win::kDirectory);
  if (!created_set) {
    GTEST_SKIP() << "the listing matched; this machine keeps no creation time set by the program: "
                 << created_set.error().text();
  }
}

TEST_F(FilesConformance, RenameNeverReplacesAndChangesCaseInPlace) {
  machine_.write(at("a.txt"), "a");
  machine_.write(at("b.txt"), "b");
  EXPECT_EQ(code_of(fs().rename(at("a.txt"), at("b.txt"))), win::kAlreadyExists);
  EXPECT_EQ(code_of(fs().rename(at("a.txt"), at("B.TXT"))), win::kAlreadyExists);
  EXPECT_EQ(code_of(fs().rename(at("a.txt"), at("nada\\a.txt"))), win::kPathNotFound);
  EXPECT_EQ(code_of(fs().rename(at("nada.txt"), at("c.txt"))), win::kFileNotFound);
  EXPECT_EQ(machine_.read(at("a.txt")), "a");
  EXPECT_EQ(machine_.read(at("b.txt")), "b");

  // Only the case changes: the same item takes the new spelling.
  ASSERT_TRUE(fs().rename(at("a.txt"), at("A.TXT")));
  EXPECT_EQ(sorted(names(dir_)), (std::vector<std::string>{"A.TXT", "b.txt"}));
  EXPECT_EQ(machine_.read(at("A.TXT")), "a");
  machine_.mkdirs(at("fotos\\2024"));
  machine_.write(at("fotos\\2024\\x.jpg"));
  ASSERT_TRUE(fs().rename(at("FOTOS"), at("Fotos")));
  EXPECT_EQ(fs().final_path(at("fotos\\2024\\X.JPG")).value_or(""), at("Fotos\\2024\\x.jpg"));

  // A folder moves with its contents.
  machine_.mkdirs(at("Imágenes"));
  ASSERT_TRUE(fs().rename(at("Fotos"), at("Imágenes\\Viaje")));
  EXPECT_TRUE(machine_.exists(at("Imágenes\\Viaje\\2024\\x.jpg")));
  EXPECT_FALSE(machine_.exists(at("Fotos")));

  // replace() does replace a file.
  ASSERT_TRUE(fs().replace(at("A.TXT"), at("b.txt")));
  EXPECT_EQ(machine_.read(at("b.txt")), "a");
  EXPECT_FALSE(machine_.exists(at("A.TXT")));
  machine_.mkdirs(at("carpeta"));
  machine_.write(at("c.txt"));
  EXPECT_EQ(code_of(fs().replace(at("c.txt"), at("carpeta"))), win::kAccessDenied);
}

TEST_F(FilesConformance, EachDriveLetterIsAVolumeOfItsOwn) {
  QUIB_DATA_DRIVE_OR_SKIP(data);
  const std::string other = machine_.scratch_on(data);
  machine_.write(at("a.txt"), "a");
  auto moved = fs().rename(at("a.txt"), other + "\\a.txt");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, win::kNotSameDevice);
  EXPECT_EQ(moved.error().text(), test::os_error_text(win::kNotSameDevice));
  if (test::kEmulatedMachine) {
    EXPECT_EQ(moved.error().message,
              "El sistema no puede mover el archivo a una unidad de disco distinta.");
  }
  EXPECT_EQ(code_of(fs().replace(at("a.txt"), other + "\\a.txt")), win::kNotSameDevice);
  EXPECT_EQ(code_of(fs().create_hard_link(other + "\\a.txt", at("a.txt"))), win::kNotSameDevice);
  EXPECT_TRUE(machine_.exists(at("a.txt")));
  EXPECT_FALSE(machine_.exists(other + "\\a.txt"));

  EXPECT_EQ(fs().information(at("a.txt")).value().volume_serial, system_serial());
  EXPECT_EQ(fs().information(other).value().volume_serial, data.serial);
  EXPECT_NE(system_serial(), data.serial);
}

TEST_F(FilesConformance, HardLinksShareOneIdentity) {
  machine_.write(at("original.txt"), "datos");
  machine_.write(at("otro.txt"), "datos");
  machine_.mkdirs(at("Carpeta"));
  ASSERT_TRUE(fs().create_hard_link(at("enlace.txt"), at("original.txt")));
  auto a = fs().information(at("original.txt"));
  auto b = fs().information(at("ENLACE.TXT"));
  auto other = fs().information(at("otro.txt"));
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(a->volume_serial, b->volume_serial);
  EXPECT_EQ(a->file_index, b->file_index);
  EXPECT_NE(a->file_index, other->file_index);
  EXPECT_EQ(a->link_count, 2u);
  EXPECT_EQ(other->link_count, 1u);
  EXPECT_EQ(fs().information(at("Carpeta")).value().link_count, 1u);

  EXPECT_EQ(code_of(fs().create_hard_link(at("otro.txt"), at("original.txt"))), win::kAlreadyExists);
  EXPECT_EQ(code_of(fs().create_hard_link(at("x.txt"), at("nada.txt"))), win::kFileNotFound);
  EXPECT_EQ(code_of(fs().create_hard_link(at("x"), at("Carpeta"))), win::kAccessDenied);

  ASSERT_TRUE(fs().delete_file(at("original.txt")));
  auto left = fs().information(at("enlace.txt"));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->link_count, 1u);
  EXPECT_EQ(left->file_index, a->file_index);
  EXPECT_EQ(machine_.read(at("enlace.txt")), "datos");
}

TEST_F(FilesConformance, AttributesOwnerAndCreationTimeMoveWithTheItem) {
  machine_.write(at("f.txt"));
  EXPECT_EQ(fs().owner_sid(at("f.txt")).value_or(""), os().processes().current_user_sid());
  const std::uint32_t bits = attr::kHidden | attr::kSystem | attr::kReadOnly;
  const FileTime created = at_time(2020, 1, 2, 3);
  ASSERT_TRUE(fs().set_attributes(at("f.txt"), bits));
  // An owner or a creation time that the machine does not keep is refused once read back (Wine):
  // what was kept is checked, and the case is skipped at its end.
  std::vector<std::string> not_kept;
  auto owned = fs().set_owner_sid(at("f.txt"), "S-1-5-32-544");
  auto dated = fs().set_times(at("f.txt"), created, std::nullopt, std::nullopt);
  for (const auto* result : {&owned, &dated}) {
    if (test::kEmulatedMachine) {
      ASSERT_TRUE(*result) << result->error().text();
    }
    if (!*result) not_kept.push_back(result->error().text());
  }
  machine_.mkdirs(at("sub"));
  ASSERT_TRUE(fs().rename(at("f.txt"), at("sub\\g.txt")));
  auto stat = fs().stat(at("sub\\g.txt"), Follow::NoLinks);
  ASSERT_TRUE(stat);
  EXPECT_EQ(as_set(stat->attributes), bits);
  if (dated) {
    EXPECT_EQ(stat->created, created);
  }
  if (owned) {
    EXPECT_EQ(fs().owner_sid(at("sub\\g.txt")).value_or(""), "S-1-5-32-544");
  }
  EXPECT_EQ(as_set(fs().information(at("sub\\g.txt")).value().attributes), bits);

  // Folders keep their bits next to kDirectory; a file with none reports kNormal (Wine says
  // archive).
  ASSERT_TRUE(fs().set_attributes(at("sub"), attr::kHidden));
  EXPECT_EQ(fs().stat(at("sub"), Follow::NoLinks).value().attributes,
            attr::kDirectory | attr::kHidden);
  ASSERT_TRUE(fs().set_attributes(at("sub\\g.txt"), attr::kNormal));
  const std::uint32_t none = fs().stat(at("sub\\g.txt"), Follow::NoLinks).value().attributes;
  if (!test::kEmulatedMachine && none == attr::kArchive) {
    not_kept.push_back("a file given no attributes reads as archive");
  } else {
    EXPECT_EQ(none, attr::kNormal);
  }
  // Times that are not given stay.
  const FileTime modified = at_time(2021, 6, 7, 8);
  ASSERT_TRUE(fs().set_times(at("sub\\g.txt"), std::nullopt, std::nullopt, modified));
  stat = fs().stat(at("sub\\g.txt"), Follow::NoLinks);
  ASSERT_TRUE(stat);
  // (Wine, which keeps no creation time, derives one from the other times.)
  if (dated) {
    EXPECT_EQ(stat->created, created);
  }
  EXPECT_EQ(stat->modified, modified);
  if (!not_kept.empty()) {
    std::string what;
    for (const auto& text : not_kept) what += " [" + text + "]";
    GTEST_SKIP() << "the rest passed; this machine does not keep what the program set:" << what;
  }
}

TEST_F(FilesConformance, ReadOnlyFilesRefuseChangesButMove) {
  machine_.write(at("solo.txt"), "fijo");
  ASSERT_TRUE(fs().set_attributes(at("solo.txt"), attr::kReadOnly));
  EXPECT_EQ(code_of(fs().delete_file(at("solo.txt"))), win::kAccessDenied);
  // Wine run as root opens a read-only file for writing and removes a read-only folder: the
  // host's permission bits, by which it keeps the attribute, do not bind root.
  bool root_wrote = false;
  auto writer = fs().open(at("solo.txt"), {Access::Write, Disposition::OpenExisting, Share::ReadWrite});
  if (writer && !test::kEmulatedMachine) {
    root_wrote = true;
  } else {
    EXPECT_EQ(code_of(writer), win::kAccessDenied);
    EXPECT_EQ(code_of(platform::write_file(fs(), at("solo.txt"), "nuevo")), win::kAccessDenied);
    EXPECT_EQ(machine_.read(at("solo.txt")), "fijo");
  }
  if (writer) writer->reset();
  ASSERT_TRUE(fs().rename(at("solo.txt"), at("movido.txt")));
  ASSERT_TRUE(fs().set_attributes(at("movido.txt"), attr::kArchive));
  EXPECT_TRUE(fs().delete_file(at("movido.txt")));

  machine_.mkdirs(at("vacía"));
  ASSERT_TRUE(fs().set_attributes(at("vacía"), attr::kReadOnly));
  auto removed = fs().remove_directory(at("vacía"));
  if (removed && !test::kEmulatedMachine) {
    root_wrote = true;
  } else {
    EXPECT_EQ(code_of(removed), win::kAccessDenied);
  }
  machine_.mkdirs(at("llena"));
  machine_.write(at("llena\\x.txt"));
  EXPECT_EQ(code_of(fs().remove_directory(at("llena"))), win::kDirNotEmpty);
  EXPECT_EQ(code_of(fs().remove_directory(at("llena\\x.txt"))), win::kDirectory);
  EXPECT_EQ(code_of(fs().delete_file(at("llena"))), win::kAccessDenied);
  ASSERT_TRUE(fs().delete_file(at("llena\\x.txt")));
  ASSERT_TRUE(fs().remove_directory(at("llena")));
  EXPECT_FALSE(machine_.exists(at("llena")));
  if (root_wrote) {
    GTEST_SKIP() << "the rest passed; Wine run as root opened a read-only file for writing or "
                    "removed a read-only folder, which Windows refuses with 5";
  }
}

// ("hold_file" is the helper of support/hold_helper.cpp.)
TEST_F(FilesConformance, AFileHeldByAnotherProcessStaysWhereItIs) {
  const std::string held = at("Proyecto\\Datos\\abierto.txt");
  machine_.write(held, "en uso");
  machine_.write(at("Proyecto\\Datos\\libre.txt"));
  machine_.write(at("Otro\\suelto.txt"));
  test::HelperProcess holder("hold_file", {machine_.host(held).string()});
  ASSERT_EQ(holder.read_line().value_or("(nothing)"), "holding");

  EXPECT_EQ(code_of(fs().delete_file(held)), win::kSharingViolation);
  EXPECT_EQ(code_of(fs().rename(held, at("movido.txt"))), win::kSharingViolation);
  EXPECT_EQ(code_of(fs().open(held, {Access::Read, Disposition::OpenExisting, Share::None})),
            win::kSharingViolation);
  // Nor does a folder above it move. Wine moves it, which Windows refuses: it is put back.
  bool wine_moved = false;
  const std::pair<std::string, std::string> above[] = {
      {at("Proyecto"), at("Otro\\Proyecto")},
      {text::to_lower(at("proyecto\\datos")), at("Datos")},
  };
  for (const auto& [from, to] : above) {
    SCOPED_TRACE(from);
    auto moved = fs().rename(from, to);
    if (moved && !test::kEmulatedMachine) {
      wine_moved = true;
      ASSERT_TRUE(fs().rename(to, from));
      continue;
    }
    EXPECT_EQ(code_of(moved), win::kSharingViolation);
  }
  // The emulated PC holds a file as a program that lets others read it: they read it and copy it.
  // The helper on Windows opens it with no sharing at all, and there even a read is refused.
  if (test::kEmulatedMachine) {
    EXPECT_EQ(machine_.read(held), "en uso");
    EXPECT_TRUE(fs().copy_file(held, at("copia.txt")));
    EXPECT_EQ(machine_.read(at("copia.txt")), "en uso");
  } else {
    EXPECT_EQ(code_of(platform::read_file(fs(), held)), win::kSharingViolation);
    EXPECT_EQ(code_of(fs().copy_file(held, at("copia.txt"))), win::kSharingViolation);
  }
  // What lies beside it is free.
  EXPECT_TRUE(fs().delete_file(at("Proyecto\\Datos\\libre.txt")));
  EXPECT_TRUE(fs().rename(at("Otro"), at("Otro2")));
  EXPECT_TRUE(machine_.exists(held));

  holder.kill();
  holder.wait();
  EXPECT_TRUE(fs().rename(at("Proyecto"), at("Otro2\\Proyecto")));
  EXPECT_TRUE(fs().delete_file(at("Otro2\\Proyecto\\Datos\\abierto.txt")));
  if (wine_moved) {
    GTEST_SKIP() << "the file itself stayed; Wine renames a folder above a file held with no "
                    "sharing, which Windows refuses";
  }
}

TEST_F(FilesConformance, OwnHandlesShareAsTheirShareModeSays) {
  machine_.write(at("f.txt"), "x");
  {
    auto exclusive = fs().open(at("f.txt"), {Access::Read, Disposition::OpenExisting, Share::None});
    ASSERT_TRUE(exclusive);
    EXPECT_EQ(code_of(fs().open(at("f.txt"), {})), win::kSharingViolation);
    EXPECT_EQ(code_of(fs().delete_file(at("f.txt"))), win::kSharingViolation);
    EXPECT_EQ(code_of(fs().copy_file(at("f.txt"), at("g.txt"))), win::kSharingViolation);
  }
  {
    auto shared = fs().open(at("f.txt"), {});
    ASSERT_TRUE(shared);
    EXPECT_TRUE(fs().open(at("F.TXT"), {}));
    EXPECT_EQ(code_of(fs().open(at("f.txt"),
                                {Access::ReadWrite, Disposition::OpenExisting, Share::None})),
              win::kSharingViolation);
  }
  EXPECT_TRUE(fs().open(at("f.txt"), {Access::Read, Disposition::OpenExisting, Share::None}));
  {
    // A reader that lets others delete: the file can be renamed and deleted under it, and the
    // handle still reads what it opened.
    auto reader =
        fs().open(at("f.txt"), {Access::Read, Disposition::OpenExisting, Share::ReadWriteDelete});
    ASSERT_TRUE(reader);
    EXPECT_TRUE(fs().rename(at("f.txt"), at("g.txt")));
    EXPECT_TRUE(fs().delete_file(at("g.txt")));
    std::array<std::byte, 4> buffer{};
    auto got = (*reader)->read(buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 1u);
  }
  machine_.write(at("f.txt"), "x");
  EXPECT_TRUE(fs().delete_file(at("f.txt")));
}

TEST_F(FilesConformance, JunctionsAreListedAsLinksAndNeverFollowedByRemoval) {
  machine_.write(at("Datos\\Fotos\\a.jpg"), "imagen");
  const std::string junction = at("Enlace");
  QUIB_JUNCTION_OR_SKIP(junction, at("Datos"));
  EXPECT_EQ(code_of(fs().create_junction(junction, at("Datos"))), win::kAlreadyExists);

  auto listed = entry(dir_, "Enlace");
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
  EXPECT_EQ(platform::read_file(fs(), text::to_lower(dir_) + "\\ENLACE\\fotos\\A.JPG").value_or(""),
            "imagen");
  EXPECT_EQ(names(junction), std::vector<std::string>{"Fotos"});
  EXPECT_EQ(fs().link_target(junction).value_or(""), at("Datos"));
  EXPECT_EQ(fs().final_path(at("enlace\\Fotos\\a.jpg")).value_or(""), at("Datos\\Fotos\\a.jpg"));
  EXPECT_EQ(code_of(fs().link_target(at("Datos"))), win::kNotAReparsePoint);
  // A walk that holds folders refuses it (ERROR_CANT_ACCESS_FILE).
  EXPECT_EQ(code_of(fs().open_folder_no_follow(junction, platform::MissingFolders::Fail)), 1920u);

  // Removing it removes the link only.
  EXPECT_EQ(code_of(fs().delete_file(junction)), win::kAccessDenied);
  ASSERT_TRUE(fs().remove_directory(junction));
  EXPECT_FALSE(machine_.exists(junction));
  EXPECT_EQ(machine_.read(at("Datos\\Fotos\\a.jpg")), "imagen");
}

// look() answers stat(NoLinks) and, of the item or of the folder of a missing item, whether the
// way to it crosses a link; reached_without_links tells an existing item whose way crosses none.
TEST_F(FilesConformance, OneLookTellsTheAttributesAndWhetherTheWayCrossesALink) {
  machine_.write(at("Datos\\Fotos\\a.jpg"), "imagen");
  struct Case {
    std::string path;
    std::uint32_t code;              // 0: the attributes were read
    bool free;                       // what look() tells
    std::optional<bool> reached;     // what reached_without_links tells, where it is asked
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      auto look = fs().look(c.path);
      EXPECT_EQ(look.free_of_links, c.free);
      EXPECT_EQ(code_of(look.stat), c.code);
      if (c.reached) {
        EXPECT_EQ(fs().reached_without_links(c.path), *c.reached);
      }
      auto stat = fs().stat(c.path, Follow::NoLinks);
      ASSERT_EQ(stat.has_value(), look.stat.has_value());
      if (stat) {
        EXPECT_EQ(look.stat->attributes, stat->attributes);
        EXPECT_EQ(look.stat->reparse_tag, stat->reparse_tag);
        EXPECT_EQ(look.stat->size, stat->size);
        EXPECT_EQ(look.stat->created, stat->created);
        EXPECT_EQ(look.stat->modified, stat->modified);
      }
    }
  };
  check({
      {at("Datos\\Fotos\\a.jpg"), 0, true, true},
      {at("Datos\\Fotos"), 0, true, true},
      // Missing: its folder is free, but the item itself cannot be told free.
      {at("Datos\\Fotos\\b.jpg"), win::kFileNotFound, true, false},
      {text::to_lower(dir_) + "\\datos\\fotos\\A.JPG", 0, false, std::nullopt},  // another spelling
      {at("Datos\\Nada\\b.jpg"), win::kPathNotFound, false, std::nullopt},
      {"Q:\\Datos", win::kPathNotFound, false, false},  // no such drive
  });
  QUIB_JUNCTION_OR_SKIP(at("Enlace"), at("Datos"));
  check({
      {at("Enlace"), 0, false, false},                // the link itself
      {at("Enlace\\Fotos\\a.jpg"), 0, false, false},  // a link on the way
      {at("Enlace\\b.jpg"), win::kFileNotFound, false, std::nullopt},
  });
}

TEST_F(FilesConformance, JunctionToAnotherDriveLeadsToThatVolume) {
  QUIB_DATA_DRIVE_OR_SKIP(data);
  const std::string archive = machine_.scratch_on(data);
  const std::string junction = at("EnD");
  QUIB_JUNCTION_OR_SKIP(junction, archive);
  machine_.write(junction + "\\x.txt", "en D");
  EXPECT_EQ(machine_.read(archive + "\\x.txt"), "en D");
  EXPECT_EQ(fs().information(junction + "\\x.txt").value().volume_serial, data.serial);
  EXPECT_EQ(code_of(fs().rename(junction + "\\x.txt", at("x.txt"))), win::kNotSameDevice);
  EXPECT_TRUE(fs().rename(junction + "\\x.txt", archive + "\\y.txt"));
  EXPECT_EQ(code_of(fs().create_junction(at("Rel"), "Archivo")), win::kInvalidParameter);
}

// A junction holds its target whole: renamed into another folder it still leads there.
TEST_F(FilesConformance, ARenamedJunctionKeepsItsTarget) {
  machine_.write(at("Datos\\Fotos\\a.jpg"), "imagen");
  machine_.mkdirs(at("Hondo\\Abajo"));
  QUIB_JUNCTION_OR_SKIP(at("Hondo\\Abajo\\Enlace"), at("Datos"));
  ASSERT_TRUE(fs().rename(at("Hondo\\Abajo\\Enlace"), at("Enlace")));
  EXPECT_EQ(fs().link_target(at("Enlace")).value_or(""), at("Datos"));
  EXPECT_EQ(machine_.read(at("Enlace\\Fotos\\a.jpg")), "imagen");
}

// A symbolic link is checked once made: a machine that reports one made without making it (Wine)
// fails the call, and the case is skipped there.
TEST_F(FilesConformance, SymbolicLinksAreNameSurrogatesToo) {
  machine_.write(at("Datos\\Fotos\\a.jpg"), "imagen");
  machine_.mkdirs(at("Docs"));
  auto first = fs().create_symbolic_link(at("Docs\\a.lnk.jpg"), at("Datos\\Fotos\\a.jpg"),
                                         LinkKind::File);
  if (!first && !test::kEmulatedMachine) {
    GTEST_SKIP() << "this machine made no symbolic link: " << first.error().text();
  }
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(fs().create_symbolic_link(at("Docs\\fotos"), at("Datos\\Fotos"), LinkKind::Directory));
  ASSERT_TRUE(
      fs().create_symbolic_link(at("Docs\\rel.jpg"), "..\\Datos\\Fotos\\a.jpg", LinkKind::File));

  auto file_link = entry(at("Docs"), "a.lnk.jpg");
  ASSERT_TRUE(file_link);
  EXPECT_TRUE(file_link->stat.is_name_surrogate());
  EXPECT_FALSE(file_link->stat.is_directory());
  EXPECT_EQ(file_link->stat.reparse_tag, reparse::kSymlink);
  auto folder_link = entry(at("Docs"), "fotos");
  ASSERT_TRUE(folder_link);
  EXPECT_TRUE(folder_link->stat.is_name_surrogate());
  EXPECT_TRUE(folder_link->stat.is_directory());
  EXPECT_EQ(folder_link->stat.reparse_tag, reparse::kSymlink);

  EXPECT_EQ(fs().link_target(at("Docs\\rel.jpg")).value_or(""), at("Datos\\Fotos\\a.jpg"));
  EXPECT_EQ(machine_.read(at("Docs\\a.lnk.jpg")), "imagen");
  EXPECT_EQ(fs().stat(at("Docs\\fotos\\a.jpg"), Follow::Links).value().size, 6u);

  ASSERT_TRUE(fs().delete_file(at("Docs\\a.lnk.jpg")));
  EXPECT_EQ(code_of(fs().delete_file(at("Docs\\fotos"))), win::kAccessDenied);
  ASSERT_TRUE(fs().remove_directory(at("Docs\\fotos")));
  EXPECT_EQ(machine_.read(at("Datos\\Fotos\\a.jpg")), "imagen");
  EXPECT_EQ(names(at("Docs")), std::vector<std::string>{"rel.jpg"});
}

// The program's own reads and copies leave a file's last access as it was: a program's last use
// is read from its executables' access times.
TEST_F(FilesConformance, ReadingOrCopyingAFileKeepsItsLastAccess) {
  machine_.write(at("tool.exe"), "binario");
  const FileTime accessed = at_time(2020, 3, 4, 5);
  const FileTime modified = at_time(2019, 1, 2, 3);
  ASSERT_TRUE(fs().set_times(at("tool.exe"), std::nullopt, accessed, modified));
  EXPECT_EQ(platform::read_file(fs(), at("tool.exe")).value_or(""), "binario");
  ASSERT_TRUE(fs().copy_file(at("tool.exe"), at("copia.exe")));
  auto stat = fs().stat(at("tool.exe"), Follow::NoLinks);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->accessed, accessed);
}

TEST_F(FilesConformance, CopyKeepsDataAttributesAndLastWriteTime) {
  QUIB_DATA_DRIVE_OR_SKIP(data);
  const std::string copies = machine_.scratch_on(data);
  machine_.write(at("origen.txt"), "contenido");
  const FileTime modified = at_time(2019, 5, 6, 7);
  ASSERT_TRUE(fs().set_times(at("origen.txt"), std::nullopt, std::nullopt, modified));
  ASSERT_TRUE(fs().set_attributes(at("origen.txt"), attr::kHidden | attr::kReadOnly));
  ASSERT_TRUE(fs().copy_file(at("origen.txt"), at("copia.txt")));
  ASSERT_TRUE(fs().copy_file(at("origen.txt"), copies + "\\copia.txt"));
  for (const std::string& copy : {at("copia.txt"), copies + "\\copia.txt"}) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(machine_.read(copy), "contenido");
    auto stat = fs().stat(copy, Follow::NoLinks);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->modified, modified);
    EXPECT_EQ(as_set(stat->attributes), attr::kHidden | attr::kReadOnly);
  }
  EXPECT_NE(fs().information(at("copia.txt")).value().file_index,
            fs().information(at("origen.txt")).value().file_index);

  machine_.write(at("otro.txt"), "otro");
  EXPECT_EQ(code_of(fs().copy_file(at("origen.txt"), at("otro.txt"))), win::kFileExists);
  EXPECT_EQ(code_of(fs().copy_file(at("origen.txt"), at("OTRO.TXT"))), win::kFileExists);
  EXPECT_EQ(machine_.read(at("otro.txt")), "otro");
  machine_.mkdirs(at("Carpeta"));
  EXPECT_EQ(code_of(fs().copy_file(at("Carpeta"), at("copia de carpeta"))), win::kAccessDenied);
  EXPECT_EQ(code_of(fs().copy_file(at("nada.txt"), at("x.txt"))), win::kFileNotFound);
}

// Which last-write time a copy carries, to the tick, by path and through held folders alike: the
// source's (as it was when the copy began), or the one copy_file_timed is given, which reports
// the copy and the source as their handles see them once the data is written. The backup gives
// each copy the time its listing read, and both backends must agree on it.
TEST_F(FilesConformance, ACopyCarriesTheSourcesLastWriteTimeToTheTickOrTheOneGiven) {
  QUIB_DATA_DRIVE_OR_SKIP(data);
  const std::string copies = machine_.scratch_on(data);
  machine_.write(at("origen.txt"), "contenido");
  // 07:00:00.1234567: no whole second, to the last tick.
  const FileTime modified = at_time(2019, 5, 6, 7) + platform::FileDuration(1'234'567);
  const FileTime given = at_time(2021, 2, 3, 4) + platform::FileDuration(7'654'321);
  ASSERT_TRUE(fs().set_times(at("origen.txt"), std::nullopt, std::nullopt, modified));
  ASSERT_TRUE(fs().set_attributes(at("origen.txt"), attr::kReadOnly));
  auto here = fs().open_folder_no_follow(dir_, platform::MissingFolders::Fail);
  auto there = fs().open_folder_no_follow(copies, platform::MissingFolders::Fail);
  ASSERT_TRUE(here && there);

  ASSERT_TRUE(fs().copy_file(at("origen.txt"), copies + "\\por ruta.txt"));
  ASSERT_TRUE((*here)->copy_file("origen.txt", **there, "por carpeta.txt"));
  auto timed = (*here)->copy_file_timed("ORIGEN.TXT", **there, "con hora.txt", given);
  ASSERT_TRUE(timed) << timed.error().text();
  for (const char* name : {"por ruta.txt", "por carpeta.txt"}) {
    SCOPED_TRACE(name);
    auto stat = fs().stat(copies + "\\" + name, Follow::NoLinks);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->modified, modified);
  }
  // The time is set on a copy that is read-only, as its source is.
  auto copy = fs().information(copies + "\\con hora.txt");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->modified, given);
  EXPECT_NE(copy->attributes & attr::kReadOnly, 0u);
  EXPECT_EQ(machine_.read(copies + "\\con hora.txt"), "contenido");
  // What the call reports is what the handles saw: the copy on the data drive's volume, the
  // source untouched.
  EXPECT_EQ(timed->copy.size, 9u);
  EXPECT_EQ(timed->copy.modified, given);
  EXPECT_EQ(timed->copy.volume_serial, copy->volume_serial);
  EXPECT_EQ(timed->copy.file_index, copy->file_index);
  EXPECT_EQ(timed->source.size, 9u);
  EXPECT_EQ(timed->source.modified, modified);
  EXPECT_EQ(timed->source.volume_serial, system_serial());
  EXPECT_EQ(fs().stat(at("origen.txt"), Follow::NoLinks)->modified, modified);

  EXPECT_EQ(code_of((*here)->copy_file_timed("origen.txt", **there, "CON HORA.TXT", given)),
            win::kFileExists);
  EXPECT_EQ(code_of((*here)->copy_file_timed("nada.txt", **there, "x.txt", given)),
            win::kFileNotFound);
  EXPECT_FALSE(machine_.exists(copies + "\\x.txt"));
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
    std::string path = at("f" + std::to_string(n++) + ".txt");
    SCOPED_TRACE(path);
    if (c.existed) machine_.write(path, "antiguo");
    auto handle = fs().open(path, {Access::ReadWrite, c.disposition, Share::ReadWrite});
    EXPECT_EQ(code_of(handle), c.code);
    if (!handle) {
      EXPECT_EQ(machine_.exists(path), c.existed);
      continue;
    }
    EXPECT_EQ((*handle)->size().value_or(99), c.size);
    ASSERT_TRUE((*handle)->seek(0, platform::SeekFrom::End));
    ASSERT_TRUE((*handle)->write(std::as_bytes(std::span("!", 1))));
    handle->reset();
    EXPECT_EQ(machine_.read(path), c.size == 7 ? "antiguo!" : "!");
  }
  EXPECT_EQ(code_of(fs().open(dir_, {})), win::kAccessDenied);
  EXPECT_EQ(code_of(fs().open(at("nada\\f.txt"),
                              {Access::Write, Disposition::CreateAlways, Share::ReadWrite})),
            win::kPathNotFound);
  // Writing a whole file over an existing one leaves only what was written.
  const std::string whole = at("entero.bin");
  ASSERT_TRUE(platform::write_file(fs(), whole, "0123456789", Disposition::CreateNew));
  EXPECT_EQ(code_of(platform::write_file(fs(), whole, "x", Disposition::CreateNew)), win::kFileExists);
  ASSERT_TRUE(platform::write_file(fs(), whole, "abc", Disposition::OpenExisting));
  EXPECT_EQ(machine_.read(whole), "abc");
}

TEST_F(FilesConformance, HandlesReadWriteAndDescribeTheirFile) {
  machine_.write(at("f.txt"), "0123456789");
  auto reader = fs().open(at("f.txt"), {});
  ASSERT_TRUE(reader);
  std::array<std::byte, 4> buffer{};
  ASSERT_EQ((*reader)->seek(8, platform::SeekFrom::Begin).value_or(0), 8u);
  EXPECT_EQ((*reader)->read(buffer).value_or(0), 2u);
  EXPECT_EQ((*reader)->read(buffer).value_or(9), 0u);
  EXPECT_EQ(code_of((*reader)->write(std::as_bytes(std::span("x", 1)))), win::kAccessDenied);
  auto info = (*reader)->information();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->file_index, fs().information(at("f.txt")).value().file_index);
  EXPECT_EQ(info->volume_serial, system_serial());
  EXPECT_EQ(info->size, 10u);

  auto writer = fs().open(at("f.txt"), {Access::Write, Disposition::OpenExisting, Share::ReadWrite});
  ASSERT_TRUE(writer);
  EXPECT_EQ(code_of((*writer)->read(buffer)), win::kAccessDenied);
  ASSERT_TRUE((*writer)->set_size(4));
  ASSERT_TRUE((*writer)->flush());
  EXPECT_EQ((*reader)->size().value_or(0), 4u);
}

// Every known folder the machine gives is a folder whose final path is the one given, and
// every name reads back as its folder. The folders are read, never spelt (Wine's profile is
// C:\users\<user>); the emulated PC's own spellings are checked below.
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
  std::vector<std::string> missing;
  std::vector<std::string> off_the_drives;
  for (KnownFolder folder : all) {
    const std::string name(platform::known_folder_name(folder));
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::known_folder_from_name(name), folder);
    auto path = env.known_folder(folder);
    // A Windows machine may lack some (a camera roll, screenshots); the emulated PC has them all.
    if (!path && !test::kEmulatedMachine) {
      EXPECT_EQ(path.error().code, win::kFileNotFound) << path.error().text();
      missing.push_back(name);
      continue;
    }
    ASSERT_TRUE(path) << path.error().text();
    auto stat = fs().stat(*path, Follow::Links);
    ASSERT_TRUE(stat) << *path;
    EXPECT_TRUE(stat->is_directory());
    auto final_path = fs().final_path(*path);
    ASSERT_TRUE(final_path) << final_path.error().text();
    if (!test::kEmulatedMachine && !winpath::drive_letter(*final_path)) {
      off_the_drives.push_back(name + " (" + *final_path + ")");
      continue;
    }
    EXPECT_EQ(*final_path, *path);
  }
  for (const auto& name : missing) std::printf("known folder missing here: %s\n", name.c_str());
  EXPECT_EQ(platform::known_folder_from_name("pictures"), std::nullopt);
  auto system = env.system_directory();
  ASSERT_TRUE(system);
  EXPECT_TRUE(text::starts_with_ignoring_case(*system, env.windows_directory() + "\\")) << *system;
  EXPECT_TRUE(fs().stat(*system, Follow::Links).value().is_directory());
  EXPECT_EQ(env.known_folder(KnownFolder::Windows).value_or(""), env.windows_directory());
  EXPECT_FALSE(env.computer_name().empty());
  EXPECT_FALSE(env.user_name().empty());
  EXPECT_TRUE(fs().stat(env.variable("TEMP").value_or("?"), Follow::Links).value().is_directory());
  if (!off_the_drives.empty()) {
    std::string names;
    for (const auto& name : off_the_drives) names += " " + name;
    GTEST_SKIP() << "the rest passed; Wine links these profile folders to the host's home, "
                    "outside every drive:" << names;
  }
}

TEST_F(FilesConformance, EnvironmentVariablesIgnoreCase) {
  auto& env = os().env();
  EXPECT_EQ(env.variable("appdata"), env.known_folder(KnownFolder::RoamingAppData).value_or("?"));
  EXPECT_EQ(env.variable("APPDATA"), env.variable("AppData"));
  EXPECT_EQ(env.variable("SystemRoot").value_or(""), env.windows_directory());
  EXPECT_EQ(env.variable("QUIB_NO_EXISTE"), std::nullopt);
  const std::string name = "Quib_Prueba_" + std::to_string(os().processes().current_pid());
  env.set_variable(name, "C:\\Datos ñ");
  EXPECT_EQ(env.variable(text::to_upper(name)).value_or(""), "C:\\Datos ñ");
  EXPECT_EQ(env.expand_strings("%" + text::to_lower(name) + "%\\a"), "C:\\Datos ñ\\a");
  const auto temp = env.variable("TEMP");
  env.set_variable("TEMP", "C:\\Temp");
  EXPECT_EQ(env.variable("temp").value_or(""), "C:\\Temp");
  env.set_variable("Temp", temp);
  EXPECT_EQ(env.variable("TEMP"), temp);
  env.set_variable(text::to_lower(name), std::nullopt);
  EXPECT_EQ(env.variable(name), std::nullopt);
  // The running programs are told that the user's environment changed.
  auto told = env.broadcast_environment_change();
  EXPECT_TRUE(told) << told.error().text();
}

TEST_F(FilesConformance, DrivesReportTheirTypeLabelAndSerial) {
  QUIB_DATA_DRIVE_OR_SKIP(data);
  const auto removable = machine_.removable_drive();
  if (!removable) GTEST_SKIP() << "the machine has no removable drive (outside the Wine rig)";
  auto& volumes = os().volumes();
  EXPECT_EQ(volumes.drive_type("C:\\"), DriveType::Fixed);
  EXPECT_EQ(volumes.drive_type(data.root), DriveType::Fixed);
  EXPECT_EQ(volumes.drive_type(text::to_lower(data.root)), DriveType::Fixed);
  EXPECT_EQ(volumes.drive_type(removable->root), DriveType::Removable);
  EXPECT_EQ(volumes.drive_type("Q:\\"), DriveType::NoRootDir);
  const std::uint32_t mask = volumes.logical_drives();
  EXPECT_NE(mask & (1u << 2), 0u);
  EXPECT_EQ(mask & (1u << ('Q' - 'A')), 0u);
  for (const auto& drive : {data, *removable}) {
    SCOPED_TRACE(drive.root);
    EXPECT_NE(mask & (1u << (drive.root[0] - 'A')), 0u);
    auto info = volumes.volume_information(drive.root);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->label, drive.label);
    EXPECT_EQ(info->serial, drive.serial);
    EXPECT_FALSE(info->file_system.empty());
    auto space = volumes.disk_space(drive.root);
    ASSERT_TRUE(space) << space.error().text();
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_LE(space->free_bytes, space->total_bytes);
    EXPECT_LE(space->available_bytes, space->free_bytes);
    EXPECT_TRUE(fs().stat(drive.root, Follow::NoLinks));
  }
  EXPECT_EQ(code_of(volumes.volume_information("Q:\\")), win::kPathNotFound);
}

#if !defined(_WIN32)
using platform::emulated::PcConfig;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint32_t kSerialD = 0x1B2C3D4E;
constexpr const char* kDocs = "C:\\Users\\usuario\\Documents";

// The emulated PC of the test machine, for the cases that change it.
class FilesOnTheEmulatedPc : public testing::Test {
 protected:
  platform::FileSystem& fs() { return os().files(); }
  std::string in_docs(std::string_view name) const {
    return std::string(kDocs) + "\\" + std::string(name);
  }
  std::vector<std::string> names(std::string_view folder) { return listed_names(folder); }
  void unplug_e() {
    pc_.edit([](PcConfig& config) { config.drive('E')->present = false; });
  }

  test::TestMachine machine_;
  test::TestPc& pc_ = machine_.pc();
};

// The names a folder had are followed when anyone changes them on the host behind the PC.
TEST_F(FilesOnTheEmulatedPc, LookupsWithoutCaseSeeWhatTheHostChangesOnTheEmulatedPc) {
  const std::string folder = in_docs("Carpeta");
  auto at = [&](std::string_view name) { return folder + "\\" + std::string(name); };
  struct Case {
    const char* what;
    std::vector<const char*> files;                             // in the folder before
    std::function<void(const std::filesystem::path&)> host;     // the change on the host
    std::vector<std::pair<const char*, const char*>> expected;  // spelling -> stored name
  };
  namespace hostfs = std::filesystem;
  auto host_write = [](const hostfs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f != nullptr) std::fclose(f);
  };
  const std::vector<Case> cases{
      {"a spelling that comes first in byte order appears on the host",
       {"foto.JPG"},
       [&](const hostfs::path& dir) { host_write(dir / "FOTO.JPG"); },
       {{"Foto.jpg", "FOTO.JPG"}, {"foto.JPG", "foto.JPG"}}},
      {"a name is removed on the host",
       {"Foto.JPG"},
       [](const hostfs::path& dir) { hostfs::remove(dir / "Foto.JPG"); },
       {{"foto.jpg", ""}}},
      {"a name is renamed on the host",
       {"Foto.JPG"},
       [](const hostfs::path& dir) { hostfs::rename(dir / "Foto.JPG", dir / "Otra.jpg"); },
       {{"foto.jpg", ""}, {"OTRA.JPG", "Otra.jpg"}}},
      {"a rename on the host replaces another name",
       {"Uno.txt", "Dos.txt"},
       [](const hostfs::path& dir) { hostfs::rename(dir / "Uno.txt", dir / "Dos.txt"); },
       {{"uno.txt", ""}, {"DOS.TXT", "Dos.txt"}}},
      {"two names are exchanged on the host",
       {"Uno.txt", "Dos.txt"},
       [](const hostfs::path& dir) {
         ::renameat2(AT_FDCWD, (dir / "Uno.txt").c_str(), AT_FDCWD, (dir / "Dos.txt").c_str(),
                     RENAME_EXCHANGE);
       },
       {{"uno.TXT", "Uno.txt"}, {"dos.TXT", "Dos.txt"}}},
      {"a name moves in from another folder on the host",
       {"a.txt"},
       [&](const hostfs::path& dir) {
         host_write(dir.parent_path() / "Suelto.TXT");
         hostfs::rename(dir.parent_path() / "Suelto.TXT", dir / "Suelto.TXT");
       },
       {{"suelto.txt", "Suelto.TXT"}}},
      {"the folder is replaced on the host",
       {"Viejo.txt"},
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
    for (const auto& [spelling, stored] : c.expected) (void)fs().final_path(at(spelling));
    c.host(pc_.host(folder));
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

TEST_F(FilesOnTheEmulatedPc, AnUnpluggedDriveIsNotReadyOnTheEmulatedPc) {
  unplug_e();
  EXPECT_EQ(code_of(fs().stat("E:\\x.txt", Follow::NoLinks)), win::kNotReady);
  EXPECT_EQ(code_of(platform::read_file(fs(), "E:\\x.txt")), win::kNotReady);
}

TEST_F(FilesOnTheEmulatedPc, AReadOnlyDriveRefusesEveryWriteOnTheEmulatedPc) {
  pc_.write("D:\\Fotos\\a.jpg", "imagen");
  pc_.mkdirs("D:\\Vacía");
  pc_.write(in_docs("c.txt"), "c");
  pc_.edit([](PcConfig& config) { config.drive('D')->read_only = true; });

  const std::vector<std::pair<const char*, std::function<OsResult<void>()>>> writes = {
      {"write new", [&] { return platform::write_file(fs(), "D:\\Fotos\\nuevo.txt", "x"); }},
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
         return fs().set_times("D:\\Fotos\\a.jpg", std::nullopt, std::nullopt, at_time(2020, 1, 1));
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

// The PC's own profile, spelt as pc.json gives it, and a folder it does not define.
TEST_F(FilesOnTheEmulatedPc, KnownFoldersAreThoseOfThePcAndARemovedOneIsMissingOnTheEmulatedPc) {
  auto& env = os().env();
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
  EXPECT_EQ(env.variable("appdata").value_or(""), "C:\\Users\\usuario\\AppData\\Roaming");
  EXPECT_EQ(env.variable("SystemRoot").value_or(""), "C:\\Windows");
  EXPECT_EQ(env.variable("OneDrive"), std::nullopt);

  pc_.edit([](PcConfig& config) { config.known_folders.erase("Music"); });
  EXPECT_EQ(code_of(env.known_folder(KnownFolder::Music)), win::kFileNotFound);
}

// What the drives report follows pc.json at once: a disk plugged in, other free bytes, and the
// failure switches of its queries.
TEST_F(FilesOnTheEmulatedPc, DrivesFollowWhatThePcSaysOfThemOnTheEmulatedPc) {
  unplug_e();
  auto& volumes = os().volumes();
  EXPECT_EQ(volumes.logical_drives(), (1u << 2) | (1u << 3));
  EXPECT_EQ(volumes.drive_type("E:\\"), DriveType::NoRootDir);
  auto space = volumes.disk_space("c:\\");
  ASSERT_TRUE(space);
  EXPECT_EQ(space->total_bytes, 256 * kGiB);
  EXPECT_EQ(space->free_bytes, 100 * kGiB);
  EXPECT_EQ(space->available_bytes, 100 * kGiB);
  auto info = volumes.volume_information("D:\\");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->file_system, "NTFS");
  EXPECT_EQ(code_of(volumes.disk_space("E:\\")), win::kNotReady);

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
#endif

}  // namespace
}  // namespace quib
