// The records that prove an act of a run with administrator rights its own: how they read back,
// which files of the machine folder count as records, when a run removes its own, and how the
// recovery of interrupted actions uses them.
#include "core/trash/act_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/paths/machine_folder.h"
#include "core/trash/journal.h"
#include "core/trash/recovery.h"
#include "core/trash/trash_context.h"
#include "core/trash_test_support.h"
#include "platform/platform.h"

namespace quib::trash {
namespace {

using test::exec;

constexpr const char* kMachine = "C:\\ProgramData\\Quib";

class ActRecordsTest : public test::TrashFixture {
 protected:
  ActRecordsTest() {
    exec(db_,
         "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (1, "
         "'2025-02-01T00:00:00Z', 'manual', 'Cortada')");
    as_system(true);
  }
  void as_system(bool system) {
    pc_.pc().set_system_account(system);
    pc_.pc().set_elevated(system);
  }
  // The names in the machine folder, as an administrator lists them.
  std::vector<std::string> machine_names() {
    std::vector<std::string> names;
    if (auto entries = os().files().list(kMachine)) {
      for (const auto& entry : *entries) names.push_back(entry.name);
    }
    return names;
  }
  // A file put into the machine folder by hand (the folder made as the program makes it).
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(paths::open_machine_folder(paths::MachineFolderUse::Make));
    pc_.write(std::string(kMachine) + "\\" + name, text);
  }
  void add_action(std::int64_t id, const std::string& source, const std::string& destination,
                  const std::string& state = "pendiente") {
    exec(db_,
         "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen, ruta_destino, "
         "motivo) VALUES (" + std::to_string(id) + ", 1, '2025-02-01T00:00:00Z', 'mover', '" +
             state + "', '" + source + "', '" + destination + "', 'motivo')");
  }
  std::string state_of(std::int64_t id) {
    return sql("SELECT estado FROM acciones WHERE id = " + std::to_string(id));
  }
};

const ActRecord kAct{7, "mover", "Programa movido a otro disco (carpeta enlazada)",
                     "C:\\Program Files\\App", "D:\\Aplicaciones\\App"};

// A record reads back as it was written, and nothing else reads as one.
TEST(ActRecordText, ReadsBackOnlyAsWritten) {
  EXPECT_EQ(deserialize_act_record(serialize_act_record(kAct)), kAct);
  EXPECT_EQ(serialize_act_record(kAct),
            "{\"action\":7,\"kind\":\"mover\",\"motive\":\"Programa movido a otro disco (carpeta "
            "enlazada)\",\"source\":\"C:\\\\Program Files\\\\App\",\"destination\":"
            "\"D:\\\\Aplicaciones\\\\App\"}");
  for (const char* text : {
           "",
           "[]",
           "[7,\"mover\",\"\",\"a\",\"b\"]",
           "{\"kind\":\"mover\",\"action\":7,\"motive\":\"\",\"source\":\"a\",\"destination\":"
           "\"b\"}",
           "{\"action\": 7,\"kind\":\"mover\",\"motive\":\"\",\"source\":\"a\",\"destination\":"
           "\"b\"}",
           "{\"action\":7,\"kind\":\"mover\",\"motive\":\"\",\"source\":\"a\"}",
           "{\"action\":7,\"kind\":\"mover\",\"motive\":\"\",\"source\":\"a\",\"destination\":\"b\","
           "\"extra\":1}",
           "{\"action\":\"7\",\"kind\":\"mover\",\"motive\":\"\",\"source\":\"a\",\"destination\":"
           "\"b\"}",
           "{\"action\":7,\"kind\":\"mover\",\"motive\":\"\",\"source\":\"a\",\"destination\":\"b\"}"
           "x",
       }) {
    EXPECT_EQ(deserialize_act_record(text), std::nullopt) << text;
  }
}

// An act that goes on holds its record: no recovery takes it until the act lets it go.
TEST_F(ActRecordsTest, ARecordHeldByItsActIsNotTaken) {
  auto recorder = std::make_unique<ActRecorder>();
  ASSERT_TRUE(recorder->record(kAct));
  EXPECT_TRUE(take_act_records().empty());
  recorder.reset();
  auto found = take_act_records();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].act(), kAct);
  EXPECT_EQ(os().files().security_descriptor(kMachine),
            std::string(paths::kMachineFolderDescriptor));
}

// Only a plain file named as a record, owned by the administrators or the system account, that
// reads whole within the bound counts: one that does not read proves nothing and goes, one of
// another owner and anything not named as a record stay as they are.
TEST_F(ActRecordsTest, OnlyFilesThatReadAsRecordsCount) {
  const std::string good = serialize_act_record(kAct);
  put("acto-1-aaaaaa.json", "{roto");
  put("acto-2-bbbbbb.json", good + std::string(kMaxActRecordBytes, ' '));
  put("acto-3-cccccc.json", good);
  ASSERT_TRUE(os().files().set_owner_sid(std::string(kMachine) + "\\acto-3-cccccc.json",
                                         pc_.pc().config().user_sid));
  put("otro-4.json", good);
  pc_.mkdirs(std::string(kMachine) + "\\acto-5-dddddd.json");
  put("acto-6-eeeeee.json", good);
  auto found = take_act_records();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].act(), kAct);
  found.clear();
  EXPECT_EQ(machine_names(), (std::vector<std::string>{"acto-3-cccccc.json", "acto-5-dddddd.json",
                                                       "acto-6-eeeeee.json", "otro-4.json"}));
}

// Without administrator rights nothing is taken, and nothing is made.
TEST_F(ActRecordsTest, WithoutAdministratorRightsNothingIsTaken) {
  as_system(false);
  EXPECT_TRUE(take_act_records().empty());
  EXPECT_FALSE(pc_.exists(kMachine));
  as_system(true);
  put("acto-1-aaaaaa.json", serialize_act_record(kAct));
  as_system(false);
  EXPECT_TRUE(take_act_records().empty());
  as_system(true);
  EXPECT_EQ(take_act_records().size(), 1u);
}

// Each action written in an elevated context while its acts are recorded gets its record before
// the act; at the end the records of the actions closed go, those still pending stay. In a
// context that is not elevated nothing is recorded.
TEST_F(ActRecordsTest, ARunRemovesTheRecordsOfTheActionsItClosed) {
  auto context = open_elevated_trash(db_);
  ASSERT_TRUE(context);
  auto run = start_run(*context, RunOrigin::Manual, std::nullopt, "Mover");
  ASSERT_TRUE(run);
  std::vector<std::int64_t> ids;
  {
    RecordedActs recorded(*context);
    for (const char* name : {"Uno", "Dos"}) {
      auto id = insert_pending_action(*context, *run, ActionKind::Mover,
                                      std::string("C:\\Program Files\\") + name,
                                      std::string("D:\\Aplicaciones\\") + name, true, 0, "motivo",
                                      std::nullopt);
      ASSERT_TRUE(id) << id.error().text();
      ids.push_back(*id);
    }
    EXPECT_EQ(machine_names().size(), 2u);
    ASSERT_TRUE(set_action_state(db_, ids[0], ActionState::Hecha));
  }
  auto left = machine_names();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("acto-" + std::to_string(ids[1]) + "-")) << left[0];
  auto found = take_act_records();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].act(), (ActRecord{ids[1], "mover", "motivo", "C:\\Program Files\\Dos",
                                       "D:\\Aplicaciones\\Dos"}));
  found.clear();

  auto users = open_trash(db_);
  ASSERT_TRUE(users);
  RecordedActs unrecorded(*users);
  ASSERT_TRUE(insert_pending_action(*users, *run, ActionKind::Mover, "D:\\Fotos\\a.jpg",
                                    std::string("D:\\Fotos\\b.jpg"), false, 0, "motivo",
                                    std::nullopt));
  EXPECT_EQ(machine_names().size(), 1u);
}

// A record that cannot be written fails its action with the disk's error: nothing is done that
// a later run could not prove its own.
TEST_F(ActRecordsTest, AnActionWhoseRecordCannotBeWrittenFails) {
  auto context = open_elevated_trash(db_);
  ASSERT_TRUE(context);
  auto run = start_run(*context, RunOrigin::Manual, std::nullopt, "Mover");
  ASSERT_TRUE(run);
  RecordedActs recorded(*context);
  pc_.pc().faults().fail_nth("CreateFile", 1, win::kAccessDenied);
  auto id = insert_pending_action(*context, *run, ActionKind::Mover, "C:\\Program Files\\Uno",
                                  std::string("D:\\Aplicaciones\\Uno"), true, 0, "motivo",
                                  std::nullopt);
  EXPECT_FALSE(pc_.pc().faults().pending("CreateFile"));
  pc_.pc().faults().clear();
  ASSERT_FALSE(id);
  EXPECT_EQ(rows("SELECT estado, error IS NOT NULL FROM acciones"), (test::Rows{{"fallida", "1"}}));
}

// The recovery settles a record only against the action its database holds as the record names
// it: a record of another database (the same id, other paths) stays with its action untouched,
// and the record of an action already closed goes.
TEST_F(ActRecordsTest, TheRecoveryMatchesEachRecordWithItsAction) {
  add_action(5, "C:\\Program Files\\Otra", "D:\\Aplicaciones\\Otra");
  add_action(6, "C:\\Program Files\\Hecha", "D:\\Aplicaciones\\Hecha", "hecha");
  {
    ActRecorder recorder;
    ASSERT_TRUE(recorder.record({5, "mover", "motivo", "C:\\Program Files\\App",
                                 "D:\\Aplicaciones\\App"}));
    ASSERT_TRUE(recorder.record({6, "mover", "motivo", "C:\\Program Files\\Hecha",
                                 "D:\\Aplicaciones\\Hecha"}));
  }
  ASSERT_EQ(machine_names().size(), 2u);
  auto context = open_system_trash(db_);
  ASSERT_TRUE(context);
  auto recovered = recover_interrupted_actions(*context);
  ASSERT_TRUE(recovered) << recovered.error().text();
  EXPECT_EQ(*recovered, 0);
  EXPECT_EQ(state_of(5), "pendiente");
  auto left = machine_names();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("acto-5-")) << left[0];
}

}  // namespace
}  // namespace quib::trash
