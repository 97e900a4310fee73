// D:\Aplicaciones between the user's passes, which move program data into its Datos, and the
// elevated side, which moves programs into it: whichever comes first, the other still does its
// part; a user's Aplicaciones is taken over whole, by a fresh folder, and a handle the user
// opened on it before reaches nothing of the fresh one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/maintenance/program_data_moves.h"
#include "core/programs/program_move.h"
#include "core/space_test_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

using test::kProfile;
using test::kTestGiB;

const std::string kLocal = std::string(kProfile) + "\\AppData\\Local";
const std::string kApps = "D:\\Aplicaciones";
const std::string kData = "D:\\Aplicaciones\\Datos";
constexpr const char* kAdministrators = "S-1-5-32-544";

class ApplicationsFolderTest : public test::SpaceFixture {
 protected:
  ApplicationsFolderTest() {
    set("repartir_espacio", "1");
    set_drive('C', 100 * kTestGiB, 10 * kTestGiB);
  }
  std::string user() { return pc_.pc().config().user_sid; }
  bool is_link(const std::string& path) {
    auto own = os().files().stat(path, platform::Follow::NoLinks);
    return own && own->is_name_surrogate();
  }
  // A big folder of a program's data in the user's AppData\Local.
  void program_data(const std::string& name) {
    write_sized(kLocal + "\\" + name + "\\datos.bin", kTestGiB);
    pc_.write(kLocal + "\\" + name + "\\ajustes.ini", "x=1");
  }
  // The user's pass moving program data into Aplicaciones\Datos, without administrator rights.
  void users_pass() {
    pc_.pc().set_elevated(false);
    auto ctx = context();
    report_ = {};
    maintenance::move_program_data_to_other_disk(ctx, db_, kProfile, kData, report_);
  }
  // The elevated side readying Aplicaciones, as each of its moves begins.
  void elevated_side() {
    pc_.pc().set_elevated(true);
    auto held = programs::hold_applications_folder(kApps);
    EXPECT_TRUE(held) << held.error();
    pc_.pc().set_elevated(false);
  }
  void expect_admin_only() {
    EXPECT_EQ(os().files().owner_sid(kApps), kAdministrators);
    EXPECT_EQ(os().files().security_descriptor(kApps), programs::kApplicationsDescriptor);
  }
  std::string last_run() {
    return sql("SELECT correcta || '|' || coalesce(primer_error, '') FROM ejecuciones "
               "ORDER BY id DESC LIMIT 1");
  }
};

// The user's pass first: it makes Aplicaciones and its Datos itself. The elevated side then
// takes the folder over with the user's Datos in it, which keeps the user's data and its
// junction working, and the user's next pass adds to it again.
TEST_F(ApplicationsFolderTest, TheUsersDataFolderComesIntoTheAplicacionesTakenOver) {
  program_data("Grande");
  users_pass();
  ASSERT_TRUE(is_link(kLocal + "\\Grande"));
  ASSERT_EQ(os().files().owner_sid(kApps), user());

  elevated_side();
  expect_admin_only();
  EXPECT_FALSE(pc_.exists("D:\\Aplicaciones.quib-apartada"));
  EXPECT_EQ(os().files().owner_sid(kData), user());
  EXPECT_EQ(pc_.read(kLocal + "\\Grande\\ajustes.ini"), "x=1");
  EXPECT_EQ(pc_.read(kData + "\\Local\\Grande\\ajustes.ini"), "x=1");

  program_data("Segundo");
  users_pass();
  EXPECT_EQ(report_.failures, std::vector<std::string>{});
  EXPECT_TRUE(is_link(kLocal + "\\Segundo"));
  EXPECT_EQ(pc_.read(kData + "\\Local\\Segundo\\ajustes.ini"), "x=1");
}

// A takeover that fails at any of its steps leaves the user's data whole in Datos, in the fresh
// folder or in the user's own back under its name, and the next try takes the folder over with
// nothing left aside.
TEST_F(ApplicationsFolderTest, ATakeoverFailedAtAnyStepLeavesTheUsersDataWhole) {
  const std::string settings = kData + "\\Local\\Grande\\ajustes.ini";
  for (const char* operation : {"GetFileAttributesEx", "CreateFile", "FindFirstFile",
                                "GetSecurityInfo", "MoveFileEx", "CreateDirectory",
                                "SetSecurityInfo", "RemoveDirectory"}) {
    int failed_calls = 0;
    for (int n = 1; n <= 20; ++n) {
      SCOPED_TRACE(testing::Message() << operation << " #" << n << " fails");
      {
        test::SetupRights setup(pc_.pc());
        (void)os().files().remove_tree_no_follow(kApps);
      }
      pc_.pc().set_elevated(false);
      pc_.write(settings, "x=1");
      pc_.pc().set_elevated(true);
      pc_.pc().faults().fail_nth(operation, n, win::kAccessDenied);
      auto held = programs::hold_applications_folder(kApps);
      const bool fired = !pc_.pc().faults().pending(operation);
      pc_.pc().faults().clear();
      const bool taken = held.has_value();
      if (held) held->reset();
      EXPECT_EQ(pc_.read(settings), "x=1");
      // A failure once the fresh folder holds the data (its checks) refuses the move all the
      // same.
      if (taken || os().files().owner_sid(kApps) != user()) expect_admin_only();
      // The next try takes the folder over, with nothing left aside.
      auto again = programs::hold_applications_folder(kApps);
      EXPECT_TRUE(again) << again.error();
      if (again) again->reset();
      expect_admin_only();
      EXPECT_EQ(pc_.read(settings), "x=1");
      EXPECT_FALSE(pc_.exists("D:\\Aplicaciones.quib-apartada"));
      if (!fired) break;
      ++failed_calls;
    }
    EXPECT_GT(failed_calls, 0) << operation;
  }
}

// The elevated side first: it makes Aplicaciones admin-only with a Datos in it that users may add
// folders to, and nothing else; the user's pass then moves program data there.
TEST_F(ApplicationsFolderTest, TheElevatedSideMakesADatosTheUsersPassesCanFill) {
  elevated_side();
  expect_admin_only();
  EXPECT_EQ(os().files().owner_sid(kData), kAdministrators);
  EXPECT_EQ(os().files().security_descriptor(kData), programs::kProgramDataDescriptor);
  // Nothing but folders in Datos, and nothing in Aplicaciones itself.
  EXPECT_EQ(os().files().create_directory(kApps + "\\Mio").error().code, win::kAccessDenied);
  EXPECT_FALSE(platform::write_file(os().files(), kData + "\\mio.txt", "mío"));
  EXPECT_FALSE(os().files().set_security_descriptor_tree(kData, "D:(A;OICI;FA;;;BU)"));

  program_data("Grande");
  users_pass();
  EXPECT_EQ(report_.failures, std::vector<std::string>{});
  EXPECT_EQ(report_.cleaned, 1u);
  EXPECT_TRUE(is_link(kLocal + "\\Grande"));
  EXPECT_EQ(pc_.read(kLocal + "\\Grande\\ajustes.ini"), "x=1");
  EXPECT_EQ(os().files().owner_sid(kData + "\\Local"), user());
  EXPECT_EQ(last_run(), "1|");
}

// An admin-only Aplicaciones without Datos (as an older Quib left it) refuses the user's pass:
// the run is a failed one, with the folder, the destination and the reason, in the report too.
TEST_F(ApplicationsFolderTest, AProgramDataMoveThatCannotBeginFailsItsRun) {
  pc_.pc().set_elevated(true);
  pc_.mkdirs(kApps);
  ASSERT_TRUE(os().files().set_security_descriptor_tree(
      kApps, std::string(programs::kApplicationsDescriptor)));
  program_data("Grande");
  users_pass();
  const std::string failure = "No se pudieron mover los datos de " + kLocal + "\\Grande a " +
                              kData + "\\Local: Error del disco: Acceso denegado. (os error 5).";
  EXPECT_EQ(report_.failures, std::vector<std::string>{failure});
  EXPECT_EQ(last_run(), "0|" + failure);
  EXPECT_FALSE(is_link(kLocal + "\\Grande"));
  EXPECT_EQ(pc_.read(kLocal + "\\Grande\\ajustes.ini"), "x=1");
}

// A handle the user opened on their empty Aplicaciones before the takeover, with every right
// over it, reaches the folder put aside, never the fresh one that receives programs.
TEST_F(ApplicationsFolderTest, AHandleOpenedBeforeTheTakeoverReachesNothingOfTheFreshFolder) {
  pc_.pc().set_elevated(false);
  pc_.mkdirs(kApps);
  auto before = os().files().open_folder_no_follow(kApps, platform::MissingFolders::Fail);
  ASSERT_TRUE(before);
  elevated_side();
  expect_admin_only();
  (void)(*before)->create_folder("Malo");
  (void)(*before)->create_junction("Enlace", "C:\\Windows\\System32");
  (void)(*before)->open_file("malo.exe", platform::OpenOptions{platform::Access::Write,
                                                               platform::Disposition::CreateNew,
                                                               platform::Share::ReadWrite});
  std::vector<std::string> names;
  for (const auto& entry : os().files().list(kApps).value_or(std::vector<platform::DirEntry>{})) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Datos"});
}

}  // namespace
}  // namespace quib
