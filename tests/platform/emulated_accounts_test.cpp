// What the emulated PC enforces of Windows' accounts: the rights an unelevated process has over
// files by their descriptors and owners, the tasks of other principals and a task's second copy,
// and each session's own "Local\" namespace with the system account in session 0.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/scheduled_tasks.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/pc_log.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using platform::Disposition;
using platform::OpenOptions;

constexpr const char* kProgram = "C:\\Program Files\\App";
constexpr std::uint32_t kDenied = 5;

// The error code of a result, 0 for success.
template <class R>
std::uint32_t code_of(const R& result) {
  return result ? 0U : result.error().code;
}

void add_data_drive(platform::emulated::PcConfig& config) {
  platform::emulated::DriveConfig d;
  d.letter = 'D';
  d.label = "Datos";
  d.serial = 0x0D0D0D0D;
  d.total_bytes = 100ull << 30;
  d.free_bytes = 50ull << 30;
  config.drives.push_back(d);
}

class EmulatedRightsTest : public testing::Test {
 protected:
  EmulatedRightsTest() : pc_(add_data_drive) {
    // What an installer running elevated leaves: the Administrators own the program's files.
    pc_.pc().set_elevated(true);
    pc_.write(std::string(kProgram) + "\\app.exe", "MZ");
    pc_.pc().set_elevated(false);
    pc_.mkdirs("C:\\Users\\usuario\\Documents");
    pc_.mkdirs("D:\\Fotos");
  }
  test::TestPc pc_;
};

// Where only administrators and the system may write, an unelevated process's writes, deletes
// and renames fail with 5, through paths and through held folders alike; its own folders and a
// data drive's root (where signed-in users add folders) take them; an elevated process takes all.
TEST_F(EmulatedRightsTest, AnUnelevatedProcessChangesOnlyWhatItsTokenMay) {
  auto& fs = os().files();
  const std::string exe = std::string(kProgram) + "\\app.exe";
  struct Case {
    const char* what;
    std::function<OsResult<void>()> act;
    std::uint32_t unelevated;
  };
  const std::vector<Case> cases = {
      {"write a program's file",
       [&] { return platform::write_file(fs, exe, "virus"); }, kDenied},
      {"add a file to a program's folder",
       [&] { return platform::write_file(fs, std::string(kProgram) + "\\nuevo.dll", "x"); }, kDenied},
      {"add a folder to Program Files",
       [&] { return fs.create_directory("C:\\Program Files\\Nuevo"); }, kDenied},
      {"delete a program's file", [&] { return fs.delete_file(exe); }, kDenied},
      {"rename a program's folder",
       [&] { return fs.rename(kProgram, "C:\\Program Files\\Otra"); }, kDenied},
      {"move a program's file out",
       [&] { return fs.rename(exe, "C:\\Users\\usuario\\Documents\\app.exe"); }, kDenied},
      {"remove a program's folder without following links",
       [&] { return fs.remove_tree_no_follow(kProgram); }, kDenied},
      {"add a folder through the held Program Files",
       [&]() -> OsResult<void> {
         auto held = TRY(fs.open_folder_no_follow("C:\\Program Files",
                                                  platform::MissingFolders::Fail));
         return held->create_folder("Nuevo");
       },
       kDenied},
      {"open a program's file for writing through its held folder",
       [&]() -> OsResult<void> {
         auto held = TRY(fs.open_folder_no_follow(kProgram, platform::MissingFolders::Fail));
         TRY(held->open_file("app.exe", OpenOptions{platform::Access::Write,
                                                    Disposition::OpenExisting,
                                                    platform::Share::ReadWrite}));
         return {};
       },
       kDenied},
      {"mark a program's file hidden",
       [&] { return fs.set_attributes(exe, platform::attr::kHidden); }, kDenied},
      {"write in the user's documents",
       [&] { return platform::write_file(fs, "C:\\Users\\usuario\\Documents\\a.txt", "a"); }, 0},
      {"add a folder to a data drive's root", [&] { return fs.create_directory("D:\\Nueva"); }, 0},
      {"write in a folder of the data drive",
       [&] { return platform::write_file(fs, "D:\\Fotos\\b.txt", "b"); }, 0},
      {"add a folder to the system drive's root",
       [&] { return fs.create_directory("C:\\Biblioteca"); }, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of(c.act()), c.unelevated) << c.what;
  }
  EXPECT_EQ(pc_.read(exe), "MZ");
  pc_.pc().set_elevated(true);
  EXPECT_EQ(code_of(platform::write_file(fs, exe, "nueva versión")), 0U);
  EXPECT_EQ(code_of(fs.rename(kProgram, "C:\\Program Files\\Otra")), 0U);
  EXPECT_EQ(code_of(fs.remove_tree_no_follow("C:\\Program Files\\Otra")), 0U);
}

// An explicit descriptor rules what is below it as Windows inherits it: the creator's entry
// gives the owner of each item its rights, the others get what the descriptor gives them.
TEST_F(EmulatedRightsTest, ADescriptorIsInheritedBelowItsFolder) {
  auto& fs = os().files();
  pc_.mkdirs("D:\\Compartida");
  pc_.pc().set_elevated(true);
  ASSERT_TRUE(fs.set_security_descriptor_tree(
      "D:\\Compartida",
      "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ab;;;BU)(A;OICIIO;GA;;;CO)"));
  pc_.write("D:\\Compartida\\del_admin.txt", "a");
  pc_.pc().set_elevated(false);
  EXPECT_EQ(code_of(platform::write_file(fs, "D:\\Compartida\\mio.txt", "m")), 0U);
  EXPECT_EQ(code_of(platform::write_file(fs, "D:\\Compartida\\mio.txt", "otra vez")), 0U);
  EXPECT_EQ(code_of(fs.delete_file("D:\\Compartida\\mio.txt")), 0U);
  EXPECT_EQ(code_of(platform::write_file(fs, "D:\\Compartida\\del_admin.txt", "b")), kDenied);
  EXPECT_EQ(code_of(fs.delete_file("D:\\Compartida\\del_admin.txt")), kDenied);
  EXPECT_EQ(code_of(fs.create_directory("D:\\Compartida\\Sub")), kDenied);
}

// Entries are read in their order as Windows reads them: a denial met before the grant of the
// same right wins over it, a grant met first is not taken back by a later denial, and a denial
// of one right leaves the others granted.
TEST_F(EmulatedRightsTest, DenialsCountInTheirOrder) {
  auto& fs = os().files();
  struct Case {
    const char* descriptor;
    std::uint32_t write_file;
    std::uint32_t add_folder;
    std::uint32_t delete_file;
  };
  const Case cases[] = {
      {"D:(D;OICI;FA;;;BU)(A;OICI;FA;;;BU)", kDenied, kDenied, kDenied},
      {"D:(A;OICI;FA;;;BU)(D;OICI;FA;;;BU)", 0, 0, 0},
      {"D:(D;OICI;0x2;;;BU)(A;OICI;FA;;;BU)", kDenied, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor);
    pc_.pc().set_elevated(true);
    (void)fs.remove_tree_no_follow("D:\\Cerrada");
    pc_.write("D:\\Cerrada\\antes.txt", "a");
    ASSERT_TRUE(fs.set_security_descriptor_tree("D:\\Cerrada", c.descriptor));
    pc_.pc().set_elevated(false);
    EXPECT_EQ(code_of(platform::write_file(fs, "D:\\Cerrada\\nuevo.txt", "n")), c.write_file);
    EXPECT_EQ(code_of(fs.create_directory("D:\\Cerrada\\Sub")), c.add_folder);
    EXPECT_EQ(code_of(fs.delete_file("D:\\Cerrada\\antes.txt")), c.delete_file);
  }
}

// A task of another principal cannot be changed, replaced or deleted without administrator
// rights, and a task whose copy still runs is not started again (IgnoreNew).
QUIB_TEST_HELPER(task_copy_waits) {
  // The program's own name comes first, as in its command line.
  if (args.size() != 2 || !test::install_pc_from_environment()) return 90;
  (void)platform::write_file(os().files(), args[1] + ".empezada", "sí");
  for (int i = 0; i < 2000 && !os().files().stat(args[1], platform::Follow::NoLinks); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST_F(EmulatedRightsTest, TasksOfOthersAndASecondCopyAreRefused) {
  auto root = os().task_scheduler().root_folder();
  ASSERT_TRUE(root);
  const std::string task = "<Task><Settings><Enabled>true</Enabled></Settings></Task>";
  pc_.pc().set_elevated(true);
  ASSERT_TRUE((*root)->register_task("Sistema", task, std::nullopt));
  pc_.pc().set_elevated(false);
  ASSERT_TRUE((*root)->register_task("Mia", task, std::string("PC\\usuario")));
  constexpr std::uint32_t kAccessDenied = 0x80070005;
  EXPECT_EQ(code_of((*root)->delete_task("Sistema")), kAccessDenied);
  EXPECT_EQ(code_of((*root)->register_task("Sistema", task, std::string("PC\\usuario"))),
            kAccessDenied);
  auto system_task = (*root)->get_task("Sistema");
  ASSERT_TRUE(system_task);
  EXPECT_EQ(code_of((*system_task)->set_enabled(false)), kAccessDenied);
  EXPECT_TRUE(platform::emulated::read_scheduled_tasks(pc_.dir()).contains("Sistema"));
  EXPECT_EQ(code_of((*root)->delete_task("Mia")), 0U);
  pc_.pc().set_elevated(true);
  EXPECT_EQ(code_of((*root)->delete_task("Sistema")), 0U);
  pc_.pc().set_elevated(false);

  test::ChildHelperScope copy("task_copy_waits");
  ASSERT_TRUE(platform::emulated::install_program_executable(pc_.dir(), pc_.pc().config()));
  pc_.pc().set_program_binary(test::self_executable());
  const std::string release = "C:\\Users\\usuario\\suelta";
  const std::string exe = pc_.pc().config().quib_exe;
  platform::emulated::set_scheduled_task(
      pc_.dir(), "Quib - Mantenimiento",
      "<Task><Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy></Settings>"
      "<Actions><Exec><Command>\"" + exe + "\"</Command><Arguments>" + release +
          "</Arguments></Exec></Actions></Task>");
  ASSERT_TRUE(pc_.pc().start_task("Quib - Mantenimiento"));
  for (int i = 0; i < 2000 && !pc_.exists(release + ".empezada"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(pc_.exists(release + ".empezada"));
  EXPECT_EQ(code_of(pc_.pc().start_task("Quib - Mantenimiento")), 0x8004131FU);
  pc_.write(release, "ya");
}

// The system account's "Local\" mutexes live in session 0 and never meet the user's session's;
// a "Global\" one meets every session, and the user's process gets no handle on the one the
// system account made (access denied), which counts as held.
QUIB_TEST_HELPER(hold_mutex_as_account) {
  if (args.size() != 2 || !test::install_pc_from_environment()) return 90;
  auto created = os().mutexes().create(args[0]);
  if (!created.handle || created.already_existed) return 91;
  std::printf("held\n");
  std::fflush(stdout);
  for (int i = 0; i < 2000 && !os().files().stat(args[1], platform::Follow::NoLinks); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST_F(EmulatedRightsTest, EachSessionHasItsOwnLocalNamespace) {
  const std::string suffix = std::to_string(os().processes().current_pid());
  const std::string local = "Local\\QuibPrueba-" + suffix;
  const std::string global = "Global\\QuibPrueba-" + suffix;
  const std::string release = "C:\\Users\\usuario\\suelta";
  auto env = pc_.helper_env();
  env[platform::emulated::kAccountEnvVar] = "system";
  env[platform::emulated::kElevatedEnvVar] = "1";
  test::HelperProcess local_holder("hold_mutex_as_account", {local, release}, env);
  test::HelperProcess global_holder("hold_mutex_as_account", {global, release}, env);
  ASSERT_EQ(local_holder.read_line(), "held");
  ASSERT_EQ(global_holder.read_line(), "held");

  EXPECT_EQ(os().mutexes().probe(local), platform::MutexState::Free);
  auto mine = os().mutexes().create(local);
  EXPECT_TRUE(mine.handle && !mine.already_existed);
  mine.handle.reset();

  EXPECT_EQ(os().mutexes().probe(global), platform::MutexState::Held);
  auto theirs = os().mutexes().create(global);
  EXPECT_EQ(theirs.handle, nullptr);
  pc_.write(release, "ya");
}

}  // namespace
}  // namespace quib
