// Program data moved to the library's drive behind a junction, and the repairs of moves cut
// short, on a small PC: C: short of space, library root D:\, spreading allowed.
#include "core/maintenance/program_data_moves.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "core/space_test_support.h"
#include "core/trash/recovery.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/park_helper.h"

namespace quib {
namespace {

using Found = std::vector<std::pair<std::string, std::uint64_t>>;
using maintenance::FolderMove;
using test::exec;
using test::kProfile;
using test::kTestGiB;

const std::string kLocal = std::string(kProfile) + "\\AppData\\Local";
const std::string kRoaming = std::string(kProfile) + "\\AppData\\Roaming";
const std::string kDest = "D:\\Aplicaciones\\Datos";
constexpr const char* kReason = "Datos de un programa movidos a otro disco (carpeta enlazada)";
constexpr const char* kDataDb = "C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db";

// Moves the program data folder args[1] of the PC args[0] to the library's drive and stops for
// good at the start of call number args[3] of the operation args[2], telling its parent "parado"
// so that it can be killed there, as a PC switched off in the middle of the move.
QUIB_TEST_HELPER(program_data_move_stopped) {
  if (args.size() != 4) return 2;
  test::HelperTrash opened(args[0], kDataDb);
  if (opened.code != 0) return opened.code;
  auto& faults = opened.faults();
  auto* context = &opened.context();
  auto run = trash::start_run(*context, trash::RunOrigin::Mantenimiento, std::nullopt, "Prueba");
  if (!run) return 6;
  const std::string operation = args[2];
  const int stop_at = std::stoi(args[3]);
  test::ParkBefore park(faults, operation, test::at_call(stop_at));
  (void)maintenance::move_one_program_data_folder(*context, *run, kProfile, args[1],
                                                  kDest + "\\Local");
  return 0;
}

class ProgramDataTest : public test::SpaceFixture {
 protected:
  ProgramDataTest() {
    set("repartir_espacio", "1");
    set_drive('C', 100 * kTestGiB, 10 * kTestGiB);
  }
  bool is_link(const std::string& path) {
    auto own = os().files().stat(path, platform::Follow::NoLinks);
    return own && own->is_name_surrogate();
  }
  // `count` empty files below the folder, written on the host for speed.
  void many_files(const std::string& folder, int count) {
    pc_.mkdirs(folder);
    for (int i = 0; i < count; ++i) std::ofstream(pc_.host(folder) / std::to_string(i));
  }
  test::Rows actions() {
    return rows("SELECT estado, ruta_origen, ruta_destino, motivo FROM acciones WHERE id < 9000 "
                "ORDER BY id");
  }
};

TEST_F(ProgramDataTest, ABigFolderMovesBehindAJunctionUntilThereIsRoom) {
  write_sized(kLocal + "\\Grande\\datos.bin", kTestGiB);
  pc_.write(kLocal + "\\Grande\\ajustes.ini", "x=1");
  // More files to copy: a lower score, so it comes second.
  write_sized(kRoaming + "\\Segundo\\datos.bin", kTestGiB);
  for (int i = 0; i < 5; ++i) pc_.write(kRoaming + "\\Segundo\\" + std::to_string(i), "");
  // The system drive has room again once the first folder is linked.
  pc_.pc().faults().run_before_next("DeviceIoControl", [this] {
    set_drive('C', 100 * kTestGiB, 60 * kTestGiB);
  });
  auto ctx = context();
  maintenance::move_program_data_to_other_disk(ctx, db_, kProfile, kDest, report_);
  EXPECT_EQ(report_.failures, std::vector<std::string>{});
  EXPECT_EQ(report_.cleaned, 1u);
  EXPECT_EQ(report_.freed_bytes, kTestGiB + 3);
  EXPECT_TRUE(is_link(kLocal + "\\Grande"));
  EXPECT_EQ(os().files().link_target(kLocal + "\\Grande"), kDest + "\\Local\\Grande");
  EXPECT_EQ(pc_.read(kLocal + "\\Grande\\ajustes.ini"), "x=1");
  EXPECT_EQ(pc_.read(kDest + "\\Local\\Grande\\ajustes.ini"), "x=1");
  EXPECT_FALSE(is_link(kRoaming + "\\Segundo"));
  EXPECT_EQ(runs(), (test::Rows{{"Liberar espacio: datos de programas a otro disco"}}));
  EXPECT_EQ(actions(), (test::Rows{{"hecha", kLocal + "\\Grande", kDest + "\\Local\\Grande",
                                    kReason}}));
  // A moved and linked folder is no candidate again.
  EXPECT_EQ(maintenance::find_program_data_candidates(kProfile, 1, 100),
            (Found{{kRoaming + "\\Segundo", kTestGiB}}));
}

// A candidate that the library's drive cannot take with 1 GiB to spare is left where it is, with
// nothing journalled and no text; the next one that fits still moves.
TEST_F(ProgramDataTest, ACandidateThatDoesNotFitStaysWhereItIs) {
  set_drive('D', 100 * kTestGiB, 2 * kTestGiB + kTestGiB / 2);
  write_sized(kLocal + "\\Grande\\datos.bin", 2 * kTestGiB);
  write_sized(kRoaming + "\\Cabe\\datos.bin", kTestGiB);
  auto ctx = context();
  maintenance::move_program_data_to_other_disk(ctx, db_, kProfile, kDest, report_);
  EXPECT_EQ(report_.failures, std::vector<std::string>{});
  EXPECT_EQ(report_.cleaned, 1u);
  EXPECT_FALSE(is_link(kLocal + "\\Grande"));
  EXPECT_FALSE(pc_.exists(kDest + "\\Local\\Grande"));
  EXPECT_TRUE(is_link(kRoaming + "\\Cabe"));
  EXPECT_EQ(actions(), (test::Rows{{"hecha", kRoaming + "\\Cabe", kDest + "\\Roaming\\Cabe",
                                    kReason}}));
}

TEST_F(ProgramDataTest, Candidates) {
  write_sized(kLocal + "\\Justo\\a.bin", kTestGiB);
  write_sized(kLocal + "\\Corto\\a.bin", kTestGiB - 1);
  write_sized(kLocal + "\\.punto\\a.bin", kTestGiB);  // an ordinary name under Local
  write_sized(kRoaming + "\\Justo\\a.bin", kTestGiB);
  write_sized(std::string(kProfile) + "\\.config\\a.bin", kTestGiB);
  write_sized(std::string(kProfile) + "\\Proyectos\\a.bin", 2 * kTestGiB);  // no dot
  for (const char* never : {".ssh", ".gnupg", ".aws", ".azure", ".kube", ".docker", ".quib"}) {
    write_sized(std::string(kProfile) + "\\" + never + "\\a.bin", 2 * kTestGiB);
  }
  for (const char* never : {"Microsoft", "TEMP", "Packages", "OneDrive", "Cache.quib-moviendo"}) {
    write_sized(kLocal + "\\" + never + "\\a.bin", 2 * kTestGiB);
  }
  write_sized("C:\\Enlazado\\a.bin", 2 * kTestGiB);
  ASSERT_TRUE(os().files().create_junction(kLocal + "\\Enlace", "C:\\Enlazado"));
  // Equal scores keep the roots' order: Local, Roaming, Perfil.
  EXPECT_EQ(maintenance::find_program_data_candidates(kProfile, kTestGiB, 20'000),
            (Found{{kLocal + "\\.punto", kTestGiB},
                   {kLocal + "\\Justo", kTestGiB},
                   {kRoaming + "\\Justo", kTestGiB},
                   {std::string(kProfile) + "\\.config", kTestGiB}}));
}

TEST_F(ProgramDataTest, AFolderOfMoreThanTwentyThousandFilesNeverMoves) {
  many_files(kLocal + "\\Veinte", 19'999);
  write_sized(kLocal + "\\Veinte\\grande.bin", kTestGiB);
  many_files(kLocal + "\\Mas", 20'000);
  write_sized(kLocal + "\\Mas\\grande.bin", kTestGiB);
  EXPECT_EQ(maintenance::find_program_data_candidates(kProfile, kTestGiB, 20'000),
            (Found{{kLocal + "\\Veinte", kTestGiB}}));
}

TEST_F(ProgramDataTest, OneFolder) {
  struct Case {
    const char* what;
    bool name_taken_there;  // the destination already holds a Cache
    const char* fault;      // operation failed once, or nullptr
    bool held;              // a file inside is held open
    FolderMove::Outcome outcome;
  };
  const Case cases[] = {
      {"moved and linked", false, nullptr, false, FolderMove::Outcome::moved},
      {"a taken name lands as (2)", true, nullptr, false, FolderMove::Outcome::moved},
      {"a file in use leaves the folder alone", false, nullptr, true,
       FolderMove::Outcome::left_alone},
      {"no junction: the copy goes and the folder keeps its name", true, "DeviceIoControl",
       false, FolderMove::Outcome::failed},
      {"a failed copy gives the folder its name back", false, "CopyFile", false,
       FolderMove::Outcome::failed},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec(db_, "DELETE FROM acciones WHERE id < 9000");
    const std::string name = "Cache" + std::to_string(++index);
    const std::string folder = kLocal + "\\" + name;
    pc_.write(folder + "\\datos.bin", "datos");
    if (c.name_taken_there) pc_.write(kDest + "\\Local\\" + name + "\\otro.bin", "otro");
    std::unique_ptr<test::HelperProcess> holder;
    if (c.held) holder = test::hold_open(pc_, folder + "\\datos.bin");
    if (c.fault) pc_.pc().faults().fail_next(c.fault, 1, win::kAccessDenied);
    auto ctx = context();
    auto run = *trash::start_run(ctx, trash::RunOrigin::Mantenimiento, std::nullopt, "Prueba");
    auto result = maintenance::move_one_program_data_folder(ctx, run, kProfile,
                                                            folder, kDest + "\\Local");
    pc_.pc().faults().clear();
    holder.reset();
    EXPECT_EQ(result.outcome, c.outcome);
    std::string landed = kDest + "\\Local\\" + name + (c.name_taken_there ? " (2)" : "");
    EXPECT_EQ(pc_.read(folder + "\\datos.bin"), "datos");
    EXPECT_FALSE(pc_.exists(folder + ".quib-moviendo"));
    if (c.name_taken_there) {
      EXPECT_EQ(pc_.read(kDest + "\\Local\\" + name + "\\otro.bin"), "otro");
    }
    switch (c.outcome) {
      case FolderMove::Outcome::moved:
        EXPECT_TRUE(is_link(folder));
        EXPECT_EQ(os().files().link_target(folder), landed);
        EXPECT_EQ(actions(), (test::Rows{{"hecha", folder, landed, kReason}}));
        break;
      case FolderMove::Outcome::left_alone:
        EXPECT_FALSE(is_link(folder));
        EXPECT_EQ(actions(), test::Rows{});
        break;
      case FolderMove::Outcome::failed:
        EXPECT_FALSE(is_link(folder));
        EXPECT_FALSE(pc_.exists(landed));
        if (std::string_view(c.fault) == "DeviceIoControl") {
          EXPECT_EQ(result.failure, "Error del disco: Acceso denegado. (os error 5).");
          EXPECT_EQ(rows("SELECT estado, ruta_origen, ruta_destino, error FROM acciones WHERE id "
                         "< 9000"),
                    (test::Rows{{"fallida", folder, landed,
                                 "Error del disco: Acceso denegado. (os error 5)."}}));
        } else {
          EXPECT_EQ(actions().size(), 1u);
          EXPECT_EQ(actions()[0][0], "fallida");
        }
        break;
    }
  }
}

// What a program's data folder holds in these tests: read-only pack files among the rest, as git
// leaves them under .cargo.
const std::vector<std::pair<std::string, std::string>> kDataFiles = {
    {"config.toml", "x=1"}, {"git\\pack-1.pack", "paquete"}, {"git\\pack-1.idx", "indice"}};

class ProgramDataStepsTest : public ProgramDataTest {
 protected:
  void write_data(const std::string& folder) {
    for (const auto& [name, content] : kDataFiles) pc_.write(folder + "\\" + name, content);
    for (const char* pack : {"\\git\\pack-1.pack", "\\git\\pack-1.idx"}) {
      ASSERT_TRUE(os().files().set_attributes(folder + pack, platform::attr::kReadOnly));
    }
  }
  // Runs what the next pass runs first (the recovery of interrupted actions, then the repairs of
  // program data moves) and checks that the data is whole at exactly one place: its folder, or
  // behind a junction there leading to the copy; nothing marked, nothing pending. Whether it is
  // linked.
  bool whole_after_the_next_pass(const std::string& folder) {
    auto ctx = context();
    auto recovered = trash::recover_interrupted_actions(ctx);
    EXPECT_TRUE(recovered) << recovered.error().text();
    maintenance::repair_half_finished_moves(ctx, kProfile, report_);
    maintenance::remove_half_copies(ctx, kProfile, kDest, report_);
    const std::string copy = kDest + "\\Local\\" + folder.substr(folder.rfind('\\') + 1);
    bool linked = is_link(folder);
    if (linked) {
      EXPECT_EQ(os().files().link_target(folder), copy);
    } else {
      EXPECT_FALSE(pc_.exists(copy)) << copy;
    }
    for (const auto& [name, content] : kDataFiles) {
      EXPECT_EQ(pc_.read(folder + "\\" + name), content) << name;
    }
    EXPECT_FALSE(pc_.exists(folder + ".quib-moviendo"));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones WHERE estado = 'pendiente'"), "0");
    return linked;
  }
};

// Read-only pack files no longer stop the removal of the marked folder: the move finishes behind
// its junction and the pass after it finds no half copy.
TEST_F(ProgramDataStepsTest, ReadOnlyFilesMoveWithTheRest) {
  const std::string folder = kLocal + "\\.cargo";
  write_data(folder);
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Mantenimiento, std::nullopt, "Prueba");
  auto result = maintenance::move_one_program_data_folder(ctx, run, kProfile, folder,
                                                          kDest + "\\Local");
  EXPECT_EQ(result.outcome, FolderMove::Outcome::moved) << result.failure;
  EXPECT_TRUE(whole_after_the_next_pass(folder));
  EXPECT_EQ(report_.failures, std::vector<std::string>{});
  EXPECT_EQ(actions(), (test::Rows{{"hecha", folder, kDest + "\\Local\\.cargo", kReason}}));
}

// Every call of every disk step fails in turn: after the next pass's recovery and repairs the
// data is whole at one place, linked exactly when the move answered moved.
TEST_F(ProgramDataStepsTest, EveryFailedStepLeavesTheDataWholeAtOnePlace) {
  const char* operations[] = {"CopyFile",        "SetFileTime",     "MoveFileEx",
                              "CreateDirectory", "DeviceIoControl", "DeleteFile",
                              "RemoveDirectory", "SetFileAttributes"};
  int folder_number = 0;
  for (const char* operation : operations) {
    int failed_calls = 0;
    for (int n = 1; n <= 30; ++n) {
      SCOPED_TRACE(testing::Message() << operation << " #" << n << " fails");
      const std::string folder = kLocal + "\\Datos" + std::to_string(++folder_number);
      write_data(folder);
      auto ctx = context();
      auto run = *trash::start_run(ctx, trash::RunOrigin::Mantenimiento, std::nullopt, "Prueba");
      pc_.pc().faults().fail_nth(operation, n, win::kAccessDenied);
      auto result = maintenance::move_one_program_data_folder(ctx, run, kProfile, folder,
                                                              kDest + "\\Local");
      bool fired = !pc_.pc().faults().pending(operation);
      pc_.pc().faults().clear();
      EXPECT_EQ(whole_after_the_next_pass(folder), result.outcome == FolderMove::Outcome::moved);
      if (!fired) break;  // past the operation's last call
      ++failed_calls;
    }
    EXPECT_GT(failed_calls, 0) << operation;
  }
}

// The process stops for good at each step of the move: after the next pass's recovery and
// repairs the data is whole at one place, behind its junction once the junction stood.
TEST_F(ProgramDataStepsTest, AMoveCutAtAnyStepIsFinishedOrTakenBack) {
  struct Case {
    const char* operation;
    int call;  // the call it stops at
    bool linked;
  };
  // With three files: the first MoveFileEx marks the folder, the second is the rename across
  // drives that cannot be, the next four put the copies in place and the seventh puts the
  // junction onto the old name; the junction's own folder is the first RemoveDirectory.
  const Case cases[] = {{"CopyFile", 2, false},    {"DeviceIoControl", 1, false},
                        {"MoveFileEx", 7, false},  {"DeleteFile", 2, true},
                        {"RemoveDirectory", 3, true}};
  int folder_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stopped at " << c.operation << " #" << c.call);
    const std::string folder = kLocal + "\\Corte" + std::to_string(++folder_number);
    write_data(folder);
    test::HelperProcess helper("program_data_move_stopped",
                               {pc_.dir().string(), folder, c.operation, std::to_string(c.call)});
    ASSERT_EQ(helper.read_line().value_or("(nothing)"), "parado");
    helper.kill();
    EXPECT_EQ(helper.wait(), 128 + 9);
    EXPECT_EQ(whole_after_the_next_pass(folder), c.linked);
  }
}

TEST_F(ProgramDataTest, MarkedFoldersGetTheirNamesBack) {
  pc_.write(kLocal + "\\Solo.quib-moviendo\\a.txt", "solo");
  pc_.write(kLocal + "\\Vacio.quib-moviendo\\a.txt", "vacio");
  pc_.mkdirs(kLocal + "\\Vacio");
  pc_.write(kRoaming + "\\Lleno.quib-moviendo\\a.txt", "marcado");
  pc_.write(kRoaming + "\\Lleno\\b.txt", "nuevo");
  pc_.write(kRoaming + "\\Mayus.QUIB-MOVIENDO\\a.txt", "mayus");
  pc_.write(std::string(kProfile) + "\\.punto.quib-moviendo\\a.txt", "punto");
  // What a finished move could not remove of its marked folder, beside the junction to data that
  // hold all of it, goes; beside a junction to data that hold less, it stays.
  pc_.write(kLocal + "\\Hecho.quib-moviendo\\a.txt", "hecho");
  pc_.write(kDest + "\\Local\\Hecho\\a.txt", "hecho");
  pc_.write(kDest + "\\Local\\Hecho\\b.txt", "hecho");
  ASSERT_TRUE(os().files().create_junction(kLocal + "\\Hecho", kDest + "\\Local\\Hecho"));
  pc_.write(kLocal + "\\Menos.quib-moviendo\\a.txt", "menos");
  pc_.write(kLocal + "\\Menos.quib-moviendo\\b.txt", "menos");
  pc_.write(kDest + "\\Local\\Menos\\a.txt", "menos");
  ASSERT_TRUE(os().files().create_junction(kLocal + "\\Menos", kDest + "\\Local\\Menos"));
  auto ctx = context();
  maintenance::repair_half_finished_moves(ctx, kProfile, report_);
  EXPECT_FALSE(pc_.exists(kLocal + "\\Hecho.quib-moviendo"));
  EXPECT_EQ(pc_.read(kLocal + "\\Hecho\\b.txt"), "hecho");
  EXPECT_EQ(pc_.read(kLocal + "\\Menos.quib-moviendo\\b.txt"), "menos");
  EXPECT_EQ(report_.failures, std::vector<std::string>{});
  EXPECT_EQ(pc_.read(kLocal + "\\Solo\\a.txt"), "solo");
  EXPECT_EQ(pc_.read(kLocal + "\\Vacio\\a.txt"), "vacio");
  EXPECT_EQ(pc_.read(kRoaming + "\\Lleno.quib-moviendo\\a.txt"), "marcado");
  EXPECT_EQ(pc_.read(kRoaming + "\\Lleno\\b.txt"), "nuevo");
  EXPECT_EQ(pc_.read(kRoaming + "\\Mayus.QUIB-MOVIENDO\\a.txt"), "mayus");
  EXPECT_EQ(pc_.read(std::string(kProfile) + "\\.punto\\a.txt"), "punto");
  EXPECT_EQ(runs(), test::Rows{});
}

TEST_F(ProgramDataTest, HalfCopiesGoToTheTrashAndLiveDataStays) {
  pc_.write(kDest + "\\Local\\Cache (2)\\a.bin", "media");
  pc_.write(kLocal + "\\Cache\\a.bin", "en casa");
  pc_.write(kDest + "\\Local\\Vivo\\a.bin", "vivo");
  ASSERT_TRUE(os().files().create_junction(kLocal + "\\Vivo", kDest + "\\Local\\Vivo"));
  pc_.write(kDest + "\\Local\\Solo\\a.bin", "solo");
  pc_.write(kDest + "\\Roaming\\Cache (beta)\\a.bin", "beta");
  pc_.write(kRoaming + "\\Cache\\a.bin", "en casa");
  // Its home became a real folder after a finished move: the copy is the moved data.
  pc_.write(kDest + "\\Roaming\\Hecho\\a.bin", "movido");
  pc_.write(kRoaming + "\\Hecho\\nuevo.txt", "nuevo y más largo");
  // Its home holds less than the copy (a move that removed part of it): the copy may be the only
  // complete data, and stays.
  pc_.write(kDest + "\\Roaming\\Partido\\a.pack", "uno");
  pc_.write(kDest + "\\Roaming\\Partido\\b.pack", "dos");
  pc_.write(kRoaming + "\\Partido\\b.pack", "dos");
  // Named by a move that failed after an earlier finished one: the newest decides.
  pc_.write(kDest + "\\Roaming\\Cortado\\a.bin", "cortado");
  pc_.write(kRoaming + "\\Cortado\\a.bin", "en casa");
  exec(db_, "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (9000, "
            "'2025-01-01T00:00:00Z', 'mantenimiento', 'antes')");
  exec(db_, std::string("INSERT INTO acciones (ejecucion_id, fecha, tipo, estado, ruta_origen, "
                        "ruta_destino, motivo) VALUES "
                        "(9000, '2025-01-01T00:00:00Z', 'mover', 'hecha', 'x', '") +
                kDest + "\\ROAMING\\hecho', '" + kReason +
                "'), (9000, '2025-01-01T00:00:00Z', 'mover', 'hecha', 'x', '" + kDest +
                "\\Roaming\\Cortado', '" + kReason +
                "'), (9000, '2025-01-02T00:00:00Z', 'mover', 'fallida', 'x', '" + kDest +
                "\\Roaming\\Cortado', '" + kReason + "')");
  EXPECT_EQ(maintenance::find_half_copies(kProfile, kDest),
            (std::vector<std::string>{kDest + "\\Local\\Cache (2)", kDest + "\\Roaming\\Cortado",
                                      kDest + "\\Roaming\\Hecho"}));
  auto ctx = context();
  maintenance::remove_half_copies(ctx, kProfile, kDest, report_);
  EXPECT_EQ(report_.failures, std::vector<std::string>{});
  EXPECT_EQ(report_.cleaned, 2u);
  EXPECT_EQ(report_.freed_bytes, 5u + 7);
  EXPECT_FALSE(pc_.exists(kDest + "\\Local\\Cache (2)"));
  EXPECT_FALSE(pc_.exists(kDest + "\\Roaming\\Cortado"));
  EXPECT_EQ(pc_.read(kDest + "\\Roaming\\Hecho\\a.bin"), "movido");
  EXPECT_EQ(pc_.read(kDest + "\\Roaming\\Partido\\a.pack"), "uno");
  EXPECT_EQ(pc_.read(kDest + "\\Local\\Vivo\\a.bin"), "vivo");
  EXPECT_EQ(pc_.read(kDest + "\\Local\\Solo\\a.bin"), "solo");
  EXPECT_EQ(pc_.read(kDest + "\\Roaming\\Cache (beta)\\a.bin"), "beta");
  EXPECT_EQ(rows("SELECT descripcion FROM ejecuciones WHERE id > 9000"),
            (test::Rows{{"Liberar espacio: copias a medias de datos de programas"}}));
  EXPECT_EQ(rows("SELECT tipo, motivo, COUNT(*) FROM acciones WHERE tipo = 'papelera' "
                 "GROUP BY 1, 2"),
            (test::Rows{{"papelera",
                         "Copia a medias de un traslado que se cortó: los datos siguen en su sitio",
                         "2"}}));
}

TEST_F(ProgramDataTest, NoCandidateWritesNoRunButRepairs) {
  pc_.write(kLocal + "\\Solo.quib-moviendo\\a.txt", "solo");
  write_sized(kLocal + "\\Pequeno\\a.bin", kTestGiB - 1);
  auto ctx = context();
  maintenance::move_program_data_to_other_disk(ctx, db_, kProfile, kDest, report_);
  EXPECT_EQ(pc_.read(kLocal + "\\Solo\\a.txt"), "solo");
  EXPECT_EQ(runs(), test::Rows{});
  EXPECT_EQ(report_, maintenance::PassReport{});
}

}  // namespace
}  // namespace quib
