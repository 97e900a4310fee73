// Recovery of interrupted actions on a small PC: the decision by kind and what each path holds,
// the trash row of an interrupted send to the trash, leftover temporary copies, program data
// moves cut off around their marker folder, and trash rows of restores and deletions that
// finished on the disk.
#include "core/trash/recovery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/trash/act_records.h"
#include "core/trash/file_ops.h"
#include "core/trash/journal.h"
#include "core/machine_trash_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

using test::exec;
using test::Rows;

constexpr const char* kBase = "Se interrumpió (Quib se cerró o el PC se apagó)";
constexpr const char* kDataMoveMotive =
    "Datos de un programa movidos a otro disco (carpeta enlazada)";

class RecoveryTest : public test::MachineTrashFixture {
 protected:
  RecoveryTest() {
    exec(db_,
         "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (1, "
         "'2025-02-01T00:00:00Z', 'manual', 'Cortada')");
  }

  static std::string quoted(const std::optional<std::string>& text) {
    return text ? "'" + *text + "'" : "NULL";
  }

  void add_pending(std::int64_t id, const std::string& kind, const std::string& source,
                   const std::optional<std::string>& destination, const std::string& motive = "",
                   std::optional<std::int64_t> undoes = std::nullopt,
                   const std::string& state = "pendiente") {
    exec(db_,
         "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen, ruta_destino, "
         "motivo, deshace_a) VALUES (" +
             std::to_string(id) + ", 1, '2025-02-01T00:00:00Z', '" + kind + "', '" + state +
             "', '" + source + "', " + quoted(destination) + ", '" + motive + "', " +
             (undoes ? std::to_string(*undoes) : std::string("NULL")) + ")");
  }

  std::int64_t recover() {
    auto ctx = context();
    auto found = trash::recover_interrupted_actions(ctx);
    if (!found) ADD_FAILURE() << found.error().text();
    return found ? *found : -1;
  }

  Rows state_of(std::int64_t id) {
    return rows("SELECT estado, error FROM acciones WHERE id = " + std::to_string(id));
  }
};

TEST_F(RecoveryTest, EachKindIsDecidedByWhatItsPathsHold) {
  struct Case {
    std::string kind;
    bool source;
    bool destination;
    std::string state;
    std::string error;  // "NULL" for none
  };
  const std::string both = std::string(kBase) + ": está en los dos sitios; revisa cuál conservar";
  const std::string missing = std::string(kBase) + ": no se encuentra";
  const std::string unmoved = std::string(kBase) + ": no se movió nada";
  std::vector<Case> cases;
  for (std::string kind : {"mover", "papelera", "restaurar"}) {
    cases.push_back({kind, false, true, "hecha", "NULL"});
    cases.push_back({kind, false, false, "fallida", missing});
    cases.push_back({kind, true, true, "fallida", both});
    cases.push_back({kind, true, false, "fallida", unmoved});
  }
  for (bool source : {false, true}) {
    cases.push_back({"enlazar", source, true, "hecha", "NULL"});
    cases.push_back({"enlazar", source, false, "fallida", kBase});
    for (std::string kind : {"quitar_enlace", "eliminar_definitivo", "borrar_temporal"}) {
      for (bool destination : {false, true}) {
        cases.push_back({kind, source, destination, source ? "fallida" : "hecha",
                         source ? std::string(kBase) : "NULL"});
      }
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string folder = d_ + "\\Casos\\" + std::to_string(i + 1);
    if (c.source) machine_.write(folder + "\\origen.jpg", "o");
    if (c.destination) machine_.write(folder + "\\destino.jpg", "d");
    add_pending(static_cast<std::int64_t>(i + 1), c.kind, folder + "\\origen.jpg",
                folder + "\\destino.jpg");
  }
  EXPECT_EQ(recover(), static_cast<std::int64_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i + 1 << ": " << c.kind << " source " << c.source
                                    << " destination " << c.destination);
    EXPECT_EQ(state_of(static_cast<std::int64_t>(i + 1)), (Rows{{c.state, c.error}}));
    // Nothing of the user's items is touched.
    EXPECT_EQ(machine_.exists(d_ + "\\Casos\\" + std::to_string(i + 1) + "\\origen.jpg"), c.source);
    EXPECT_EQ(machine_.exists(d_ + "\\Casos\\" + std::to_string(i + 1) + "\\destino.jpg"), c.destination);
  }
  // The interrupted run keeps its open state.
  EXPECT_EQ(rows("SELECT fin, correcta, errores FROM ejecuciones WHERE id = 1"),
            (Rows{{"NULL", "NULL", "0"}}));
  // Only the 'papelera' action closed as done got a trash row.
  EXPECT_EQ(rows("SELECT accion_id FROM papelera"), (Rows{{"5"}}));
}

// A link whose photo is gone still counts: only the link itself is looked at.
TEST_F(RecoveryTest, ALinkWhosePhotoIsGoneCountsAsMade) {
  if (auto missing = links_missing(false)) GTEST_SKIP() << "Wine: " << *missing;
  machine_.mkdirs(d_ + "\\Casos\\enlace");
  ASSERT_TRUE(os().files().create_symbolic_link(d_ + "\\Casos\\enlace\\destino.jpg",
                                                d_ + "\\Casos\\enlace\\falta.jpg",
                                                platform::LinkKind::File));
  add_pending(100, "enlazar", d_ + "\\Casos\\enlace\\falta.jpg",
              d_ + "\\Casos\\enlace\\destino.jpg");
  EXPECT_EQ(recover(), 1);
  EXPECT_EQ(state_of(100), (Rows{{"hecha", "NULL"}}));
}

TEST_F(RecoveryTest, AnInterruptedSendToTheTrashGetsItsTrashRow) {
  machine_.write("D:\\.quib\\papelera\\7\\Viaje\\a.jpg", "abc");
  machine_.write("D:\\.quib\\papelera\\7\\Viaje\\b.jpg", "de");
  add_pending(7, "papelera", d_ + "\\Fotos\\Viaje", "D:\\.quib\\papelera\\7\\Viaje");
  EXPECT_EQ(recover(), 1);
  EXPECT_EQ(state_of(7), (Rows{{"hecha", "NULL"}}));
  EXPECT_EQ(rows("SELECT accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano, "
                 "entrada_en, borrar_despues_de, restaurado_en, eliminado_en FROM papelera"),
            (Rows{{"7", d_ + "\\Fotos\\Viaje", "D:\\.quib\\papelera\\7\\Viaje", "1", "5",
                   "2025-03-01T04:00:00Z", "2025-03-31T04:00:00Z", "NULL", "NULL"}}));
}

TEST_F(RecoveryTest, LeftoverTemporaryCopiesGoWhateverTheOutcome) {
  machine_.write(d_ + "\\A\\foto.jpg", "o");
  machine_.write(d_ + "\\B\\foto.jpg", "d");
  machine_.write(d_ + "\\B\\.foto.jpg.quib-tmp", "medio");
  add_pending(1, "mover", d_ + "\\A\\foto.jpg", d_ + "\\B\\foto.jpg");
  machine_.write(d_ + "\\C\\.Carpeta.quib-tmp\\x\\y.txt", "medio");
  add_pending(2, "mover", d_ + "\\A\\Carpeta", d_ + "\\C\\Carpeta");
  EXPECT_EQ(recover(), 2);
  EXPECT_FALSE(machine_.exists(d_ + "\\B\\.foto.jpg.quib-tmp"));
  EXPECT_FALSE(machine_.exists(d_ + "\\C\\.Carpeta.quib-tmp"));
  EXPECT_EQ(
      state_of(1),
      (Rows{{"fallida", std::string(kBase) + ": está en los dos sitios; revisa cuál conservar"}}));
  EXPECT_EQ(state_of(2), (Rows{{"fallida", std::string(kBase) + ": no se encuentra"}}));
  EXPECT_EQ(machine_.read(d_ + "\\A\\foto.jpg"), "o");
  EXPECT_EQ(machine_.read(d_ + "\\B\\foto.jpg"), "d");
}

TEST_F(RecoveryTest, ProgramDataMovesCutOffAroundTheirMarker) {
  // 1: cut during the copy: the marker holds everything, the destination part of it, and the
  //    first path an empty folder.
  machine_.write(d_ + "\\Progs\\Uno.quib-moviendo\\a.dat", "aaaa");
  machine_.write(d_ + "\\Progs\\Uno.quib-moviendo\\sub\\b.dat", "bb");
  machine_.write(d_ + "\\Nuevo\\Uno\\a.dat", "aaaa");
  machine_.mkdirs(d_ + "\\Progs\\Uno");
  add_pending(1, "mover", d_ + "\\Progs\\Uno", d_ + "\\Nuevo\\Uno", kDataMoveMotive);
  // 2: cut while the marker was being emptied: the destination holds more than the marker.
  machine_.write(d_ + "\\Progs\\Dos.quib-moviendo\\a.dat", "aaaa");
  machine_.write(d_ + "\\Nuevo\\Dos\\a.dat", "aaaa");
  machine_.write(d_ + "\\Nuevo\\Dos\\b.dat", "bb");
  add_pending(2, "mover", d_ + "\\Progs\\Dos", d_ + "\\Nuevo\\Dos", kDataMoveMotive);
  // 3: the same as 1 with a motive that differs by a final full stop: the table decides (an
  //    empty folder at the first path is no second complete copy of the destination).
  machine_.write(d_ + "\\Progs\\Tres.quib-moviendo\\a.dat", "aaaa");
  machine_.write(d_ + "\\Nuevo\\Tres\\a.dat", "aa");
  machine_.mkdirs(d_ + "\\Progs\\Tres");
  add_pending(3, "mover", d_ + "\\Progs\\Tres", d_ + "\\Nuevo\\Tres", std::string(kDataMoveMotive) + ".");
  // 4: the data reached the destination and the marker is gone: done, and no link is made.
  machine_.write(d_ + "\\Nuevo\\Cuatro\\a.dat", "aaaa");
  add_pending(4, "mover", d_ + "\\Progs\\Cuatro", d_ + "\\Nuevo\\Cuatro", kDataMoveMotive);
  // 5: cut before any data reached the destination, nothing left at the first path.
  machine_.write(d_ + "\\Progs\\Cinco.quib-moviendo\\a.dat", "aaaa");
  add_pending(5, "mover", d_ + "\\Progs\\Cinco", d_ + "\\Nuevo\\Cinco", kDataMoveMotive);
  // 6: a marker in a place the guard refuses is left to the table.
  machine_.write("C:\\Windows\\Seis.quib-moviendo\\a.dat", "aaaa");
  add_pending(6, "mover", "C:\\Windows\\Seis", d_ + "\\Nuevo\\Seis", kDataMoveMotive);

  EXPECT_EQ(recover(), 6);
  const std::string in_place = std::string(kBase) + ": los datos siguen en su sitio";
  EXPECT_EQ(state_of(1), (Rows{{"fallida", in_place}}));
  EXPECT_EQ(machine_.read(d_ + "\\Progs\\Uno\\a.dat"), "aaaa");
  EXPECT_EQ(machine_.read(d_ + "\\Progs\\Uno\\sub\\b.dat"), "bb");
  EXPECT_FALSE(machine_.exists(d_ + "\\Progs\\Uno.quib-moviendo"));
  EXPECT_FALSE(machine_.exists(d_ + "\\Nuevo\\Uno"));

  EXPECT_EQ(
      state_of(2),
      (Rows{{"fallida", std::string(kBase) + ": se quedó a mitad y los datos están en " +
                                             d_ + "\\Nuevo\\Dos; revisa antes de borrar nada"}}));
  EXPECT_TRUE(machine_.exists(d_ + "\\Progs\\Dos.quib-moviendo\\a.dat"));
  EXPECT_TRUE(machine_.exists(d_ + "\\Nuevo\\Dos\\b.dat"));
  EXPECT_FALSE(machine_.exists(d_ + "\\Progs\\Dos"));

  EXPECT_EQ(
      state_of(3),
      (Rows{{"fallida", std::string(kBase) + ": se quedó a mitad y los datos están en " +
                                             d_ + "\\Nuevo\\Tres; revisa antes de borrar nada"}}));
  EXPECT_TRUE(machine_.exists(d_ + "\\Progs\\Tres.quib-moviendo\\a.dat"));
  EXPECT_TRUE(machine_.exists(d_ + "\\Nuevo\\Tres\\a.dat"));

  EXPECT_EQ(state_of(4), (Rows{{"hecha", "NULL"}}));
  EXPECT_FALSE(machine_.exists(d_ + "\\Progs\\Cuatro"));

  EXPECT_EQ(state_of(5), (Rows{{"fallida", in_place}}));
  EXPECT_EQ(machine_.read(d_ + "\\Progs\\Cinco\\a.dat"), "aaaa");

  EXPECT_EQ(state_of(6), (Rows{{"fallida", std::string(kBase) + ": no se encuentra"}}));
  EXPECT_TRUE(machine_.exists("C:\\Windows\\Seis.quib-moviendo\\a.dat"));
  (void)trash::remove_path("C:\\Windows\\Seis.quib-moviendo");
}

#if !defined(_WIN32)
// A program data move cut while its marker was being emptied, recovered while a listing fails at
// every count from 1 to 30: the destination, which holds data the marker lacks, is never deleted
// and the marker is never renamed back over a partial copy.
TEST_F(RecoveryTest, AMarkerIsPutBackOnlyWhenProvenToHoldEverythingOnTheEmulatedPc) {
  machine_.write(d_ + "\\Progs\\Dos.quib-moviendo\\a.dat", "aaaa");
  machine_.write(d_ + "\\Nuevo\\Dos\\a.dat", "aaaa");
  machine_.write(d_ + "\\Nuevo\\Dos\\Sub\\b.dat", "bb");
  add_pending(1, "mover", d_ + "\\Progs\\Dos", d_ + "\\Nuevo\\Dos", kDataMoveMotive);
  const std::string halfway = std::string(kBase) +
                              ": se quedó a mitad y los datos están en " + d_ + "\\Nuevo\\Dos; revisa "
                              "antes de borrar nada";
  int fired = 0;
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(testing::Message() << "listing #" << n << " fails");
    exec(db_, "UPDATE acciones SET estado = 'pendiente', error = NULL WHERE id = 1");
    auto ctx = context();
    machine_.pc().pc().faults().fail_nth("FindFirstFile", n, win::kAccessDenied);
    auto found = trash::recover_interrupted_actions(ctx);
    fired += machine_.pc().pc().faults().remaining("FindFirstFile") == 0 ? 1 : 0;
    machine_.pc().pc().faults().clear();
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(state_of(1), (Rows{{"fallida", halfway}}));
    EXPECT_EQ(machine_.read(d_ + "\\Nuevo\\Dos\\Sub\\b.dat"), "bb");
    EXPECT_EQ(machine_.read(d_ + "\\Progs\\Dos.quib-moviendo\\a.dat"), "aaaa");
    EXPECT_FALSE(machine_.exists(d_ + "\\Progs\\Dos"));
  }
  EXPECT_GE(fired, 3);  // the marker and both folders of the destination
}
#endif

// A move, a send to the trash or a restore cut while it removed its source (the destination
// whole, the source partly gone, as a crash in the middle of a cross-drive move leaves them):
// the two places are no two copies to choose from, the destination is the complete one. Nothing
// is deleted; the restore is done, the sent item is listed in the trash, the move says where the
// data are. A source still whole leaves the choice to the user.
TEST_F(RecoveryTest, ACutWhileRemovingTheSourceKeepsTheCompleteCopy) {
  auto both = [&](const std::string& source, const std::string& destination, bool source_whole) {
    machine_.write(destination + "\\1.jpg", "uno");
    machine_.write(destination + "\\Sub\\2.jpg", "dos");
    machine_.write(source + "\\Sub\\2.jpg", "dos");
    if (source_whole) machine_.write(source + "\\1.jpg", "uno");
  };
  both(d_ + "\\A\\Viaje", e_ + "\\B\\Viaje", false);
  add_pending(1, "mover", d_ + "\\A\\Viaje", e_ + "\\B\\Viaje");
  both(d_ + "\\Fotos\\Viaje", "E:\\.quib\\papelera\\2\\Viaje", false);
  add_pending(2, "papelera", d_ + "\\Fotos\\Viaje", "E:\\.quib\\papelera\\2\\Viaje");
  both("E:\\.quib\\papelera\\30\\Album", d_ + "\\Fotos\\Album", false);
  add_pending(30, "papelera", d_ + "\\Fotos\\Album", "E:\\.quib\\papelera\\30\\Album", "",
              std::nullopt, "hecha");
  exec(db_,
       "INSERT INTO papelera (id, accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano, "
       "entrada_en, borrar_despues_de) VALUES (3, 30, '" + d_ + "\\Fotos\\Album', "
       "'E:\\.quib\\papelera\\30\\Album', 1, 6, '2025-02-01T00:00:00Z', '2025-03-03T00:00:00Z')");
  add_pending(31, "restaurar", "E:\\.quib\\papelera\\30\\Album", d_ + "\\Fotos\\Album", "", 30);
  both(d_ + "\\A\\Entero", e_ + "\\B\\Entero", true);
  add_pending(4, "mover", d_ + "\\A\\Entero", e_ + "\\B\\Entero");

  EXPECT_EQ(recover(), 4);
  auto halfway = [](const std::string& destination) {
    return std::string(kBase) + ": se quedó a mitad y los datos están en " + destination +
           "; revisa antes de borrar nada";
  };
  EXPECT_EQ(rows("SELECT id, estado, error FROM acciones ORDER BY id"),
            (Rows{{"1", "fallida", halfway(e_ + "\\B\\Viaje")},
                  {"2", "fallida", halfway("E:\\.quib\\papelera\\2\\Viaje")},
                  {"4", "fallida",
                   std::string(kBase) + ": está en los dos sitios; revisa cuál conservar"},
                  {"30", "deshecha", "NULL"},
                  {"31", "hecha", "NULL"}}));
  EXPECT_EQ(rows("SELECT id, accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano, "
                 "restaurado_en FROM papelera ORDER BY id"),
            (Rows{{"3", "30", d_ + "\\Fotos\\Album", "E:\\.quib\\papelera\\30\\Album", "1", "6",
                   "2025-03-01T04:00:00Z"},
                  {"4", "2", d_ + "\\Fotos\\Viaje", "E:\\.quib\\papelera\\2\\Viaje", "1", "6",
                   "NULL"}}));
  for (const std::string& place : std::vector<std::string>{d_ + "\\A\\Viaje\\Sub\\2.jpg", e_ + "\\B\\Viaje\\1.jpg",
                            d_ + "\\Fotos\\Viaje\\Sub\\2.jpg", "E:\\.quib\\papelera\\2\\Viaje\\1.jpg",
                            d_ + "\\Fotos\\Album\\1.jpg", d_ + "\\Fotos\\Album\\Sub\\2.jpg",
                            d_ + "\\A\\Entero\\1.jpg", e_ + "\\B\\Entero\\1.jpg"}) {
    EXPECT_TRUE(machine_.exists(place)) << place;
  }
}

#if !defined(_WIN32)
// A cross-drive move of a folder cut half way, with its clean-up failing too, as a crash leaves
// it: only a temporary folder stands beside the destination, recovery removes it, and the action
// says nothing moved instead of offering two places to choose from.
TEST_F(RecoveryTest, AFolderMoveCutHalfWayLeavesOnlyATemporaryFolderOnTheEmulatedPc) {
  add_folder(d_ + "\\Fotos", "imagenes");
  add_folder(e_ + "\\Destino", "otra");
  machine_.write(d_ + "\\Fotos\\Viaje\\1.jpg", "uno");
  machine_.write(d_ + "\\Fotos\\Viaje\\2.jpg", "dos");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Orden");
  machine_.pc().pc().faults().fail_nth("CopyFile", 2, win::kDiskFull);
  machine_.pc().pc().faults().fail_next("DeleteFile", 100, win::kAccessDenied);
  machine_.pc().pc().faults().fail_next("RemoveDirectory", 100, win::kAccessDenied);
  auto moved = trash::move_item(ctx, run, d_ + "\\Fotos\\Viaje", e_ + "\\Destino", "");
  EXPECT_EQ(machine_.pc().pc().faults().remaining("CopyFile"), 0);
  machine_.pc().pc().faults().clear();
  ASSERT_FALSE(moved);
  EXPECT_FALSE(machine_.exists(e_ + "\\Destino\\Viaje"));
  EXPECT_TRUE(machine_.exists(e_ + "\\Destino\\.Viaje.quib-tmp\\1.jpg"));

  // The crash came before the action was closed.
  exec(db_, "UPDATE acciones SET estado = 'pendiente', error = NULL");
  EXPECT_EQ(recover(), 1);
  EXPECT_EQ(rows("SELECT estado, error FROM acciones"),
            (Rows{{"fallida", std::string(kBase) + ": no se movió nada"}}));
  EXPECT_FALSE(machine_.exists(e_ + "\\Destino\\.Viaje.quib-tmp"));
  EXPECT_EQ(machine_.read(d_ + "\\Fotos\\Viaje\\1.jpg"), "uno");
  EXPECT_EQ(machine_.read(d_ + "\\Fotos\\Viaje\\2.jpg"), "dos");
}
#endif

// A program folder moved behind a junction and cut off: the junction is made when the folder
// waits aside whole (or is gone, as an older version left it) and the copy is complete; what waits
// aside goes once the junction stands; a folder whose copy is missing or short gets its name back;
// one still whole beside its copy keeps its place and the copy, never linked, goes.
TEST_F(RecoveryTest, AProgramMoveCutOffIsLinkedOrPutBack) {
  if (auto missing = links_missing(true)) GTEST_SKIP() << "Wine: " << *missing;
#if !defined(_WIN32)
  // Program Files is the administrators': these cut-off moves are settled by the system cleanup.
  machine_.pc().pc().set_elevated(true);
  machine_.pc().pc().set_system_account(true);
#endif
  constexpr const char* kLinked = "Programa movido a otro disco (carpeta enlazada)";
  struct Case {
    const char* what;
    enum Place { Missing, Whole, Partial, Junction } folder, marker, copy;
    const char* state;
    const char* error;  // after the base text, or "" for none
    bool linked;
  };
  const Case cases[] = {
      {"set aside, copy complete", Case::Missing, Case::Whole, Case::Whole, "hecha", "", true},
      {"gone, copy complete", Case::Missing, Case::Missing, Case::Whole, "hecha", "", true},
      {"linked, set aside partly removed", Case::Junction, Case::Partial, Case::Whole, "hecha", "",
       true},
      {"set aside, no copy", Case::Missing, Case::Whole, Case::Missing, "fallida",
       ": los datos siguen en su sitio", false},
      {"set aside, copy short", Case::Missing, Case::Whole, Case::Partial, "fallida",
       ": los datos siguen en su sitio", false},
      {"whole beside its copy", Case::Whole, Case::Missing, Case::Whole, "fallida",
       ": no se movió nada", false},
  };
  auto fill = [&](const std::string& place, Case::Place what) {
    if (what == Case::Missing || what == Case::Junction) return;
    machine_.write(place + "\\app.exe", "MZ");
    if (what == Case::Whole) machine_.write(place + "\\lib\\a.dll", "dll");
  };
  std::int64_t id = 0;
  // The elevated copy's records of its moves, left as it left them when cut off.
  auto recorder = std::make_unique<trash::ActRecorder>();
  for (const Case& c : cases) {
    ++id;
    const std::string folder = "C:\\Program Files\\P" + std::to_string(id);
    const std::string copy = d_ + "\\Aplicaciones\\P" + std::to_string(id);
    ASSERT_TRUE(recorder->record({id, "mover", kLinked, folder, copy}));
    fill(folder, c.folder);
    fill(folder + ".quib-moviendo", c.marker);
    fill(copy, c.copy);
    if (c.folder == Case::Junction) {
      auto setup = machine_.as_setup();
      ASSERT_TRUE(os().files().create_junction(folder, copy));
    }
    add_pending(id, "mover", folder, copy, kLinked);
  }
  recorder.reset();
  auto ctx = trash::open_system_trash(db_);
  ASSERT_TRUE(ctx);
  auto recovered = trash::recover_interrupted_actions(*ctx);
  ASSERT_TRUE(recovered) << recovered.error().text();
  EXPECT_EQ(*recovered, id);
  id = 0;
  for (const Case& c : cases) {
    ++id;
    SCOPED_TRACE(c.what);
    const std::string folder = "C:\\Program Files\\P" + std::to_string(id);
    const std::string copy = d_ + "\\Aplicaciones\\P" + std::to_string(id);
    EXPECT_EQ(state_of(id),
              (Rows{{c.state, *c.error ? std::string(kBase) + c.error : std::string("NULL")}}));
    EXPECT_FALSE(machine_.exists(folder + ".quib-moviendo"));
    auto own = os().files().stat(folder, platform::Follow::NoLinks);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->is_name_surrogate(), c.linked);
    if (c.linked) {
      EXPECT_EQ(os().files().link_target(folder), copy);
    } else {
      EXPECT_FALSE(machine_.exists(copy));
    }
    EXPECT_EQ(machine_.read(folder + "\\app.exe"), "MZ");
    EXPECT_EQ(machine_.read(folder + "\\lib\\a.dll"), "dll");
  }
}

// Any move across drives cut off while its source waited aside under its marker: finished when
// the destination holds what the marker does (the marker goes, a send gets its trash row, a
// restore closes its row), put back when the destination is missing, and left with the half-way
// text when the destination holds less.
TEST_F(RecoveryTest, AMoveCutWhileItsSourceWaitedAsideIsFinishedOrPutBack) {
  add_folder(e_ + "\\B");
  auto two = [&](const std::string& folder, bool both) {
    machine_.write(folder + "\\1.jpg", "uno");
    if (both) machine_.write(folder + "\\2.jpg", "dos");
  };
  // A send: the marker partly removed, the copy in the trash complete.
  two(d_ + "\\Fotos\\Viaje.quib-moviendo", false);
  two("E:\\.quib\\papelera\\1\\Viaje", true);
  add_pending(1, "papelera", d_ + "\\Fotos\\Viaje", "E:\\.quib\\papelera\\1\\Viaje");
  // A restore: the marker whole in the trash, the item back complete.
  add_pending(20, "papelera", d_ + "\\Fotos\\Album", "E:\\.quib\\papelera\\20\\Album", "",
              std::nullopt, "hecha");
  exec(db_,
       "INSERT INTO papelera (id, accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano, "
       "entrada_en, borrar_despues_de) VALUES (5, 20, '" + d_ + "\\Fotos\\Album', "
       "'E:\\.quib\\papelera\\20\\Album', 1, 6, '2025-02-01T00:00:00Z', '2025-03-03T00:00:00Z')");
  two("E:\\.quib\\papelera\\20\\Album.quib-moviendo", true);
  two(d_ + "\\Fotos\\Album", true);
  add_pending(21, "restaurar", "E:\\.quib\\papelera\\20\\Album", d_ + "\\Fotos\\Album", "", 20);
  // A move whose copy never reached its name: the marker gets the source's name back.
  two(d_ + "\\A\\Vuelta.quib-moviendo", true);
  add_pending(3, "mover", d_ + "\\A\\Vuelta", e_ + "\\B\\Vuelta");
  // A move whose destination holds less than the marker: nothing is touched.
  two(d_ + "\\A\\Corta.quib-moviendo", true);
  two(e_ + "\\B\\Corta", false);
  add_pending(4, "mover", d_ + "\\A\\Corta", e_ + "\\B\\Corta");

  EXPECT_EQ(recover(), 4);
  EXPECT_EQ(rows("SELECT id, estado, error FROM acciones ORDER BY id"),
            (Rows{{"1", "hecha", "NULL"},
                  {"3", "fallida", std::string(kBase) + ": los datos siguen en su sitio"},
                  {"4", "fallida",
                   std::string(kBase) + ": se quedó a mitad y los datos están en " + e_ + "\\B\\Corta; "
                                        "revisa antes de borrar nada"},
                  {"20", "deshecha", "NULL"},
                  {"21", "hecha", "NULL"}}));
  EXPECT_EQ(rows("SELECT accion_id, ruta_original, ruta_en_papelera, restaurado_en FROM papelera "
                 "ORDER BY id"),
            (Rows{{"20", d_ + "\\Fotos\\Album", "E:\\.quib\\papelera\\20\\Album",
                   "2025-03-01T04:00:00Z"},
                  {"1", d_ + "\\Fotos\\Viaje", "E:\\.quib\\papelera\\1\\Viaje", "NULL"}}));
  EXPECT_FALSE(machine_.exists(d_ + "\\Fotos\\Viaje.quib-moviendo"));
  EXPECT_EQ(machine_.read("E:\\.quib\\papelera\\1\\Viaje\\2.jpg"), "dos");
  EXPECT_FALSE(machine_.exists("E:\\.quib\\papelera\\20\\Album.quib-moviendo"));
  EXPECT_EQ(machine_.read(d_ + "\\Fotos\\Album\\2.jpg"), "dos");
  EXPECT_EQ(machine_.read(d_ + "\\A\\Vuelta\\2.jpg"), "dos");
  EXPECT_FALSE(machine_.exists(d_ + "\\A\\Vuelta.quib-moviendo"));
  EXPECT_EQ(machine_.read(d_ + "\\A\\Corta.quib-moviendo\\2.jpg"), "dos");
  EXPECT_EQ(machine_.read(e_ + "\\B\\Corta\\1.jpg"), "uno");
}

#if !defined(_WIN32)
TEST_F(RecoveryTest, AMarkerThatCannotTakeBackItsNameSaysWhyOnTheEmulatedPc) {
  machine_.write(d_ + "\\Progs\\Uno.quib-moviendo\\a.dat", "aaaa");
  add_pending(1, "mover", d_ + "\\Progs\\Uno", d_ + "\\Nuevo\\Uno", kDataMoveMotive);
  auto ctx = context();
  machine_.pc().pc().faults().fail_next("MoveFileEx", 1, win::kAccessDenied);
  auto found = trash::recover_interrupted_actions(ctx);
  ASSERT_TRUE(found) << found.error().text();
  auto state = state_of(1);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0][0], "fallida");
  const std::string prefix = std::string(kBase) + ": no se pudo devolver su nombre (";
  EXPECT_EQ(state[0][1].rfind(prefix, 0), 0u) << state[0][1];
  EXPECT_NE(state[0][1].find("(os error 5))"), std::string::npos) << state[0][1];
  EXPECT_TRUE(machine_.exists(d_ + "\\Progs\\Uno.quib-moviendo\\a.dat"));
}
#endif

TEST_F(RecoveryTest, RestoresAndDeletionsFinishedOnTheDiskMarkTheirTrashRow) {
  auto trashed = [&](std::int64_t action, std::int64_t entry, const std::string& original) {
    std::string trash = "D:\\.quib\\papelera\\" + std::to_string(action) + "\\" +
                        original.substr(original.rfind('\\') + 1);
    add_pending(action, "papelera", original, trash, "", std::nullopt, "hecha");
    exec(db_,
         "INSERT INTO papelera (id, accion_id, ruta_original, ruta_en_papelera, entrada_en, "
         "borrar_despues_de) VALUES (" +
             std::to_string(entry) + ", " + std::to_string(action) + ", '" + original + "', '" +
             trash + "', '2025-02-01T00:00:00Z', '2025-03-03T00:00:00Z')");
    return trash;
  };
  // A restore whose item is back in place, nothing left in the trash.
  std::string t1 = trashed(10, 1, d_ + "\\Fotos\\vuelta.jpg");
  machine_.write(d_ + "\\Fotos\\vuelta.jpg");
  add_pending(11, "restaurar", t1, d_ + "\\Fotos\\vuelta.jpg", "", 10);
  // A final deletion whose item is gone.
  std::string t2 = trashed(20, 2, d_ + "\\Fotos\\borrada.jpg");
  add_pending(21, "eliminar_definitivo", t2, std::nullopt, "", 20);
  // A restore found in both places fails and leaves its row live.
  std::string t3 = trashed(30, 3, d_ + "\\Fotos\\doble.jpg");
  machine_.write(t3);
  machine_.write(d_ + "\\Fotos\\doble.jpg");
  add_pending(31, "restaurar", t3, d_ + "\\Fotos\\doble.jpg", "", 30);
  // A deletion whose item is still there fails and leaves its row live.
  std::string t4 = trashed(40, 4, d_ + "\\Fotos\\sigue.jpg");
  machine_.write(t4);
  add_pending(41, "eliminar_definitivo", t4, std::nullopt, "", 40);

  EXPECT_EQ(recover(), 4);
  EXPECT_EQ(rows("SELECT id, estado FROM acciones ORDER BY id"), (Rows{{"10", "deshecha"},
                                                                       {"11", "hecha"},
                                                                       {"20", "hecha"},
                                                                       {"21", "hecha"},
                                                                       {"30", "hecha"},
                                                                       {"31", "fallida"},
                                                                       {"40", "hecha"},
                                                                       {"41", "fallida"}}));
  EXPECT_EQ(rows("SELECT id, restaurado_en, eliminado_en FROM papelera ORDER BY id"),
            (Rows{{"1", "2025-03-01T04:00:00Z", "NULL"},
                  {"2", "NULL", "2025-03-01T04:00:00Z"},
                  {"3", "NULL", "NULL"},
                  {"4", "NULL", "NULL"}}));

  // A second call finds nothing left to settle and changes nothing.
  auto before = rows("SELECT * FROM acciones ORDER BY id");
  EXPECT_EQ(recover(), 0);
  EXPECT_EQ(rows("SELECT * FROM acciones ORDER BY id"), before);
}

TEST_F(RecoveryTest, WithNothingPendingNothingIsWritten) {
  add_pending(1, "mover", d_ + "\\A\\x", d_ + "\\B\\x", "", std::nullopt, "hecha");
  auto before = rows("SELECT * FROM acciones");
  EXPECT_EQ(recover(), 0);
  EXPECT_EQ(rows("SELECT * FROM acciones"), before);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM papelera"), "0");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones"), "1");
}

}  // namespace
}  // namespace quib
