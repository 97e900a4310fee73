// The elevated restore tried as an attacker who can write every row of quib.db and every folder
// of the trash that is not a system account's: planted rows, links put on the way, a folder
// swapped between the checks and the act, and the failures of each no-follow step. Nothing may
// be written outside the trash and the place recorded for the item.
#include "core/trash/elevated_acts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/win_path.h"
#include "core/trash/file_primitives.h"
#include "core/trash/restore.h"
#include "core/trash/send_to_trash.h"
#include "core/trash/trash_context.h"
#include "core/trash_test_support.h"
#include "platform/emulated/meta_store.h"
#include "platform/platform.h"

namespace quib {
namespace {

using test::exec;
using test::Rows;

constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kNotOurs = "no es lo que Quib quitó de ahí: no se devuelve con permisos";

class ElevatedRestoreTest : public test::TrashFixture {
 public:
  using test::TrashFixture::add_folder;
  using test::TrashFixture::db_;
  using test::TrashFixture::pc_;

  ElevatedRestoreTest() {
    exec(db_,
         "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (1, "
         "'2025-01-01T00:00:00Z', 'manual', 'Antes')");
  }

  platform::FileSystem& fs() { return os().files(); }

  // An installed program's file, sent to the trash by a run with administrator rights (the
  // leftover clean-up admits it): the trash entry's id.
  std::int64_t sent_by_elevated_run(const std::string& original, const std::string& content) {
    pc_.write(original, content);
    EXPECT_TRUE(fs().set_owner_sid(original, "S-1-5-18"));
    return send_elevated(original);
  }

  std::int64_t send_elevated(const std::string& original) {
    pc_.pc().set_elevated(true);
    auto ctx = trash::open_elevated_trash(db_);
    EXPECT_TRUE(ctx);
    ctx->guard.allowed_items.push_back(original);
    auto run = *trash::start_run(*ctx, trash::RunOrigin::Manual, std::nullopt, "Restos");
    auto action = trash::send_to_trash(*ctx, run, original, "Restos de un programa");
    pc_.pc().set_elevated(false);
    EXPECT_TRUE(action) << action.error().text();
    return std::stoll(sql("SELECT id FROM papelera WHERE accion_id = " + std::to_string(*action)));
  }

  // A file of the user's in a trash, with its rows, as the unelevated program leaves it.
  std::int64_t users_item(std::int64_t id, const std::string& original, const std::string& trash,
                          const std::string& content = "del usuario") {
    pc_.write(trash, content);
    exec(db_,
         "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen, ruta_destino) "
         "VALUES (" +
             std::to_string(id) + ", 1, '2025-01-01T00:00:00Z', 'papelera', 'hecha', '" + original +
             "', '" + trash + "')");
    exec(db_,
         "INSERT INTO papelera (id, accion_id, ruta_original, ruta_en_papelera, tamano, "
         "entrada_en, borrar_despues_de) VALUES (" +
             std::to_string(id) + ", " + std::to_string(id) + ", '" + original + "', '" + trash +
             "', 4, '2025-01-01T00:00:00Z', '2025-03-31T00:00:00Z')");
    return id;
  }

  std::string trash_path(std::int64_t entry) {
    return sql("SELECT ruta_en_papelera FROM papelera WHERE id = " + std::to_string(entry));
  }

  // The elevated copy's restore: the PC runs elevated, over the context of the trash modes.
  trash::BulkResult restore_elevated(std::int64_t entry) {
    pc_.pc().set_elevated(true);
    auto ctx = trash::open_elevated_trash(db_);
    EXPECT_TRUE(ctx);
    std::vector<std::int64_t> ids{entry};
    auto result = trash::restore_trash_entries(*ctx, ids);
    pc_.pc().set_elevated(false);
    EXPECT_TRUE(result) << result.error().text();
    return result ? *result : trash::BulkResult{};
  }

  // The restore actions of a run, as the history shows them.
  Rows run_actions(std::int64_t run) {
    return rows("SELECT tipo, estado, error FROM acciones WHERE ejecucion_id = " +
                std::to_string(run) + " ORDER BY id");
  }

  // What a folder holds, names only, for "nothing was written here".
  std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (auto entries = fs().list(folder)) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    return names;
  }
};

TEST_F(ElevatedRestoreTest, AnElevatedSendLeavesTheRecordThatPutsTheItemBack) {
  std::int64_t entry = sent_by_elevated_run("C:\\Program Files\\App\\viejo.dll", "dll");
  std::string trash = trash_path(entry);
  std::string action_folder = *winpath::parent(trash);
  EXPECT_EQ(pc_.read(action_folder + "\\.quib"), "C:\\Program Files\\App\\viejo.dll");
  EXPECT_EQ(fs().owner_sid(action_folder), kAdministrators);
  EXPECT_EQ(fs().owner_sid(action_folder + "\\.quib"), kAdministrators);
  EXPECT_EQ(fs().owner_sid(trash), "S-1-5-18");

  // The elevated run writes nothing by a path that a link could lead elsewhere: the notice is
  // the user's runs' to write.
  EXPECT_FALSE(pc_.exists("C:\\.quib\\LEEME.txt"));

  auto result = restore_elevated(entry);
  EXPECT_EQ(result, (trash::BulkResult{result.run_id, 1, 0, std::nullopt}));
  EXPECT_EQ(pc_.read("C:\\Program Files\\App\\viejo.dll"), "dll");
  EXPECT_FALSE(pc_.exists(action_folder));
  EXPECT_EQ(run_actions(result.run_id), (Rows{{"restaurar", "hecha", "NULL"}}));

  // Deleted for good, the record goes with its item, and so does the emptied action folder.
  std::int64_t other = sent_by_elevated_run("C:\\Program Files\\App\\otro.dll", "otro");
  std::string other_folder = *winpath::parent(trash_path(other));
  auto ctx = trash::open_elevated_trash(db_);
  ASSERT_TRUE(ctx);
  auto entries = *trash::list_trash_entries(*ctx, trash::TrashQuery::by_id(other));
  auto deleted =
      trash::delete_trash_entries(*ctx, entries, trash::RunOrigin::Manual, "Eliminar", "A mano");
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(deleted->done, 1u);
  EXPECT_FALSE(pc_.exists(other_folder));
}

// The elevated send makes its trash folders and moves the item without following links: with
// the drive's .quib folder a junction into the user's profile, the item goes to the local trash
// instead, and nothing reaches the junction's target.
TEST_F(ElevatedRestoreTest, AnElevatedSendFollowsNoLink) {
  pc_.mkdirs("C:\\Users\\usuario\\Trampa");
  ASSERT_TRUE(fs().create_junction("C:\\.quib", "C:\\Users\\usuario\\Trampa"));
  std::int64_t entry = sent_by_elevated_run("C:\\Program Files\\App\\viejo.dll", "dll");
  EXPECT_EQ(names_in("C:\\Users\\usuario\\Trampa"), std::vector<std::string>{});
  std::string trash = trash_path(entry);
  auto ctx = context();
  EXPECT_TRUE(winpath::is_inside(trash, ctx.local_trash)) << trash;
  EXPECT_EQ(pc_.read(trash), "dll");
}

// Every row of the database is the user's to write. None of these makes the elevated copy put a
// system account's item anywhere but where the record says it came from, nor lets a row of
// restos widen what it may touch; each refusal is a failed action of the run, so the history
// shows why "not everything was restored".
TEST_F(ElevatedRestoreTest, PlantedRowsNeverSendAnItemElsewhere) {
  add_folder("D:\\Fotos", "imagenes");
  std::int64_t genuine = sent_by_elevated_run("C:\\Program Files\\App\\viejo.dll", "dll");
  std::string genuine_trash = trash_path(genuine);
  // Rows of restos as a removed leftover leaves them: they admit their folders to the user's
  // runs.
  exec(db_,
       "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen) VALUES (90, 1, "
       "'2025-01-01T00:00:00Z', 'papelera', 'hecha', 'C:\\Program Files\\Otra')");
  exec(db_,
       "INSERT INTO restos (ruta, detectado_en, accion_id) VALUES "
       "('C:\\Program Files\\Otra', 't', 90), "
       "('C:\\Users\\otra\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu', 't', 90)");
  // A system account's file that no elevated run put there: no record beside it.
  pc_.write("C:\\.quib\\papelera\\98\\evil.dll", "ajeno");
  ASSERT_TRUE(fs().set_owner_sid("C:\\.quib\\papelera\\98\\evil.dll", "S-1-5-18"));
  // A record written by the user: it is the user's, not a system account's.
  pc_.write("C:\\.quib\\papelera\\97\\.quib", "C:\\Program Files\\Otra\\evil.dll");
  pc_.write("C:\\.quib\\papelera\\97\\evil.dll", "ajeno");
  ASSERT_TRUE(fs().set_owner_sid("C:\\.quib\\papelera\\97\\evil.dll", "S-1-5-18"));
  pc_.write("E:\\.quib\\papelera\\95\\evil.lnk", "del usuario");
  // Folder and record are two proofs: each must belong to a system account.
  for (const char* folder : {"C:\\.quib\\papelera\\94", "C:\\.quib\\papelera\\93"}) {
    pc_.write(std::string(folder) + "\\.quib", "C:\\Program Files\\Otra\\evil.dll");
    pc_.write(std::string(folder) + "\\evil.dll", "ajeno");
    ASSERT_TRUE(fs().set_owner_sid(std::string(folder) + "\\evil.dll", "S-1-5-18"));
  }
  ASSERT_TRUE(fs().set_owner_sid("C:\\.quib\\papelera\\94\\.quib", "S-1-5-18"));
  ASSERT_TRUE(fs().set_owner_sid("C:\\.quib\\papelera\\93", "S-1-5-18"));
  // A program folder removed by an elevated run, with a file of the user's put inside it while
  // it was in the trash.
  pc_.write("C:\\Program Files\\Juego\\bin\\a.dll", "a");
  for (const char* item : {"C:\\Program Files\\Juego", "C:\\Program Files\\Juego\\bin",
                           "C:\\Program Files\\Juego\\bin\\a.dll"}) {
    ASSERT_TRUE(fs().set_owner_sid(item, "S-1-5-18"));
  }
  std::int64_t folder_entry = send_elevated("C:\\Program Files\\Juego");
  pc_.write(trash_path(folder_entry) + "\\bin\\evil.dll", "del usuario");

  struct Case {
    const char* what;
    std::string original;
    std::string trash;
    std::string error;
    std::int64_t entry = 0;  // the genuine entry's row, planted, unless given
  };
  const std::string startup =
      "C:\\Users\\otra\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\evil.lnk";
  const std::vector<Case> cases = {
      {"another program's folder", "C:\\Program Files\\Otra\\evil.dll", genuine_trash,
       "«C:\\Program Files\\Otra\\evil.dll» " + std::string(kNotOurs)},
      {"another name in its folder", "C:\\Program Files\\App\\otro.dll", genuine_trash,
       "«C:\\Program Files\\App\\otro.dll» " + std::string(kNotOurs)},
      {"a folder the user reads", "D:\\Fotos\\viejo.dll", genuine_trash,
       "«D:\\Fotos\\viejo.dll» " + std::string(kNotOurs)},
      {"the record itself", "C:\\Program Files\\App\\viejo.dll",
       *winpath::parent(genuine_trash) + "\\.quib", "no está dentro de la papelera de Quib"},
      {"no record", "C:\\Program Files\\Otra\\evil.dll", "C:\\.quib\\papelera\\98\\evil.dll",
       "«C:\\Program Files\\Otra\\evil.dll» " + std::string(kNotOurs)},
      {"the user's record", "C:\\Program Files\\Otra\\evil.dll",
       "C:\\.quib\\papelera\\97\\evil.dll",
       "«C:\\Program Files\\Otra\\evil.dll» " + std::string(kNotOurs)},
      {"another user's settings", startup, "E:\\.quib\\papelera\\95\\evil.lnk",
       "Quib no puede tocar «" + startup + "»: es una carpeta de configuración de programas."},
      {"a system record in the user's folder", "C:\\Program Files\\Otra\\evil.dll",
       "C:\\.quib\\papelera\\94\\evil.dll",
       "«C:\\Program Files\\Otra\\evil.dll» " + std::string(kNotOurs)},
      {"the user's record in a system folder", "C:\\Program Files\\Otra\\evil.dll",
       "C:\\.quib\\papelera\\93\\evil.dll",
       "«C:\\Program Files\\Otra\\evil.dll» " + std::string(kNotOurs)},
      {"a file of the user's inside the item", "", "",
       "«C:\\Program Files\\Juego» " + std::string(kNotOurs), folder_entry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int64_t entry = c.entry != 0 ? c.entry : genuine;
    if (c.entry == 0) {
      exec(db_, "UPDATE papelera SET ruta_original = '" + c.original + "', ruta_en_papelera = '" +
                    c.trash + "' WHERE id = " + std::to_string(genuine));
    }
    auto result = restore_elevated(entry);
    EXPECT_EQ(result, (trash::BulkResult{result.run_id, 0, 1, c.error}));
    EXPECT_EQ(run_actions(result.run_id), (Rows{{"restaurar", "fallida", c.error}}));
  }
  EXPECT_FALSE(pc_.exists("C:\\Program Files\\Otra"));
  EXPECT_FALSE(pc_.exists("C:\\Program Files\\Juego"));
  EXPECT_FALSE(pc_.exists("C:\\Program Files\\App\\viejo.dll"));
  EXPECT_FALSE(pc_.exists("C:\\Program Files\\App\\otro.dll"));
  EXPECT_FALSE(pc_.exists("C:\\Users\\otra"));
  EXPECT_EQ(names_in("D:\\Fotos"), std::vector<std::string>{});
  EXPECT_EQ(pc_.read(genuine_trash), "dll");
  EXPECT_EQ(pc_.read("C:\\.quib\\papelera\\98\\evil.dll"), "ajeno");
}

// Without an origin record of a system account the rows are all an elevated run has, and the
// user writes them: it restores or deletes only items that belong, with everything in them, to
// the current user. Another user's item (or one holding another user's file) stays where it is,
// and the refusal is the run's failed action.
TEST_F(ElevatedRestoreTest, WithoutARecordOnlyTheUsersOwnItemsAreActedOn) {
  add_folder("D:\\Fotos", "imagenes");
  constexpr const char* kOther = "S-1-5-21-9-9-9-1002";
  struct Case {
    const char* what;
    std::string name;
    const char* below;    // the item's place below its action folder
    const char* foreign;  // what belongs to another user, below the item ("" the item itself)
    bool acted;
  };
  const std::vector<Case> cases = {
      {"the user's own file", "mia.jpg", "E:\\.quib\\papelera\\{}\\mia.jpg", nullptr, true},
      {"another user's file", "ajena.jpg", "E:\\.quib\\papelera\\{}\\ajena.jpg", "", false},
      {"a folder holding another user's file", "Viaje", "E:\\.quib\\papelera\\{}\\Viaje",
       "\\ajena.jpg", false},
      {"deeper below an action folder", "dentro.jpg", "C:\\.quib\\papelera\\{}\\Otra\\dentro.jpg",
       "", false},
  };
  struct Planted {
    std::int64_t id;
    std::string original;
    std::string trash;
  };
  std::vector<Planted> planted;
  for (bool deleting : {false, true}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      std::int64_t id = (deleting ? 700 : 600) + static_cast<std::int64_t>(i);
      std::string trash = fmt::format(fmt::runtime(c.below), id);
      std::string original = "D:\\Fotos\\" + std::to_string(id) + c.name;
      bool folder = c.foreign && *c.foreign;
      users_item(id, original, folder ? trash + "\\mia.jpg" : trash);
      if (folder) {
        exec(db_, "UPDATE papelera SET ruta_en_papelera = '" + trash + "' WHERE id = " +
                      std::to_string(id));
        pc_.write(trash + c.foreign, "de otra");
      }
      if (c.foreign) {
        test::SetupRights setup(pc_.pc());
        ASSERT_TRUE(fs().set_owner_sid(trash + c.foreign, kOther));
      }
      planted.push_back({id, original, trash});
    }
  }
  for (bool deleting : {false, true}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const Planted& p = planted[(deleting ? cases.size() : 0) + i];
      SCOPED_TRACE(testing::Message() << c.what << (deleting ? ", deleted" : ", restored"));
      trash::BulkResult result;
      if (deleting) {
        pc_.pc().set_elevated(true);
        auto ctx = trash::open_elevated_trash(db_);
        ASSERT_TRUE(ctx);
        auto entries = *trash::list_trash_entries(*ctx, trash::TrashQuery::by_id(p.id));
        auto deleted = trash::delete_trash_entries(*ctx, entries, trash::RunOrigin::Manual,
                                                   "Eliminar", "A mano");
        pc_.pc().set_elevated(false);
        ASSERT_TRUE(deleted) << deleted.error().text();
        result = *deleted;
      } else {
        result = restore_elevated(p.id);
      }
      const std::string refusal =
          "«" + p.original + "» no es lo que Quib quitó de ahí: " +
          (deleting ? "no se borra con permisos" : "no se devuelve con permisos");
      if (c.acted) {
        EXPECT_EQ(result, (trash::BulkResult{result.run_id, 1, 0, std::nullopt}));
        EXPECT_FALSE(pc_.exists(p.trash));
        EXPECT_EQ(pc_.exists(p.original), !deleting);
        continue;
      }
      EXPECT_EQ(result, (trash::BulkResult{result.run_id, 0, 1, refusal}));
      EXPECT_EQ(run_actions(result.run_id),
                (Rows{{deleting ? "eliminar_definitivo" : "restaurar", "fallida", refusal}}));
      EXPECT_TRUE(pc_.exists(p.trash));
      EXPECT_FALSE(pc_.exists(p.original));
    }
  }
}

// A link put anywhere on the way, before the restore or between its checks and its act, refuses
// the act: the user's file never lands where the link leads, and no folder is made there.
struct LinkCase {
  const char* what;
  // Builds the entry to restore and puts the links; its id.
  std::int64_t (*setup)(ElevatedRestoreTest& t);
  // The folder the link leads to, which must stay as it was.
  const char* protected_folder;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.what; }

class ElevatedLinkTest : public ElevatedRestoreTest,
                         public ::testing::WithParamInterface<LinkCase> {};

void fotos_lead_to_victim(ElevatedRestoreTest& t) {
  t.add_folder("D:\\Fotos", "imagenes");
  t.pc_.mkdirs("C:\\Program Files\\Victima");
  ASSERT_TRUE(t.fs().create_junction("D:\\Fotos", "C:\\Program Files\\Victima"));
}

const LinkCase kLinkCases[] = {
    {"AcrossDrivesIntoAJunctionedManagedFolder",
     [](ElevatedRestoreTest& t) {
       fotos_lead_to_victim(t);
       return t.users_item(5, "D:\\Fotos\\x.jpg", "E:\\.quib\\papelera\\5\\x.jpg");
     },
     "C:\\Program Files\\Victima"},
    {"OnOneDrive",
     [](ElevatedRestoreTest& t) {
       fotos_lead_to_victim(t);
       return t.users_item(5, "D:\\Fotos\\x.jpg", "D:\\.quib\\papelera\\5\\x.jpg");
     },
     "C:\\Program Files\\Victima"},
    {"AFolderToMakeBehindTheJunction",
     [](ElevatedRestoreTest& t) {
       fotos_lead_to_victim(t);
       return t.users_item(5, "D:\\Fotos\\Nueva\\x.jpg", "E:\\.quib\\papelera\\5\\x.jpg");
     },
     "C:\\Program Files\\Victima"},
    {"TheRecordedPlaceMadeAJunctionOnceEmptied",
     [](ElevatedRestoreTest& t) {
       std::int64_t id = t.sent_by_elevated_run("C:\\ProgramData\\App\\config.dat", "config");
       EXPECT_TRUE(t.fs().remove_directory("C:\\ProgramData\\App"));
       EXPECT_TRUE(t.fs().create_junction("C:\\ProgramData\\App", "C:\\Windows\\System32"));
       return id;
     },
     "C:\\Windows\\System32"},
    {"TheTrashFolderOfTheItemAJunction",
     [](ElevatedRestoreTest& t) {
       t.add_folder("D:\\Fotos", "imagenes");
       t.pc_.mkdirs("D:\\Fotos");
       std::int64_t id = t.users_item(5, "D:\\Fotos\\x.jpg", "D:\\Otra\\.quib\\papelera\\5\\x.jpg");
       EXPECT_TRUE(t.fs().create_junction("E:\\.quib", "D:\\Otra\\.quib"));
       exec(t.db_, "UPDATE papelera SET ruta_en_papelera = 'E:\\.quib\\papelera\\5\\x.jpg'");
       return id;
     },
     "D:\\Fotos"},
};

TEST_P(ElevatedLinkTest, RefusesTheAct) {
  std::int64_t entry = GetParam().setup(*this);
  std::string trash = trash_path(entry);
  std::string item = pc_.read(trash);
  auto before = names_in(GetParam().protected_folder);
  auto result = restore_elevated(entry);
  EXPECT_EQ(result.done, 0u);
  EXPECT_EQ(result.failed, 1u);
  EXPECT_EQ(names_in(GetParam().protected_folder), before);
  EXPECT_EQ(pc_.read(trash), item);
  EXPECT_EQ(run_actions(result.run_id).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ElevatedLinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

// The owner is checked and the item moved through the same held folder: the user renaming the
// action folder away and putting a folder of theirs (or a junction) in its place between the
// checks and the act does not change what moves. The swap is made once the checks are done, as
// the restore opens its second folder without following links (the first is the trash item's,
// opened for the checks; the second the target's, opened for the act).
TEST_F(ElevatedRestoreTest, ASwapBetweenTheChecksAndTheActMovesTheCheckedItem) {
  for (bool junction : {false, true}) {
    SCOPED_TRACE(junction ? "junction" : "folder");
    std::int64_t entry = sent_by_elevated_run("C:\\Program Files\\App\\viejo.dll", "de Quib");
    std::string action_folder = *winpath::parent(trash_path(entry));
    const std::string attack = "C:\\Users\\usuario\\Ataque";
    pc_.write(attack + "\\viejo.dll", "del atacante");
    auto swap = [&] {
      ASSERT_TRUE(fs().rename(action_folder, action_folder + "-apartada"));
      if (junction) {
        ASSERT_TRUE(fs().create_junction(action_folder, attack));
      } else {
        ASSERT_TRUE(fs().rename(attack, action_folder));
      }
    };
    pc_.pc().faults().run_before_next(
        "CreateFile", [&] { pc_.pc().faults().run_before_next("CreateFile", swap); });
    auto result = restore_elevated(entry);
    EXPECT_EQ(result.done, 1u) << result.first_error.value_or("");
    EXPECT_EQ(pc_.read("C:\\Program Files\\App\\viejo.dll"), "de Quib");
    EXPECT_EQ(pc_.read(junction ? attack + "\\viejo.dll" : action_folder + "\\viejo.dll"),
              "del atacante");
    EXPECT_FALSE(pc_.exists(action_folder + "-apartada\\viejo.dll"));
    ASSERT_TRUE(trash::remove_path("C:\\Program Files\\App\\viejo.dll"));
    (void)trash::remove_path(action_folder);
    (void)trash::remove_path(attack);
    ASSERT_TRUE(trash::remove_path(action_folder + "-apartada"));
  }
}

// Each step of the elevated restore goes through the PC's failure injection: a folder restored
// across drives is cut at every call of every operation it makes (the walk of one operation ends
// at the first call that never comes). It fails, with the injected error where the cut came
// before any other check, or, cut once its verified copy is back, is done; one complete copy is
// always kept and no temporary copy is left behind.
TEST_F(ElevatedRestoreTest, EveryNoFollowStepCanBeCut) {
  add_folder("D:\\Fotos", "imagenes");
  pc_.mkdirs("D:\\Fotos");
  auto complete = [&](const std::string& folder) {
    return pc_.exists(folder + "\\1.jpg") && pc_.read(folder + "\\1.jpg") == "uno" &&
           pc_.exists(folder + "\\Sub\\2.jpg") && pc_.read(folder + "\\Sub\\2.jpg") == "dos";
  };
  std::int64_t id = 0;
  for (const char* operation :
       {"CreateFile", "GetFileAttributesEx", "GetSecurityInfo", "CreateDirectory", "MoveFileEx",
        "FindFirstFile", "CopyFile", "ReadFile", "DeleteFile", "RemoveDirectory"}) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE(testing::Message() << operation << " call " << call);
      id += 100;  // the restore's own action takes the next id
      const std::string trash = "E:\\.quib\\papelera\\" + std::to_string(id) + "\\Viaje";
      users_item(id, "D:\\Fotos\\Viaje", trash);
      ASSERT_TRUE(fs().delete_file(trash));
      pc_.write(trash + "\\1.jpg", "uno");
      pc_.write(trash + "\\Sub\\2.jpg", "dos");
      exec(db_, "UPDATE papelera SET es_carpeta = 1 WHERE id = " + std::to_string(id));
      pc_.pc().faults().fail_nth(operation, call, win::kAccessDenied);
      auto result = restore_elevated(id);
      bool cut = pc_.pc().faults().remaining(operation) == 0;
      pc_.pc().faults().clear();
      EXPECT_EQ(result.done + result.failed, 1u);
      if (result.done == 1) {
        EXPECT_TRUE(complete("D:\\Fotos\\Viaje"));
      } else {
        EXPECT_TRUE(complete(trash) || complete("D:\\Fotos\\Viaje"));
        if (call == 1 && std::string_view(operation) == "CreateFile") {
          EXPECT_EQ(result.first_error, "Error del disco: Acceso denegado. (os error 5).");
        }
      }
      EXPECT_FALSE(pc_.exists("D:\\Fotos\\.Viaje.quib-tmp"));
      (void)trash::remove_path("D:\\Fotos\\Viaje");
      // Every operation listed is one the restore makes.
      if (call == 1) {
        EXPECT_TRUE(cut);
      }
      if (!cut) break;
    }
  }
}

// A program's file that the system keeps compressed (WOF) or deduplicated reads as zeros when it is
// opened as its own reparse point. Moved across drives by a run with administrator rights, its
// copy holds what a program reads of it, and the original goes; a file with a tag the move cannot
// read through (a cloud placeholder) is refused and stays as it was.
TEST_F(ElevatedRestoreTest, AFileBehindAFilterMovesAcrossDrivesAsProgramsReadIt) {
  struct Case {
    const char* what;
    std::uint32_t tag;
    bool moves;
  };
  const Case cases[] = {
      {"compressed", platform::reparse::kWof, true},
      {"deduplicated", platform::reparse::kDedup, true},
      {"cloud placeholder", platform::reparse::kCloud, false},
  };
  pc_.pc().set_elevated(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = std::string("C:\\Program Files\\Foto\\") + c.what + ".exe";
    pc_.write(source, "MZ lo que lee el programa");
    ASSERT_TRUE(platform::emulated::store_reparse_tag(pc_.host(source), c.tag));
    auto item = trash::pin_item(source);
    ASSERT_TRUE(item) << item.error().text();
    auto target = fs().open_folder_no_follow("E:\\Aplicaciones\\Foto",
                                             platform::MissingFolders::Create);
    ASSERT_TRUE(target) << target.error().text();

    auto moved = trash::move_pinned(*item, **target, std::string(c.what) + ".exe");
    const std::string copy = std::string("E:\\Aplicaciones\\Foto\\") + c.what + ".exe";
    if (c.moves) {
      ASSERT_TRUE(moved) << moved.error().error.text();
      EXPECT_TRUE(*moved);
      EXPECT_EQ(pc_.read(copy), "MZ lo que lee el programa");
      EXPECT_FALSE(pc_.exists(source));
    } else {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().error.code, 1920u);
      EXPECT_EQ(pc_.read(source), "MZ lo que lee el programa");
      EXPECT_FALSE(pc_.exists(copy));
    }
  }
}

}  // namespace
}  // namespace quib
