// The no-follow facilities: the link-refusing rename and tree removal act like their plain forms,
// and a junction standing anywhere above either path makes them fail and touch nothing; folders
// opened without following links keep acting on themselves whatever their paths come to name.
// The cases run on the test machine of each backend; where the machine cannot make a junction
// (Wine) the cases that need one are skipped and say why. The cases that change the emulated PC
// itself (elevation, injected faults) run there only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/text.h"
#include "base/win_path.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/test_machine.h"

namespace quib {
namespace {

constexpr std::uint32_t kCantAccessFile = 1920;

template <class T>
std::uint32_t code_of(const OsResult<T>& result) {
  return result ? 0 : result.error().code;
}

class NoFollowTest : public ::testing::Test {
 protected:
  platform::FileSystem& files() { return os().files(); }
  // A path below this case's scratch folder.
  std::string at(std::string_view rest) const { return dir_ + "\\" + std::string(rest); }
  // The scratch folder on the removable drive, for work across volumes; nothing (and the case
  // skips) on a machine without one.
  std::optional<std::string> other_volume() {
    auto drive = machine_.removable_drive();
    if (!drive) return std::nullopt;
    return machine_.scratch_on(*drive);
  }

  test::TestMachine machine_;
  const std::string dir_ = machine_.scratch();
};

TEST_F(NoFollowTest, RenameMovesWithoutReplacing) {
  auto other = other_volume();
  if (!other) GTEST_SKIP() << "the machine has no removable drive (outside the Wine rig)";
  machine_.write(at("Papelera\\7\\foto.jpg"), "uno");
  machine_.mkdirs(at("Fotos"));
  ASSERT_TRUE(files().rename_no_follow(text::to_lower(at("PAPELERA\\7\\FOTO.JPG")), at("Fotos\\foto.jpg")));
  EXPECT_EQ(machine_.read(at("Fotos\\foto.jpg")), "uno");
  EXPECT_FALSE(machine_.exists(at("Papelera\\7\\foto.jpg")));

  machine_.write(at("Papelera\\8\\foto.jpg"), "dos");
  struct Case {
    std::string from;
    std::string to;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {at("Papelera\\8\\foto.jpg"), at("fotos\\FOTO.jpg"), win::kAlreadyExists},
      {at("Papelera\\8\\foto.jpg"), *other + "\\foto.jpg", win::kNotSameDevice},
      {at("Papelera\\8\\falta.jpg"), at("Fotos\\x.jpg"), win::kFileNotFound},
      {at("Papelera\\8\\foto.jpg"), at("NoHay\\x.jpg"), win::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    auto moved = files().rename_no_follow(c.from, c.to);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, c.code);
  }
  EXPECT_EQ(machine_.read(at("Papelera\\8\\foto.jpg")), "dos");
}

TEST_F(NoFollowTest, AJunctionAboveEitherPathRefusesTheRename) {
  machine_.write(at("Real\\7\\foto.jpg"), "uno");
  machine_.mkdirs(at("Fotos"));
  machine_.mkdirs(at("Sistema\\Tareas"));
  QUIB_JUNCTION_OR_SKIP(at("Papelera"), at("Real"));
  QUIB_JUNCTION_OR_SKIP(at("Fotos\\Enlace"), at("Sistema"));
  struct Case {
    std::string from;
    std::string to;
  };
  const std::vector<Case> cases = {
      {at("Papelera\\7\\foto.jpg"), at("Fotos\\foto.jpg")},
      {at("Real\\7\\foto.jpg"), at("Fotos\\Enlace\\foto.jpg")},
      {at("Real\\7\\foto.jpg"), at("Fotos\\Enlace\\Tareas\\foto.jpg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    auto moved = files().rename_no_follow(c.from, c.to);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, kCantAccessFile);
  }
  EXPECT_EQ(machine_.read(at("Real\\7\\foto.jpg")), "uno");
  EXPECT_FALSE(machine_.exists(at("Fotos\\foto.jpg")));
  EXPECT_FALSE(machine_.exists(at("Sistema\\foto.jpg")));
  // The plain rename follows the same junction, which is what the no-follow form prevents.
  EXPECT_TRUE(files().rename(at("Papelera\\7\\foto.jpg"), at("Fotos\\foto.jpg")));
}

TEST_F(NoFollowTest, RemoveTreeLeavesLinkTargetsAndRefusesJunctionsAbove) {
  machine_.write(at("Guardar\\importante.txt"), "no tocar");
  machine_.write(at("Papelera\\9\\Carpeta\\a.txt"), "a");
  machine_.write(at("Papelera\\9\\Carpeta\\sub\\b.txt"), "b");
  QUIB_JUNCTION_OR_SKIP(at("Papelera\\9\\Carpeta\\enlace"), at("Guardar"));
  QUIB_JUNCTION_OR_SKIP(at("Atajo"), at("Papelera"));

  auto refused = files().remove_tree_no_follow(at("Atajo\\9\\Carpeta"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kCantAccessFile);
  EXPECT_TRUE(machine_.exists(at("Papelera\\9\\Carpeta\\sub\\b.txt")));

  ASSERT_TRUE(files().remove_tree_no_follow(text::to_lower(at("Papelera\\9\\Carpeta"))));
  EXPECT_FALSE(machine_.exists(at("Papelera\\9\\Carpeta")));
  EXPECT_EQ(machine_.read(at("Guardar\\importante.txt")), "no tocar");
}

TEST_F(NoFollowTest, RemoveTreeRemovesAFileAndTellsAMissingOne) {
  machine_.write(at("Papelera\\10\\c.txt"), "c");
  ASSERT_TRUE(files().remove_tree_no_follow(at("Papelera\\10\\c.txt")));
  EXPECT_FALSE(machine_.exists(at("Papelera\\10\\c.txt")));
  auto gone = files().remove_tree_no_follow(at("Papelera\\10\\c.txt"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, win::kFileNotFound);
}

// A file held open by another program refuses the rename of a folder above it and the removal
// of its tree, as the plain forms do. ("hold_file" is the helper of support/hold_helper.cpp.)
TEST_F(NoFollowTest, HeldFileRefusesRenameAndRemoval) {
  machine_.write(at("Papelera\\9\\Viaje\\1.jpg"), "uno");
  machine_.write(at("Papelera\\9\\Viaje\\2.jpg"), "dos");
  test::HelperProcess hold("hold_file", {machine_.host(at("Papelera\\9\\Viaje\\2.jpg")).string()});
  ASSERT_EQ(hold.read_line().value_or("(nothing)"), "holding");

  auto moved = files().rename_no_follow(at("Papelera\\9\\Viaje"), at("Viaje"));
  const bool wine_moved = !test::kEmulatedMachine && moved.has_value();
  if (wine_moved) {
    // Wine renames a folder above a file held with no sharing, which Windows refuses.
    ASSERT_TRUE(files().rename_no_follow(at("Viaje"), at("Papelera\\9\\Viaje")));
  } else {
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, win::kSharingViolation);
  }
  EXPECT_EQ(machine_.read(at("Papelera\\9\\Viaje\\1.jpg")), "uno");
  EXPECT_FALSE(machine_.exists(at("Viaje")));
  // The removal stops at the held file (what came before it may be gone).
  auto removed = files().remove_tree_no_follow(at("Papelera\\9\\Viaje"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, win::kSharingViolation);
  EXPECT_TRUE(machine_.exists(at("Papelera\\9\\Viaje\\2.jpg")));
  // The emulated PC asks for the holders before it removes anything.
  if (test::kEmulatedMachine) {
    EXPECT_TRUE(machine_.exists(at("Papelera\\9\\Viaje\\1.jpg")));
  }

  hold.kill();
  hold.wait();
  EXPECT_TRUE(files().remove_tree_no_follow(at("Papelera\\9\\Viaje")));
  EXPECT_FALSE(machine_.exists(at("Papelera\\9\\Viaje")));
  if (wine_moved) {
    GTEST_SKIP() << "the removal was refused; Wine renames a folder above a file held with no "
                    "sharing, which Windows refuses";
  }
}

std::unique_ptr<platform::FolderHandle> open_folder(
    std::string_view path, platform::MissingFolders missing = platform::MissingFolders::Fail) {
  auto opened = os().files().open_folder_no_follow(path, missing);
  EXPECT_TRUE(opened) << path << ": " << opened.error().text();
  return opened ? std::move(*opened) : nullptr;
}

TEST_F(NoFollowTest, AHeldFolderActsOnItselfAfterItsPathChanged) {
  auto other_dir = other_volume();
  if (!other_dir) GTEST_SKIP() << "the machine has no removable drive (outside the Wine rig)";
  machine_.write(at("Papelera\\7\\foto.jpg"), "la comprobada");
  machine_.mkdirs(at("Fotos"));
  auto folder = open_folder(text::to_lower(at("Papelera\\7")));
  auto fotos = open_folder(at("Fotos"));
  ASSERT_TRUE(folder && fotos);

  // Across drives a rename refuses with 17 and the copy goes through the handles.
  auto other = open_folder(*other_dir + "\\Copias", platform::MissingFolders::Create);
  ASSERT_TRUE(other);
  EXPECT_EQ(code_of(folder->rename("foto.jpg", *other, "foto.jpg")), win::kNotSameDevice);
  ASSERT_TRUE(folder->copy_file("foto.jpg", *other, "foto.jpg"));
  EXPECT_EQ(machine_.read(*other_dir + "\\Copias\\foto.jpg"), "la comprobada");
  EXPECT_EQ(code_of(folder->copy_file("foto.jpg", *other, "FOTO.jpg")), win::kFileExists);
  EXPECT_EQ(code_of(fotos->rename("falta.jpg", *fotos, "x.jpg")), win::kFileNotFound);
  EXPECT_EQ(code_of(folder->rename("foto.jpg", *fotos, "..")), win::kInvalidName);
  // Windows removes a folder only once no handle holds it.
  other.reset();

  // Another folder is put in its place, with a file of the same name.
  ASSERT_TRUE(files().rename(at("Papelera\\7"), at("Papelera\\Apartada")));
  machine_.write(at("Papelera\\7\\foto.jpg"), "la puesta");
  EXPECT_EQ(folder->stat("FOTO.JPG")->size, 13u);
  ASSERT_TRUE(folder->rename("foto.jpg", *fotos, "foto.jpg"));
  if (!test::kEmulatedMachine && machine_.read(at("Fotos\\foto.jpg")) == "la puesta") {
    GTEST_SKIP() << "Wine renames an entry of a held folder by the path the folder had when it "
                    "was opened, so after the folder moved it renamed the file now at that path";
  }
  EXPECT_EQ(machine_.read(at("Fotos\\foto.jpg")), "la comprobada");
  EXPECT_EQ(machine_.read(at("Papelera\\7\\foto.jpg")), "la puesta");
}

// Held folders make, list, copy, rename, create and remove their entries, and read the same
// descriptors as the paths.
TEST_F(NoFollowTest, HeldFoldersActOnTheFolderTheyHold) {
  machine_.write(at("origen\\a.txt"), "a");
  machine_.write(at("origen\\sub\\b.txt"), "b");
  auto made = files().open_folder_no_follow(at("nueva\\honda"), platform::MissingFolders::Create);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(machine_.exists(at("nueva\\honda")));
  EXPECT_EQ(code_of(files().open_folder_no_follow(at("nada"), platform::MissingFolders::Fail)),
            win::kPathNotFound);

  auto source = files().open_folder_no_follow(at("ORIGEN"), platform::MissingFolders::Fail);
  auto target = files().open_folder_no_follow(at("nueva"), platform::MissingFolders::Fail);
  ASSERT_TRUE(source && target);
  auto listed = (*source)->list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(code_of((*source)->open_folder("a.txt")), win::kDirectory);
  ASSERT_TRUE((*source)->copy_file("A.TXT", **target, "copia.txt"));
  EXPECT_EQ(machine_.read(at("nueva\\copia.txt")), "a");
  EXPECT_EQ(code_of((*source)->copy_file("a.txt", **target, "copia.txt")), win::kFileExists);
  auto renamed = (*source)->rename("a.txt", **target, "a.txt");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(machine_.read(at("nueva\\a.txt")), "a");
  EXPECT_EQ(code_of((*target)->rename("copia.txt", **target, "a.txt")), win::kAlreadyExists);
  // Within one held folder, as a copy is put in place beside its temporary name.
  ASSERT_TRUE((*target)->rename("copia.txt", **target, "puesta.txt"));
  EXPECT_EQ(machine_.read(at("nueva\\puesta.txt")), "a");
  EXPECT_FALSE(machine_.exists(at("nueva\\copia.txt")));
  ASSERT_TRUE((*source)->create_folder("otra"));
  EXPECT_EQ(code_of((*source)->create_folder("OTRA")), win::kAlreadyExists);
  ASSERT_TRUE((*source)->remove("sub"));
  EXPECT_FALSE(machine_.exists(at("origen\\sub")));
  ASSERT_TRUE(files().rename_no_follow(at("nueva\\a.txt"), at("origen\\de vuelta.txt")));
  EXPECT_EQ(machine_.read(at("origen\\de vuelta.txt")), "a");
  // A held folder's descriptors are the ones its path reads, its own and its entries'.
  machine_.write(at("origen\\propio.txt"), "p");
  auto folder_sd = (*source)->security_descriptor();
  ASSERT_TRUE(folder_sd) << folder_sd.error().text();
  EXPECT_EQ(*folder_sd, files().security_descriptor(at("origen")).value_or(""));
  EXPECT_TRUE(folder_sd->starts_with("O:")) << *folder_sd;
  auto entry_sd = (*source)->entry_security_descriptor("PROPIO.TXT");
  ASSERT_TRUE(entry_sd) << entry_sd.error().text();
  EXPECT_EQ(*entry_sd, files().security_descriptor(at("origen\\propio.txt")).value_or(""));
  EXPECT_EQ(code_of((*source)->entry_security_descriptor("nada.txt")), win::kFileNotFound);
  // A held folder's own descriptor is set through its handle: the owner and a protected DACL,
  // read back through the path; its entries keep theirs. Wine may keep no descriptor: what it
  // refused is let pass.
  machine_.mkdirs(at("origen\\protegida"));
  auto protect = (*source)->open_folder("protegida");
  ASSERT_TRUE(protect) << protect.error().text();
  const std::string me = os().processes().current_user_sid();
  const std::string mine = "O:" + me + "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;" + me + ")";
  auto set = (*protect)->set_security_descriptor(mine);
  if (test::kEmulatedMachine) {
    ASSERT_TRUE(set) << set.error().text();
  }
  if (set) {
    auto read_back = files().security_descriptor(at("origen\\protegida"));
    ASSERT_TRUE(read_back) << read_back.error().text();
    // Wine keeps the entries but neither the protection nor only them: it adds one from the
    // host's mode bits.
    const std::string dacl = test::kEmulatedMachine ? "D:PAI(A;OICI;FA;;;SY)" : "(A;OICI;FA;;;SY)";
    EXPECT_NE(read_back->find(dacl), std::string::npos) << *read_back;
    EXPECT_NE(read_back->find("(A;OICI;FA;;;" + me + ")"), std::string::npos) << *read_back;
    EXPECT_EQ((*protect)->owner_sid().value_or(""), me);
    EXPECT_EQ(files().security_descriptor(at("origen\\propio.txt")).value_or(""), *entry_sd);
  }
  EXPECT_EQ(code_of((*protect)->set_security_descriptor("no es un descriptor")), 1338U);
  protect->reset();
  // Windows removes a folder only once no handle holds it.
  made->reset();
  target->reset();
  auto removed = files().remove_tree_no_follow(at("nueva"));
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(machine_.exists(at("nueva")));
}

// Held folders set their entries' times, attributes and descriptors, files and folders alike,
// as the paths read them back. Wine may keep no descriptor: what it refused is let pass.
TEST_F(NoFollowTest, HeldFoldersChangeWhatTheirEntriesCarry) {
  machine_.write(at("Carpeta\\a.txt"), "a");
  machine_.mkdirs(at("Carpeta\\sub"));
  auto folder = open_folder(at("Carpeta"));
  ASSERT_TRUE(folder);
  auto own = [&](std::string_view rest) {
    auto stat = files().stat(at(rest), platform::Follow::NoLinks);
    EXPECT_TRUE(stat) << rest;
    return stat.value_or(platform::FileStat{});
  };
  const platform::FileTime created{platform::FileDuration{16'800'000'000'000'000}};  // 2023
  const platform::FileTime modified{platform::FileDuration{16'900'000'000'000'000}};
  const platform::FileTime accessed = own("Carpeta\\a.txt").accessed;
  auto dated = folder->set_entry_times("A.TXT", std::nullopt, std::nullopt, modified);
  ASSERT_TRUE(dated) << dated.error().text();
  EXPECT_EQ(own("Carpeta\\a.txt").modified, modified);
  EXPECT_EQ(own("Carpeta\\a.txt").accessed, accessed);
  // A creation time that the machine cannot keep is refused once read back (Wine), as
  // set_times refuses it.
  for (const char* entry : {"a.txt", "sub"}) {
    SCOPED_TRACE(entry);
    auto born = folder->set_entry_times(entry, created, std::nullopt, std::nullopt);
    if (test::kEmulatedMachine || born) {
      ASSERT_TRUE(born) << born.error().text();
      EXPECT_EQ(own(std::string("Carpeta\\") + entry).created, created);
    } else {
      EXPECT_EQ(born.error().code, 50u) << born.error().text();
    }
  }

  ASSERT_TRUE(folder->set_entry_attributes("a.txt", platform::attr::kReadOnly));
  EXPECT_NE(own("Carpeta\\a.txt").attributes & platform::attr::kReadOnly, 0u);
  ASSERT_TRUE(folder->set_entry_attributes("a.txt", platform::attr::kNormal));
  EXPECT_EQ(own("Carpeta\\a.txt").attributes & platform::attr::kReadOnly, 0u);

  const std::string me = os().processes().current_user_sid();
  const std::string mine = "O:" + me + "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;" + me + ")";
  const std::string folder_sd = files().security_descriptor(at("Carpeta")).value_or("");
  for (const char* entry : {"a.txt", "SUB"}) {
    SCOPED_TRACE(entry);
    auto set = folder->set_entry_security_descriptor(entry, mine);
    if (test::kEmulatedMachine) {
      ASSERT_TRUE(set) << set.error().text();
    }
    if (!set) continue;
    auto read_back = files().security_descriptor(at(std::string("Carpeta\\") + entry));
    ASSERT_TRUE(read_back) << read_back.error().text();
    // Wine keeps the entries, but neither the protection, nor a file's inheritance flags, nor
    // only them.
    const std::string dacl = test::kEmulatedMachine ? "D:PAI(A;OICI;FA;;;SY)" : ";FA;;;SY)";
    EXPECT_NE(read_back->find(dacl), std::string::npos) << *read_back;
    EXPECT_EQ(folder->entry_owner_sid(entry).value_or(""), me);
  }
  EXPECT_EQ(files().security_descriptor(at("Carpeta")).value_or(""), folder_sd);
  EXPECT_EQ(code_of(folder->set_entry_security_descriptor("a.txt", "no es un descriptor")), 1338U);
  for (const char* missing : {"nada.txt", ".."}) {
    SCOPED_TRACE(missing);
    const std::uint32_t code = std::string_view(missing) == ".." ? win::kInvalidName : win::kFileNotFound;
    EXPECT_EQ(code_of(folder->set_entry_times(missing, created, std::nullopt, std::nullopt)), code);
    EXPECT_EQ(code_of(folder->set_entry_attributes(missing, platform::attr::kNormal)), code);
    EXPECT_EQ(code_of(folder->set_entry_security_descriptor(missing, mine)), code);
  }
}

// A junction made through a held folder leads to its target, and keeps leading there once
// renamed into another held folder, as Windows keeps a junction's target absolute.
TEST_F(NoFollowTest, AJunctionMadeThroughAHeldFolderMovesWithItsName) {
  machine_.write(at("Destino\\a.txt"), "a");
  machine_.mkdirs(at("Casa\\tmp"));
  auto casa = open_folder(at("Casa"));
  auto tmp = open_folder(at("Casa\\tmp"));
  ASSERT_TRUE(casa && tmp);
  auto made = tmp->create_junction("enlace", at("Destino"));
  if (!made && !test::kEmulatedMachine) {
    GTEST_SKIP() << "this machine makes no junction: " << made.error().text();
  }
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(code_of(tmp->create_junction("ENLACE", at("Destino"))), win::kAlreadyExists);
  EXPECT_TRUE(tmp->stat("enlace")->is_name_surrogate());
  ASSERT_TRUE(tmp->rename("enlace", *casa, "Programa"));
  EXPECT_TRUE(files().stat(at("Casa\\Programa"), platform::Follow::NoLinks)->is_name_surrogate());
  EXPECT_EQ(files().link_target(at("Casa\\Programa")).value_or(""), at("Destino"));
  EXPECT_EQ(machine_.read(at("Casa\\Programa\\a.txt")), "a");
}

TEST_F(NoFollowTest, HeldFoldersNeverPassThroughALink) {
  machine_.write(at("Real\\a.txt"), "real");
  machine_.mkdirs(at("Fotos"));
  machine_.mkdirs(at("Sistema"));
  QUIB_JUNCTION_OR_SKIP(at("Fotos\\Enlace"), at("Sistema"));
  for (auto missing : {platform::MissingFolders::Fail, platform::MissingFolders::Create}) {
    auto refused = files().open_folder_no_follow(at("Fotos\\Enlace\\Nueva"), missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kCantAccessFile);
  }
  EXPECT_FALSE(machine_.exists(at("Sistema\\Nueva")));
  auto fotos = open_folder(at("Fotos"));
  ASSERT_TRUE(fotos);
  EXPECT_EQ(fotos->open_folder("Enlace").error().code, kCantAccessFile);
  EXPECT_TRUE(fotos->stat("Enlace")->is_name_surrogate());
  // Nothing a link leads to is changed through it.
  const platform::FileTime created{platform::FileDuration{16'800'000'000'000'000}};
  const std::string before = files().security_descriptor(at("Sistema")).value_or("");
  EXPECT_EQ(code_of(fotos->set_entry_times("Enlace", created, std::nullopt, std::nullopt)),
            kCantAccessFile);
  EXPECT_EQ(code_of(fotos->set_entry_attributes("Enlace", platform::attr::kReadOnly)),
            kCantAccessFile);
  EXPECT_EQ(code_of(fotos->set_entry_security_descriptor("Enlace", "O:SYD:PAI(A;;FA;;;SY)")),
            kCantAccessFile);
  EXPECT_NE(files().stat(at("Sistema"), platform::Follow::NoLinks)->created, created);
  EXPECT_EQ(files().stat(at("Sistema"), platform::Follow::NoLinks)->attributes &
                platform::attr::kReadOnly,
            0u);
  EXPECT_EQ(files().security_descriptor(at("Sistema")).value_or(""), before);
  // Removing a link removes the link.
  ASSERT_TRUE(fotos->remove("Enlace"));
  EXPECT_TRUE(machine_.exists(at("Sistema")));
  // A symbolic link to a file is refused the same way.
  auto link = files().create_symbolic_link(at("Fotos\\a.txt"), at("Real\\a.txt"),
                                           platform::LinkKind::File);
  if (!link && !test::kEmulatedMachine) {
    GTEST_SKIP() << "the junction cases passed; this machine made no symbolic link: "
                 << link.error().text();
  }
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_EQ(fotos->open_file("a.txt", {}).error().code, kCantAccessFile);
  EXPECT_EQ(fotos->copy_file("a.txt", *fotos, "b.txt").error().code, kCantAccessFile);
  ASSERT_TRUE(fotos->remove("a.txt"));
  EXPECT_EQ(machine_.read(at("Real\\a.txt")), "real");
}

// Another process of the machine that makes the file (first arg) through its folder held, opened
// for writing with no sharing, as the system cleanup takes its lock: says "held", or the error's
// code, and sleeps until killed.
QUIB_TEST_HELPER(hold_file_alone) {
  if (args.size() != 1 || !test::install_machine_from_environment()) return 90;
  const std::string folder = *winpath::parent(args[0]);
  auto held = os().files().open_folder_no_follow(folder, platform::MissingFolders::Fail);
  if (!held) return 91;
  auto file = (*held)->open_file(
      *winpath::file_name(args[0]),
      {platform::Access::Write, platform::Disposition::OpenAlways, platform::Share::None});
  std::printf("%s\n", file ? "held" : std::to_string(file.error().code).c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// A file held with no sharing through a held folder keeps every other open out, by its path or
// through another held folder, in this process and in another, until its holder goes; a
// process that ends without closing it lets it go with its end.
TEST_F(NoFollowTest, AFileHeldAloneKeepsEveryOtherOpenOutUntilItsHolderGoes) {
  machine_.mkdirs(at("Maquina"));
  const std::string lock = at("Maquina\\cerrojo.lock");
  const platform::OpenOptions alone{platform::Access::Write, platform::Disposition::OpenAlways,
                                    platform::Share::None};
  auto refused = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(code_of(files().open(lock, {})), win::kSharingViolation);
    auto other = files().open_folder_no_follow(at("Maquina"), platform::MissingFolders::Fail);
    ASSERT_TRUE(other);
    EXPECT_EQ(code_of((*other)->open_file("cerrojo.lock", alone)), win::kSharingViolation);
    EXPECT_EQ(code_of((*other)->remove("cerrojo.lock")), win::kSharingViolation);
  };
  {
    auto folder = files().open_folder_no_follow(at("Maquina"), platform::MissingFolders::Fail);
    ASSERT_TRUE(folder);
    auto own = (*folder)->open_file("cerrojo.lock", alone);
    ASSERT_TRUE(own) << own.error().text();
    refused("this process");
  }
  {
    test::HelperProcess holder("hold_file_alone", {lock}, machine_.helper_env());
    ASSERT_EQ(holder.read_line().value_or("(nothing)"), "held");
    refused("another process");
    holder.kill();
    (void)holder.wait();
  }
  auto folder = files().open_folder_no_follow(at("Maquina"), platform::MissingFolders::Fail);
  ASSERT_TRUE(folder);
  EXPECT_TRUE((*folder)->open_file("cerrojo.lock", alone));
}

#if !defined(_WIN32)
class NoFollowEmulatedTest : public ::testing::Test {
 protected:
  platform::FileSystem& files() { return os().files(); }
  test::TestMachine machine_;
  test::TestPc& pc_ = machine_.pc();
};

// What the PC makes for an elevated process belongs to the Administrators group, as Windows
// makes it; through a held folder too.
TEST_F(NoFollowEmulatedTest, ItemsMadeElevatedBelongToTheAdministratorsOnTheEmulatedPc) {
  pc_.pc().set_elevated(true);
  auto made = open_folder("D:\\Nueva\\Sub", platform::MissingFolders::Create);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->create_folder("Dentro"));
  ASSERT_TRUE(platform::write_file(files(), "D:\\Nueva\\Sub\\a.txt", "a"));
  pc_.pc().set_elevated(false);
  ASSERT_TRUE(made->create_folder("Del usuario"));
  for (const char* path :
       {"D:\\Nueva", "D:\\Nueva\\Sub", "D:\\Nueva\\Sub\\Dentro", "D:\\Nueva\\Sub\\a.txt"}) {
    EXPECT_EQ(files().owner_sid(path), "S-1-5-32-544") << path;
  }
  EXPECT_EQ(made->entry_owner_sid("Dentro"), "S-1-5-32-544");
  EXPECT_EQ(made->owner_sid(), "S-1-5-32-544");
  EXPECT_EQ(made->entry_owner_sid("Del usuario"), os().processes().current_user_sid());
}

// Every act through a held folder is an operation of the PC's failure injection.
TEST_F(NoFollowEmulatedTest, FailuresReachEveryHeldFolderActOnTheEmulatedPc) {
  pc_.write("D:\\Papelera\\7\\Viaje\\1.jpg", "uno");
  pc_.mkdirs("E:\\Fotos\\Vacia");
  auto folder = open_folder("D:\\Papelera\\7");
  auto target = open_folder("E:\\Fotos");
  ASSERT_TRUE(folder && target);
  using Act = std::function<bool()>;
  struct Case {
    const char* operation;
    Act act;
  };
  const std::vector<Case> cases = {
      {"CreateFile", [&] { return files().open_folder_no_follow("D:\\Papelera", {}).has_value(); }},
      {"CreateFile", [&] { return folder->open_folder("Viaje").has_value(); }},
      {"GetSecurityInfo", [&] { return folder->entry_owner_sid("Viaje").has_value(); }},
      {"FindFirstFile", [&] { return folder->list().has_value(); }},
      {"GetFileAttributesEx", [&] { return folder->stat("Viaje").has_value(); }},
      {"CreateDirectory", [&] { return target->create_folder("Nueva").has_value(); }},
      {"MoveFileEx", [&] { return folder->rename("Viaje", *folder, "Otro").has_value(); }},
      {"RemoveDirectory", [&] { return target->remove("Vacia").has_value(); }},
      {"SetFileTime",
       [&] { return folder->set_entry_times("Viaje", {}, std::nullopt, std::nullopt).has_value(); }},
      {"SetFileAttributes",
       [&] { return folder->set_entry_attributes("Viaje", platform::attr::kHidden).has_value(); }},
      {"SetSecurityInfo",
       [&] { return folder->set_entry_security_descriptor("Viaje", "O:BAD:PAI(A;;FA;;;BA)").has_value(); }},
      {"CreateDirectory", [&] { return target->create_junction("Enlace", "D:\\Papelera").has_value(); }},
      {"DeviceIoControl", [&] { return target->create_junction("Enlace", "D:\\Papelera").has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    pc_.pc().faults().fail_next(c.operation, 1, win::kAccessDenied);
    EXPECT_FALSE(c.act());
    pc_.pc().faults().clear();
  }
  auto viaje = *folder->open_folder("Viaje");
  pc_.pc().faults().fail_next("CopyFile", 1, win::kAccessDenied);
  EXPECT_EQ(viaje->copy_file("1.jpg", *target, "1.jpg").error().code, win::kAccessDenied);
  pc_.pc().faults().fail_next("DeleteFile", 1, win::kAccessDenied);
  EXPECT_EQ(folder->remove("Viaje").error().code, win::kAccessDenied);
  EXPECT_EQ(pc_.read("D:\\Papelera\\7\\Viaje\\1.jpg"), "uno");
  EXPECT_FALSE(pc_.exists("E:\\Fotos\\1.jpg"));
  EXPECT_FALSE(pc_.exists("E:\\Fotos\\Nueva"));
  EXPECT_TRUE(pc_.exists("E:\\Fotos\\Vacia"));
  EXPECT_FALSE(pc_.exists("E:\\Fotos\\Enlace"));
  EXPECT_EQ(files().stat("D:\\Papelera\\7\\Viaje", platform::Follow::NoLinks)->attributes &
                platform::attr::kHidden,
            0u);
}

#endif

}  // namespace
}  // namespace quib
