// A program folder that users may change, moved with administrator rights (by the UAC child of
// "--mover-programa" and by the system pass's big-program move): a user who swaps one of its
// folders for a junction in the middle of the copy or of the removal of the old copy reaches
// nothing behind the junction, and the history says what was really done.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/maintenance/pass.h"
#include "core/maintenance/pass_report.h"
#include "core/space_test_support.h"
#include "lib/cli_mode.h"
#include "platform/emulated/disk_health_state.h"
#include "platform/emulated/faults.h"
#include "platform/platform.h"

namespace quib::test {
namespace {

constexpr const char* kProgram = "C:\\Program Files\\Juego";
constexpr const char* kSetAside = "C:\\Program Files\\Juego.quib-moviendo";
constexpr const char* kApps = "D:\\Aplicaciones";
constexpr const char* kMoved = "D:\\Aplicaciones\\Juego";
constexpr const char* kTempCopy = "D:\\Aplicaciones\\.Juego.quib-tmp";
constexpr const char* kVictim = "C:\\Windows\\System32\\zzvictim";
constexpr const char* kOtherProfile = "C:\\Users\\admin2\\Documents";
// A program folder an installer left changeable by every user.
constexpr const char* kUsersChange =
    "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)";
constexpr const char* kAdminsOnly = "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const char* kCopyHasLink =
    "Error del disco: contiene un acceso directo de carpeta (enlace o unión).";

// Runs `act` once, just before call number `n` of `operation` counted among the calls made
// while `ready` holds: the moment another program changes the disk under the move.
struct Swap {
  std::string operation;
  std::function<bool()> ready;
  int n = 0;
  std::function<void()> act;
  int calls = 0;
  bool done = false;
};

void arm(platform::emulated::FaultInjector& faults, const std::shared_ptr<Swap>& swap) {
  faults.run_before_next(swap->operation, [&faults, swap] {
    if (swap->ready() && ++swap->calls == swap->n) {
      swap->done = true;
      swap->act();
      return;
    }
    arm(faults, swap);
  });
}

enum class Mover { uac_child, system_pass };

class ProgramMoveSwapTest : public SpaceFixture, public ::testing::WithParamInterface<Mover> {
 protected:
  ProgramMoveSwapTest() {
    platform::emulated::write_disk_state(pc_.dir(), nlohmann::json::parse(R"({"disks": [
        {"number": 0, "name": "Samsung SSD", "media": "SSD", "health": "Healthy",
         "operational": ["OK"], "letters": ["C:", "D:"]}]})"));
    pc_.pc().set_elevated(true);
    const std::string program = kProgram;
    write_sized(program + "\\juego.exe", 64ull * 1024 * 1024);
    pc_.write(program + "\\data\\a.dat", "a");
    pc_.write(program + "\\data\\b.dat", "b");
    pc_.write(program + "\\data\\zzdir\\c.dat", "c");
    EXPECT_TRUE(os().files().set_security_descriptor_tree(program, kUsersChange));
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Juego";
    for (const auto& [name, value] :
         {std::pair{"DisplayName", std::string("Juego")}, std::pair{"InstallLocation", program},
          std::pair{"UninstallString", program + "\\unins000.exe"}}) {
      EXPECT_TRUE(os().registry().set_value(platform::Hive::LocalMachine, key, name,
                                            platform::RegValue::sz(value)));
    }
    pc_.write(std::string(kVictim) + "\\importante.dll", "sistema");
    EXPECT_TRUE(os().files().set_security_descriptor_tree(kVictim, kAdminsOnly));
    pc_.write(std::string(kOtherProfile) + "\\secreto.txt", "secreto");
    EXPECT_TRUE(os().files().set_security_descriptor_tree(kOtherProfile, kAdminsOnly));
  }

  // As the user, at the moment armed: data\zzdir goes aside and a junction to `target` takes its
  // name, in the folder `folder` (the program's or its set-aside old copy).
  void swap_zzdir_when(const std::string& operation, const std::string& present, int n,
                       const std::string& folder, const std::string& target) {
    swap_ = std::make_shared<Swap>();
    swap_->operation = operation;
    swap_->ready = [this, present] { return pc_.exists(present); };
    swap_->n = n;
    swap_->act = [this, folder, target] {
      pc_.pc().set_elevated(false);
      const std::string zzdir = folder + "\\data\\zzdir";
      EXPECT_TRUE(os().files().rename(zzdir, folder + "\\data\\zzdir-apartada"));
      EXPECT_TRUE(os().files().create_junction(zzdir, target));
      pc_.pc().set_elevated(true);
    };
    arm(pc_.pc().faults(), swap_);
  }

  // The move, by the mover of the test; the failure it reports (of the pass, the moves' own
  // only), empty when it reports none.
  std::string move() {
    if (GetParam() == Mover::uac_child) {
      const int code = app::run_cli_mode({"quib.exe", "--mover-programa", kProgram, kApps, "--db",
                                          kDbPath})
                           .code;
      return code == 0 ? "" : "exit " + std::to_string(code);
    }
    set("actuar_en_carpetas_reales", "1");
    set("repartir_espacio", "1");
    set_drive('C', 256 * kTestGiB, 1 * kTestGiB);
    auto report = maintenance::run_maintenance_pass(kDbPath, maintenance::PassKind::system_cleanup,
                                                    maintenance::PassStart::scheduled);
    EXPECT_TRUE(report) << report.error();
    std::string failures;
    for (const std::string& failure : report.value_or(maintenance::PassReport{}).failures) {
      if (failure.starts_with("No se pudo mover")) failures += failure;
    }
    return failures;
  }

  // Nothing behind either junction was read, changed or removed, and no copy of it is anywhere
  // in Aplicaciones.
  void expect_victims_untouched() {
    ASSERT_TRUE(swap_ && swap_->done) << "the swap never came";
    EXPECT_EQ(pc_.read(std::string(kVictim) + "\\importante.dll"), "sistema");
    EXPECT_EQ(pc_.read(std::string(kOtherProfile) + "\\secreto.txt"), "secreto");
    EXPECT_EQ(os().files().security_descriptor(kVictim), kAdminsOnly);
    EXPECT_EQ(os().files().security_descriptor(std::string(kVictim) + "\\importante.dll"),
              kAdminsOnly);
    EXPECT_EQ(os().files().security_descriptor(kOtherProfile), kAdminsOnly);
    EXPECT_EQ(os().files().security_descriptor(std::string(kOtherProfile) + "\\secreto.txt"),
              kAdminsOnly);
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pc_.host("D:\\"), error)) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name, "importante.dll") << entry.path();
      EXPECT_NE(name, "secreto.txt") << entry.path();
    }
  }

  std::string action() {
    return sql("SELECT estado || '|' || coalesce(error, '') FROM acciones WHERE tipo = 'mover'");
  }

  std::shared_ptr<Swap> swap_;
};

// During the removal of the old copy, once its first file is gone: the junction in it goes as
// itself and nothing behind it, the folder the user put aside goes with the rest, and the move,
// which did everything it says, is done.
TEST_P(ProgramMoveSwapTest, AJunctionPutIntoTheOldCopyBeingRemovedIsRemovedAsItself) {
  swap_zzdir_when("DeleteFile", kSetAside, 2, kSetAside, kVictim);
  EXPECT_EQ(move(), "");
  expect_victims_untouched();
  EXPECT_EQ(action(), "hecha|");
  EXPECT_FALSE(pc_.exists(kSetAside));
  auto own = os().files().stat(kProgram, platform::Follow::NoLinks);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->is_name_surrogate());
  EXPECT_EQ(os().files().link_target(kProgram), kMoved);
  EXPECT_EQ(pc_.read(std::string(kMoved) + "\\data\\zzdir\\c.dat"), "c");
  EXPECT_EQ(pc_.read(std::string(kMoved) + "\\data\\b.dat"), "b");
  // The moved copy has the folder's own descriptor again, down to its deepest file.
  EXPECT_EQ(os().files().security_descriptor(std::string(kMoved) + "\\data\\zzdir\\c.dat"),
            kUsersChange);
}

// During the copy, once its first file is copied: the copy refuses the junction, nothing behind
// it is copied or changed, and the move fails with the folder where it was.
TEST_P(ProgramMoveSwapTest, AJunctionPutIntoTheFolderBeingCopiedStopsTheMove) {
  swap_zzdir_when("CopyFile", kTempCopy, 2, kProgram, kOtherProfile);
  const std::string failure = move();
  expect_victims_untouched();
  EXPECT_EQ(action(), std::string("fallida|") + kCopyHasLink);
  EXPECT_EQ(failure, GetParam() == Mover::uac_child
                         ? std::string("exit 2")
                         : std::string("No se pudo mover Juego: ") + kCopyHasLink);
  EXPECT_FALSE(pc_.exists(kMoved));
  EXPECT_FALSE(pc_.exists(kTempCopy));
  EXPECT_FALSE(pc_.exists(kSetAside));
  auto own = os().files().stat(kProgram, platform::Follow::NoLinks);
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->is_name_surrogate());
  EXPECT_EQ(pc_.read(std::string(kProgram) + "\\data\\zzdir-apartada\\c.dat"), "c");
  EXPECT_EQ(pc_.read(std::string(kProgram) + "\\data\\a.dat"), "a");
}

INSTANTIATE_TEST_SUITE_P(BothMovers, ProgramMoveSwapTest,
                         ::testing::Values(Mover::uac_child, Mover::system_pass),
                         [](const auto& param_info) {
                           return param_info.param == Mover::uac_child ? "UacChild" : "SystemPass";
                         });

}  // namespace
}  // namespace quib::test
