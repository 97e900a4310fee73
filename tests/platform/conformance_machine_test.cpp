// The system and file facilities on the test machine, through quib::os() only, so that the same
// cases run on the emulated PC and on the Win32 backend (under the Wine rig): files in a scratch
// folder, the held no-follow folders, drives, the environment, the registry below a key of this
// process, named mutexes, the facts of the current process and the random source. Where Wine
// cannot do a thing the case is skipped there and says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace quib {
namespace {

using platform::Disposition;
using platform::Follow;
using platform::Hive;
using platform::MissingFolders;
using platform::OpenOptions;
using platform::RegType;
using platform::RegValue;
using platform::RegView;

// Checks that files, drives, environment, registry, mutexes, process facts and random bytes behave
// alike on either backend, down to the Win32 error code of a refused call. A test creates its
// TestMachine first and then works in that machine's scratch folder or below a registry key named
// after the process id. Results pass through code_of(), which turns success into 0 and a failure
// into its code, so one comparison covers both. Tests often follow a refused operation with a read
// that shows nothing was changed. Differences between the backends are confined to branches on
// kEmulatedMachine.
template <class T>
std::uint32_t code_of(const OsResult<T>& result) {
  return result ? 0 : result.error().code;
}

// Sorts the names because the order of a listing is not part of what is tested. The sort is by
// bytes, so capitals come before small letters. A failed listing is recorded as a test failure and
// gives an empty vector, so the caller still runs on.
std::vector<std::string> names(std::string_view folder) {
  std::vector<std::string> out;
  auto entries = os().files().list(folder);
  EXPECT_TRUE(entries) << folder;
  if (entries) {
    for (const auto& e : *entries) out.push_back(e.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MachineConformance, FilesAreFoundWithoutCaseAndRenamesNeverReplace) {
  test::TestMachine machine;
  const std::string dir = machine.scratch();
  machine.write(dir + "\\Informe Anual.TXT", "hola");
  machine.write(dir + "\\b.txt", "b");
  struct Case {
    std::string path;
  };
  // Three spellings of one file: other case, a forward slash, and dot segments. The folder x does
  // not exist, so "x\.." has to be resolved in the text of the path and not by visiting x.
  for (const std::string& spelt :
       {dir + "\\informe anual.txt", dir + "/INFORME ANUAL.txt", dir + "\\.\\x\\..\\Informe Anual.TXT"}) {
    SCOPED_TRACE(spelt);
    auto st = os().files().stat(spelt, Follow::Links);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->size, 4u);
    // Whatever spelling was asked for, the final path gives the name as it is stored on disk.
    EXPECT_EQ(os().files().final_path(spelt).value_or(""), dir + "\\Informe Anual.TXT");
  }
  // The two codes tell which part is missing: the item itself in a folder that exists, or a folder
  // on the way to it.
  EXPECT_EQ(code_of(os().files().stat(dir + "\\nada.txt", Follow::NoLinks)), win::kFileNotFound);
  EXPECT_EQ(code_of(os().files().stat(dir + "\\nada\\x.txt", Follow::NoLinks)), win::kPathNotFound);
  EXPECT_EQ(code_of(os().files().create_directory(dir)), win::kAlreadyExists);
  EXPECT_EQ(code_of(os().files().list(dir + "\\b.txt")), win::kDirectory);

  // The target differs in case from the stored name but is still the other file, so the rename is
  // refused and b.txt keeps its content.
  EXPECT_EQ(code_of(os().files().rename(dir + "\\b.txt", dir + "\\INFORME ANUAL.TXT")),
            win::kAlreadyExists);
  EXPECT_EQ(machine.read(dir + "\\b.txt"), "b");
  // Here the name found at the target is the file being renamed, so changing only its case is
  // allowed and the new spelling is stored.
  ASSERT_TRUE(os().files().rename(dir + "\\b.txt", dir + "\\B.TXT"));
  EXPECT_EQ(names(dir), (std::vector<std::string>{"B.TXT", "Informe Anual.TXT"}));
  // Unlike rename(), replace() overwrites its target: the content "b" ends up under the long name
  // and B.TXT is gone.
  ASSERT_TRUE(os().files().replace(dir + "\\B.TXT", dir + "\\Informe Anual.TXT"));
  EXPECT_EQ(machine.read(dir + "\\Informe Anual.TXT"), "b");
  EXPECT_EQ(names(dir), std::vector<std::string>{"Informe Anual.TXT"});
}

TEST(MachineConformance, OpenDispositionsCopiesAndHardLinks) {
  test::TestMachine machine;
  const std::string dir = machine.scratch();
  const std::string file = dir + "\\datos.bin";
  auto& fs = os().files();
  EXPECT_EQ(code_of(fs.open(file, OpenOptions{platform::Access::Read, Disposition::OpenExisting,
                                               platform::Share::ReadWrite})),
            win::kFileNotFound);
  ASSERT_TRUE(platform::write_file(fs, file, "0123456789", Disposition::CreateNew));
  EXPECT_EQ(code_of(platform::write_file(fs, file, "x", Disposition::CreateNew)), win::kFileExists);
  // Writing to an existing file also cuts it to the new length: ten digits overwritten by "abc"
  // read back as "abc", not as "abc3456789".
  ASSERT_TRUE(platform::write_file(fs, file, "abc", Disposition::OpenExisting));
  EXPECT_EQ(machine.read(file), "abc");

  ASSERT_TRUE(fs.copy_file(file, dir + "\\copia.bin"));
  EXPECT_EQ(machine.read(dir + "\\copia.bin"), "abc");
  EXPECT_EQ(code_of(fs.copy_file(file, dir + "\\copia.bin")), win::kFileExists);

  // The new name comes first and the existing file second.
  ASSERT_TRUE(fs.create_hard_link(dir + "\\enlace.bin", file));
  auto a = fs.information(file);
  auto b = fs.information(dir + "\\ENLACE.BIN");
  auto other = fs.information(dir + "\\copia.bin");
  ASSERT_TRUE(a && b && other);
  // Two hard links are one file, so they share an index and both names count as links, giving 2.
  // The copy has equal content but is a file of its own, with another index and a count of 1.
  EXPECT_EQ(a->file_index, b->file_index);
  EXPECT_NE(a->file_index, other->file_index);
  EXPECT_EQ(a->link_count, 2u);
  EXPECT_EQ(other->link_count, 1u);

  // A folder in the way of a delete, and a folder that is not empty.
  machine.write(dir + "\\sub\\x.txt");
  // remove_directory() does not empty the folder, so the file inside has to be deleted first.
  EXPECT_EQ(code_of(fs.remove_directory(dir + "\\sub")), win::kDirNotEmpty);
  ASSERT_TRUE(fs.delete_file(dir + "\\sub\\x.txt"));
  ASSERT_TRUE(fs.remove_directory(dir + "\\sub"));
  EXPECT_FALSE(machine.exists(dir + "\\sub"));
}

TEST(MachineConformance, HeldFoldersActOnTheFolderTheyHold) {
  test::TestMachine machine;
  const std::string dir = machine.scratch();
  machine.write(dir + "\\origen\\a.txt", "a");
  machine.write(dir + "\\origen\\sub\\b.txt", "b");
  auto& fs = os().files();
  // Neither nueva nor honda exists yet, and MissingFolders::Create makes both levels. With Fail, a
  // missing folder is an error and is not made.
  auto made = fs.open_folder_no_follow(dir + "\\nueva\\honda", MissingFolders::Create);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(machine.exists(dir + "\\nueva\\honda"));
  EXPECT_EQ(code_of(fs.open_folder_no_follow(dir + "\\nada", MissingFolders::Fail)),
            win::kPathNotFound);

  // From here on entries are named relative to these held folders, so the calls need no full path.
  // Both handles stay open through the steps that follow.
  auto source = fs.open_folder_no_follow(dir + "\\ORIGEN", MissingFolders::Fail);
  auto target = fs.open_folder_no_follow(dir + "\\nueva", MissingFolders::Fail);
  ASSERT_TRUE(source && target);
  auto listed = (*source)->list();
  ASSERT_TRUE(listed);
  // The two entries are a.txt and sub. The listing does not descend, so b.txt inside sub is not
  // counted.
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(code_of((*source)->open_folder("a.txt")), win::kDirectory);
  ASSERT_TRUE((*source)->copy_file("A.TXT", **target, "copia.txt"));
  EXPECT_EQ(machine.read(dir + "\\nueva\\copia.txt"), "a");
  EXPECT_EQ(code_of((*source)->copy_file("a.txt", **target, "copia.txt")), win::kFileExists);
  // A rename between two held folders moves the entry. The same name is free in the target,
  // because the earlier copy was called copia.txt.
  auto renamed = (*source)->rename("a.txt", **target, "a.txt");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(machine.read(dir + "\\nueva\\a.txt"), "a");
  // Renaming within one folder keeps the rule that an existing name is never replaced: a.txt has
  // just arrived there.
  EXPECT_EQ(code_of((*target)->rename("copia.txt", **target, "a.txt")), win::kAlreadyExists);
  ASSERT_TRUE((*source)->create_folder("otra"));
  EXPECT_EQ(code_of((*source)->create_folder("OTRA")), win::kAlreadyExists);
  // The folder still holds b.txt, so this removal takes the contents along, unlike
  // remove_directory() on a path.
  ASSERT_TRUE((*source)->remove("sub"));
  EXPECT_FALSE(machine.exists(dir + "\\origen\\sub"));
  ASSERT_TRUE(fs.rename_no_follow(dir + "\\nueva\\a.txt", dir + "\\origen\\de vuelta.txt"));
  EXPECT_EQ(machine.read(dir + "\\origen\\de vuelta.txt"), "a");
  // A held folder's descriptors are the ones its path reads, its own and its entries'.
  machine.write(dir + "\\origen\\propio.txt", "p");
  auto folder_sd = (*source)->security_descriptor();
  ASSERT_TRUE(folder_sd) << folder_sd.error().text();
  // A failed read by path would give an empty string, which cannot pass for a match, because the
  // next check requires the owner part "O:" at the start.
  EXPECT_EQ(*folder_sd, fs.security_descriptor(dir + "\\origen").value_or(""));
  EXPECT_TRUE(folder_sd->starts_with("O:")) << *folder_sd;
  auto entry_sd = (*source)->entry_security_descriptor("PROPIO.TXT");
  ASSERT_TRUE(entry_sd) << entry_sd.error().text();
  EXPECT_EQ(*entry_sd, fs.security_descriptor(dir + "\\origen\\propio.txt").value_or(""));
  EXPECT_EQ(code_of((*source)->entry_security_descriptor("nada.txt")), win::kFileNotFound);
  // Windows removes a folder only once no handle holds it.
  made->reset();
  target->reset();
  auto removed = fs.remove_tree_no_follow(dir + "\\nueva");
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(machine.exists(dir + "\\nueva"));
}

TEST(MachineConformance, JunctionsAreLinksThatWalksRefuse) {
  test::TestMachine machine;
  const std::string dir = machine.scratch();
  machine.write(dir + "\\destino\\a.txt", "a");
  auto made = os().files().create_junction(dir + "\\enlace", dir + "\\destino");
  if (!test::kEmulatedMachine && !made) {
    GTEST_SKIP() << "Wine cannot make junctions (FSCTL_SET_REPARSE_POINT fails with "
                 << made.error().code << ")";
  }
  ASSERT_TRUE(made) << made.error().text();
  auto st = os().files().stat(dir + "\\enlace", Follow::NoLinks);
  ASSERT_TRUE(st);
  // With NoLinks the junction itself is described. Following it would describe destino, an
  // ordinary folder.
  EXPECT_TRUE(st->is_name_surrogate());
  EXPECT_EQ(os().files().link_target(dir + "\\enlace").value_or(""), dir + "\\destino");
  // The same file is reached both ways. Only the path through the junction is refused, so the
  // answer depends on the way taken and not on the file.
  EXPECT_FALSE(os().files().reached_without_links(dir + "\\enlace\\a.txt"));
  EXPECT_TRUE(os().files().reached_without_links(dir + "\\destino\\a.txt"));
  // The refusal concerns the link itself: destino exists and is a folder, yet the junction to it
  // cannot be held.
  EXPECT_EQ(code_of(os().files().open_folder_no_follow(dir + "\\enlace", MissingFolders::Fail)),
            1920u);
}

// look() answers stat(NoLinks) and, of the item or of the folder of a missing item, what
// reached_without_links answers.
TEST(MachineConformance, OneLookTellsTheAttributesAndWhetherTheWayCrossesALink) {
  test::TestMachine machine;
  const std::string dir = machine.scratch();
  machine.write(dir + "\\Datos\\Fotos\\a.jpg", "imagen");
  struct Case {
    std::string path;
    std::uint32_t code;  // 0: the attributes were read
    bool free;
  };
  auto check = [](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      auto look = os().files().look(c.path);
      EXPECT_EQ(look.free_of_links, c.free);
      EXPECT_EQ(code_of(look.stat), c.code);
      auto stat = os().files().stat(c.path, Follow::NoLinks);
      // Inside the lambda a failed ASSERT leaves only the lambda, so the remaining cases of this
      // list are dropped but the test goes on. The check also guards the reads of look.stat below.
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
  const std::string lower = text::to_lower(dir);
  // A missing file is judged by its folder, so b.jpg in Fotos counts as free, but with the folder
  // missing too the answer is false. Another spelling also gives false although the file is found.
  // The true cases therefore need the scratch path to be in its stored spelling and free of links.
  check({
      {dir + "\\Datos\\Fotos\\a.jpg", 0, true},
      {dir + "\\Datos\\Fotos", 0, true},
      {dir + "\\Datos\\Fotos\\b.jpg", win::kFileNotFound, true},  // its folder is free
      {lower + "\\datos\\fotos\\A.JPG", 0, false},                // another spelling
      {dir + "\\Datos\\Nada\\b.jpg", win::kPathNotFound, false},
      {"Q:\\Datos", win::kPathNotFound, false},
  });
  auto made = os().files().create_junction(dir + "\\Enlace", dir + "\\Datos");
  if (!test::kEmulatedMachine && !made) {
    GTEST_SKIP() << "the cases without links passed; Wine cannot make the junction of the rest "
                    "(FSCTL_SET_REPARSE_POINT fails with "
                 << made.error().code << ")";
  }
  ASSERT_TRUE(made) << made.error().text();
  // The missing b.jpg is judged by its folder again, and here that folder is the junction, so the
  // answer turns to false. The attributes are still read through the link for the file that
  // exists.
  check({
      {dir + "\\Enlace", 0, false},                     // the link itself
      {dir + "\\Enlace\\Fotos\\a.jpg", 0, false},   // a link on the way
      {dir + "\\Enlace\\b.jpg", win::kFileNotFound, false},
  });
}

TEST(MachineConformance, SymbolicLinksAreCheckedOnceMade) {
  test::TestMachine machine;
  const std::string dir = machine.scratch();
  machine.write(dir + "\\a.txt", "a");
  auto made = os().files().create_symbolic_link(dir + "\\s.txt", dir + "\\a.txt",
                                                platform::LinkKind::File);
  if (!test::kEmulatedMachine) {
    // Wine's CreateSymbolicLinkW reports success and makes nothing: the check afterwards turns
    // that into a failure.
    if (!made) GTEST_SKIP() << "this Windows made no symbolic link: " << made.error().text();
  }
  ASSERT_TRUE(made) << made.error().text();
  // NoLinks is needed to see the link: following it would describe a.txt, which is no surrogate.
  auto st = os().files().stat(dir + "\\s.txt", Follow::NoLinks);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->is_name_surrogate());
}

TEST(MachineConformance, DrivesReportTheirTypeLabelAndSerial) {
  test::TestMachine machine;
  auto data = machine.data_drive();
  auto removable = machine.removable_drive();
  if (!data || !removable) GTEST_SKIP() << "the machine has no test drives (outside the Wine rig)";
  auto& volumes = os().volumes();
  EXPECT_EQ(volumes.drive_type("C:\\"), platform::DriveType::Fixed);
  EXPECT_EQ(volumes.drive_type(data->root), platform::DriveType::Fixed);
  EXPECT_EQ(volumes.drive_type(removable->root), platform::DriveType::Removable);
  EXPECT_EQ(volumes.drive_type("Q:\\"), platform::DriveType::NoRootDir);
  const std::uint32_t mask = volumes.logical_drives();
  for (const auto& drive : {*data, *removable}) {
    SCOPED_TRACE(drive.root);
    // Bit 0 of the mask stands for A:, so a drive D: would be bit 3, with the value 8. Q: is bit
    // 16, and further down it must be clear.
    EXPECT_NE(mask & (1u << (drive.root[0] - 'A')), 0u);
    auto info = volumes.volume_information(drive.root);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->label, drive.label);
    EXPECT_EQ(info->serial, drive.serial);
    auto space = volumes.disk_space(drive.root);
    ASSERT_TRUE(space);
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_LE(space->free_bytes, space->total_bytes);
  }
  EXPECT_EQ(mask & (1u << ('Q' - 'A')), 0u);
  // Every drive is a volume of its own: a rename between two of them fails with 17.
  const std::string dir = machine.scratch();
  machine.write(dir + "\\a.txt");
  // The drive's root already ends in a backslash, so the file name is appended directly.
  EXPECT_EQ(code_of(os().files().rename(dir + "\\a.txt", data->root + "a.txt")), win::kNotSameDevice);
  // Reading the source again shows that the failed rename left it in place, and that the scratch
  // folder is on another volume than the data drive.
  EXPECT_NE(os().files().information(dir + "\\a.txt").value().volume_serial, data->serial);
}

TEST(MachineConformance, EnvironmentAndKnownFolders) {
  test::TestMachine machine;
  auto& env = os().env();
  env.set_variable("Quib_Prueba", "C:\\Datos ñ");
  EXPECT_EQ(env.variable("QUIB_PRUEBA"), "C:\\Datos ñ");
  // A known variable is replaced whatever its case. An unknown one keeps its percent signs, and a
  // lone percent sign stays as it is.
  EXPECT_EQ(env.expand_strings("%quib_prueba%\\a %NADA_DE_NADA% 100%"), "C:\\Datos ñ\\a %NADA_DE_NADA% 100%");
  // Setting no value removes the variable, which then reads as absent and not as an empty string.
  env.set_variable("Quib_Prueba", std::nullopt);
  EXPECT_EQ(env.variable("QUIB_PRUEBA"), std::nullopt);
  // The known folders are read, never spelt: Wine's profile is C:\users\<user>.
  for (auto folder : {platform::KnownFolder::Profile, platform::KnownFolder::LocalAppData,
                      platform::KnownFolder::ProgramFiles, platform::KnownFolder::Windows}) {
    auto path = env.known_folder(folder);
    ASSERT_TRUE(path) << platform::known_folder_name(folder);
    auto st = os().files().stat(*path, Follow::Links);
    ASSERT_TRUE(st) << *path;
    EXPECT_TRUE(st->is_directory()) << *path;
  }
  auto system = env.system_directory();
  ASSERT_TRUE(system);
  EXPECT_TRUE(text::starts_with_ignoring_case(*system, env.windows_directory())) << *system;
  EXPECT_FALSE(env.computer_name().empty());
  EXPECT_FALSE(env.user_name().empty());
  // The running programs are told that the user's environment changed.
  auto told = env.broadcast_environment_change();
  EXPECT_TRUE(told) << told.error().text();
}

TEST(MachineConformance, RegistryValuesRoundTripInBothViews) {
  test::TestMachine machine;
  auto& registry = os().registry();
  // The process id keeps runs that happen at the same time apart. The deletion that follows clears
  // what an earlier run with the same id may have left, and its failure is ignored because usually
  // there is nothing to delete.
  const std::string key =
      "Software\\QuibPruebas\\" + std::to_string(os().processes().current_pid());
  (void)registry.delete_key(Hive::CurrentUser, key);
  RegValue multi;
  multi.type = RegType::MultiSz;
  multi.strings = {"uno", "tres ñ"};
  RegValue qword;
  qword.type = RegType::Qword;
  // The number needs more than 32 bits: cut to a Dword it would read back as 2.
  qword.number = 0x1'0000'0002ULL;
  RegValue binary;
  binary.type = RegType::Binary;
  // The length is given because the first byte is zero and would otherwise end the string at once.
  binary.bytes = std::string("\x00\xff\x10", 3);
  RegValue expand;
  expand.type = RegType::ExpandSz;
  expand.text = "%ProgramFiles%\\Quib";
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"Nombre", RegValue::sz("Quib – ordenador")}, {"Ruta", expand},  {"Lista", multi},
      {"Tamaño", RegValue::dword(4096)},             {"Grande", qword}, {"Datos", binary},
  };
  for (const auto& [name, value] : values) {
    // No key was created beforehand: set_value() makes the missing ones on the way.
    ASSERT_TRUE(registry.set_value(Hive::CurrentUser, key + "\\App", name, value)) << name;
  }
  for (const auto& [name, value] : values) {
    // Key and value names are found without case, and the whole value is compared, type included.
    // The ExpandSz text must come back unexpanded, with %ProgramFiles% still in it.
    EXPECT_EQ(registry.value(Hive::CurrentUser, key + "\\APP", text::to_upper(name)), value) << name;
  }
  auto listed = registry.values(Hive::CurrentUser, key + "\\App");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), values.size());
  EXPECT_EQ(registry.subkeys(Hive::CurrentUser, key), std::vector<std::string>{"App"});
  EXPECT_EQ(code_of(registry.value(Hive::CurrentUser, key + "\\App", "Otro")), win::kFileNotFound);
  EXPECT_EQ(code_of(registry.subkeys(Hive::CurrentUser, key + "\\Nada")), win::kFileNotFound);
  // This variant must not create the key, unlike set_value(), so a missing key is an error.
  EXPECT_EQ(code_of(registry.set_value_in_existing_key(Hive::CurrentUser, key + "\\Nada", "V",
                                                       RegValue::dword(1))),
            win::kFileNotFound);
  ASSERT_TRUE(registry.delete_value(Hive::CurrentUser, key + "\\App", "Datos"));
  EXPECT_EQ(code_of(registry.value(Hive::CurrentUser, key + "\\App", "Datos")), win::kFileNotFound);
  // Deleting the key takes its subkeys along, so App is gone without a deletion of its own.
  ASSERT_TRUE(registry.delete_key(Hive::CurrentUser, key));
  EXPECT_FALSE(registry.key_exists(Hive::CurrentUser, key + "\\App"));
  EXPECT_FALSE(registry.key_exists(Hive::CurrentUser, key));

  // The 32-bit view of HKLM\SOFTWARE is its WOW6432Node.
  const std::string machine_key =
      "SOFTWARE\\QuibPruebas" + std::to_string(os().processes().current_pid());
  ASSERT_TRUE(registry.set_value(Hive::LocalMachine, machine_key, "X", RegValue::dword(1),
                                 RegView::Wow32));
  EXPECT_TRUE(registry.key_exists(Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\QuibPruebas" +
                                                          std::to_string(os().processes().current_pid())));
  EXPECT_FALSE(registry.key_exists(Hive::LocalMachine, machine_key));
  // The deletion has to name the 32-bit view again, because the default view holds no such key, as
  // the check above shows.
  ASSERT_TRUE(registry.delete_key(Hive::LocalMachine, machine_key, RegView::Wow32));
}

// Keys opened, created with their parents, enumerated one index at a time up to a name too long
// for the buffer, and a tree copied into an existing key, merging into what it holds.
TEST(MachineConformance, RegistryKeysOpenCreateEnumerateAndCopy) {
  test::TestMachine machine;
  auto& registry = os().registry();
  const std::string key =
      "Software\\QuibArbol\\" + std::to_string(os().processes().current_pid());
  (void)registry.delete_key(Hive::CurrentUser, key);
  EXPECT_EQ(code_of(registry.open_key(Hive::CurrentUser, key, platform::KeyAccess::Read)),
            win::kFileNotFound);
  ASSERT_TRUE(registry.create_key(Hive::CurrentUser, key + "\\Origen\\Hija"));
  // Creating a key that exists, even in another case, succeeds and keeps its contents: Hija is
  // still listed below.
  ASSERT_TRUE(registry.create_key(Hive::CurrentUser, key + "\\origen"));
  EXPECT_TRUE(registry.open_key(Hive::CurrentUser, key + "\\ORIGEN\\hija",
                                platform::KeyAccess::ReadWrite));
  EXPECT_EQ(registry.subkeys(Hive::CurrentUser, key + "\\Origen"),
            std::vector<std::string>{"Hija"});

  // 255 characters is the longest key name Windows documents, so the second name is one over the
  // limit.
  const std::string longest(255, 'b');
  const std::string too_long(256, 'a');
  ASSERT_TRUE(registry.create_key(Hive::CurrentUser, key + "\\Lista\\" + longest));
  // A name Windows itself refuses to create is left out where the machine refuses it.
  const bool long_made = static_cast<bool>(
      registry.create_key(Hive::CurrentUser, key + "\\Lista\\" + too_long));
  std::vector<std::string> listed;
  bool saw_long = false;
  std::uint32_t end = 0;
  // At most two keys exist, so the end comes at index 2 or earlier and four rounds are enough. A
  // name too long for the buffer does not stop the loop: the next index is still asked for. If the
  // end never came, end would stay 0 and fail its check.
  for (std::uint32_t i = 0; i < 4 && end == 0; ++i) {
    auto name = registry.enum_subkey(Hive::CurrentUser, key + "\\Lista", i);
    if (name) {
      listed.push_back(*name);
    } else if (name.error().code == platform::kMoreData) {
      saw_long = true;
    } else {
      end = name.error().code;
    }
  }
  EXPECT_EQ(listed, std::vector<std::string>{longest});
  EXPECT_EQ(saw_long, long_made);
  EXPECT_EQ(end, platform::kNoMoreItems);
  EXPECT_EQ(code_of(registry.enum_subkey(Hive::CurrentUser, key + "\\Nada", 0)),
            win::kFileNotFound);

  ASSERT_TRUE(registry.set_value(Hive::CurrentUser, key + "\\Origen", "Nombre", RegValue::sz("a")));
  ASSERT_TRUE(registry.set_value(Hive::CurrentUser, key + "\\Origen\\Hija", "N", RegValue::dword(1)));
  ASSERT_TRUE(registry.set_value(Hive::CurrentUser, key + "\\Destino", "NOMBRE", RegValue::sz("b")));
  ASSERT_TRUE(registry.set_value(Hive::CurrentUser, key + "\\Destino", "Propio", RegValue::sz("c")));
  ASSERT_TRUE(registry.set_value(Hive::CurrentUser, key + "\\Destino\\hija", "M", RegValue::dword(2)));
  // The copy merges. Nombre overwrites NOMBRE with "a", Propio stays because the source has no
  // such value, and N joins M in the subkey, which makes two values.
  ASSERT_TRUE(registry.copy_tree(Hive::CurrentUser, key + "\\Origen", Hive::CurrentUser,
                                 key + "\\Destino"));
  EXPECT_EQ(registry.value(Hive::CurrentUser, key + "\\Destino", "Nombre"), RegValue::sz("a"));
  EXPECT_EQ(registry.value(Hive::CurrentUser, key + "\\Destino", "Propio"), RegValue::sz("c"));
  EXPECT_EQ(registry.values(Hive::CurrentUser, key + "\\Destino\\Hija")->size(), 2u);
  // The subkey that was already there keeps its own spelling, "hija", instead of taking the
  // source's "Hija".
  EXPECT_EQ(registry.subkeys(Hive::CurrentUser, key + "\\Destino"),
            std::vector<std::string>{"hija"});
  EXPECT_EQ(registry.values(Hive::CurrentUser, key + "\\Origen\\Hija")->size(), 1u);
  // The destination must exist. The failed copy does not create it, as the next check confirms.
  EXPECT_EQ(code_of(registry.copy_tree(Hive::CurrentUser, key + "\\Origen", Hive::CurrentUser,
                                       key + "\\Nada")),
            win::kFileNotFound);
  EXPECT_FALSE(registry.key_exists(Hive::CurrentUser, key + "\\Nada"));
  ASSERT_TRUE(registry.delete_key(Hive::CurrentUser, key));
}

TEST(MachineConformance, NamedMutexesAreHeldUntilReleased) {
  test::TestMachine machine;
  auto& mutexes = os().mutexes();
  const std::string name = "Local\\QuibPrueba-" + std::to_string(os().processes().current_pid());
  EXPECT_EQ(mutexes.probe(name), platform::MutexState::Free);
  auto first = mutexes.create(name);
  ASSERT_TRUE(first.handle);
  // The probe before this found the name free and must not have left a mutex behind, or
  // already_existed would be true here.
  EXPECT_FALSE(first.already_existed);
  EXPECT_EQ(mutexes.probe(name), platform::MutexState::Held);
  // Giving up the handle is what frees the name, and no other handle keeps the mutex alive.
  first.handle.reset();
  EXPECT_EQ(mutexes.probe(name), platform::MutexState::Free);
}

TEST(MachineConformance, FactsOfTheCurrentProcess) {
  test::TestMachine machine;
  auto& processes = os().processes();
  auto self = processes.own_executable();
  ASSERT_TRUE(self);
  // The emulated PC names its own executable where the PC installs it, not the host's file.
  if (!test::kEmulatedMachine) {
    EXPECT_TRUE(os().files().stat(*self, Follow::Links)) << *self;
  }
  const std::string sid = processes.current_user_sid();
  // S-1-5 is the prefix of the SIDs that the NT authority issues.
  EXPECT_TRUE(sid.starts_with("S-1-5-")) << sid;
  // The emulated PC's process list is the one its state describes; a real one lists this process.
  if (!test::kEmulatedMachine) {
    bool listed = false;
    for (const auto& entry : processes.snapshot()) listed = listed || entry.pid == processes.current_pid();
    EXPECT_TRUE(listed);
  }
  // What the token says of elevation, for the record (Wine's token reports it as it is set up).
  std::printf("elevated: %s\n", processes.is_elevated() ? "yes" : "no");
  // Elevation depends on how the test is started, so it is recorded in the test report and not
  // asserted.
  RecordProperty("elevated", processes.is_elevated() ? "yes" : "no");
}

TEST(MachineConformance, RandomBytesFillTheWholeBuffer) {
  test::TestMachine machine;
  std::array<std::byte, 4096> a{};
  std::array<std::byte, 4096> b{};
  ASSERT_TRUE(os().random().fill(a));
  ASSERT_TRUE(os().random().fill(b));
  // Two independent fills of 4096 bytes being equal by chance is out of the question, so equality
  // would mean a repeated or missing fill.
  EXPECT_NE(a, b);
  std::size_t zeros = 0;
  for (std::byte x : a) zeros += x == std::byte{0} ? 1 : 0;
  // 4096 bytes over 256 values give 4096 / 256 = 16 zeros on average. The buffers start zeroed, so
  // a fill that left 64 or more bytes untouched would reach the limit and fail.
  EXPECT_LT(zeros, 64u);  // about 16 expected
}

}  // namespace
}  // namespace quib
