// The undo, history and activity commands through their bodies: argument decoding, the JSON
// replies with their keys in order, and the database texts.
#include "commands/history_commands.h"

#include <gtest/gtest.h>

#include "commands/registry.h"
#include "core/trash/file_ops.h"
#include "core/trash/restore.h"
#include "core/trash_test_support.h"

namespace quib::commands {
namespace {

// Drives each body with JSON text against a database holding two registered folders, D:\Fotos and
// E:\Destino. organize() leaves one finished run with one move in it; the undo tests reverse that
// move and the history tests read it back. An undo is itself recorded as a run, so those tests
// look up the newest ids in ejecuciones instead of assuming numbers.
class HistoryCommandsTest : public test::TrashFixture {
 protected:
  HistoryCommandsTest() {
    states_.manage(std::make_shared<AppPaths>(AppPaths{kDbPath}));
    add_folder("D:\\Fotos", "imagenes");
    add_folder("E:\\Destino", "otra");
  }

  // Pass valid JSON: a failed parse is recorded by EXPECT_TRUE, but the payload is dereferenced
  // all the same.
  Answer call(Body body, std::string_view command, std::string_view payload_text) {
    auto payload = Payload::parse(payload_text);
    EXPECT_TRUE(payload) << payload_text;
    Call invocation(command, *payload, states_, {});
    return body(invocation);
  }

  // One run "Organizar fotos y vídeos" that moved D:\Fotos\foto.jpg (5 bytes) to E:\Destino.
  std::int64_t organize() {
    // Five bytes, the figure that comes back as bytes and movedBytes in the replies.
    pc_.write("D:\\Fotos\\foto.jpg", "12345");
    auto ctx = context();
    // The scheduled origin is what history_runs later shows as "programada".
    auto run_id = *trash::start_run(ctx, trash::RunOrigin::Programada, std::nullopt,
                                    "Organizar fotos y vídeos");
    auto moved = trash::move_item(ctx, run_id, "D:\\Fotos\\foto.jpg", "E:\\Destino", "Por fecha");
    EXPECT_TRUE(moved) << moved.error().text();
    // Closes the run, which gives it the finishedAt that history_runs answers.
    EXPECT_TRUE(trash::finish_run(ctx, run_id));
    return run_id;
  }

  States states_;
};

TEST_F(HistoryCommandsTest, DecodingRefusals) {
  struct Case {
    Body body;
    const char* command;
    const char* payload;
    // Compared as the start of the error, so the parser's wording about the value itself is left
    // open.
    const char* prefix;
  };
  // A whole number written as 200.0 is refused like 1.5, because the fraction form alone makes it
  // the wrong type. Keys are case-sensitive, so "runid" counts as missing. 9223372036854775808 is
  // 2^63, one above the largest signed 64-bit integer: it has the right type and is refused for
  // its value.
  const Case cases[] = {
      {body_history_runs, "history_runs", R"({"limit":200.0})",
       "invalid args `limit` for command `history_runs`: invalid type: "},
      {body_history_actions, "history_actions", R"({"runId":1.5})",
       "invalid args `runId` for command `history_actions`: invalid type: "},
      {body_undo_run, "undo_run", R"({"runid":1})",
       "invalid args `runId` for command `undo_run`: command undo_run missing required key runId"},
      {body_undo_action, "undo_action", R"({"actionId":"3"})",
       "invalid args `actionId` for command `undo_action`: invalid type: "},
      {body_undo_action, "undo_action", R"({"actionId":9223372036854775808})",
       "invalid args `actionId` for command `undo_action`: invalid value: "},
  };
  for (const Case& c : cases) {
    auto answer = call(c.body, c.command, c.payload);
    ASSERT_FALSE(answer) << c.payload;
    EXPECT_TRUE(answer.error().starts_with(c.prefix)) << answer.error();
  }
  // The same limit without the decimal point is accepted.
  EXPECT_TRUE(call(body_history_runs, "history_runs", R"({"limit":200})"));
  // A state named in the payload is ignored; a missing state is refused.
  EXPECT_TRUE(call(body_history_summary, "history_summary", R"({"paths":1})"));
  // With no AppPaths registered, the body must answer an error that names the state and the
  // command.
  States none;
  auto payload = *Payload::parse("{}");
  Call bare("history_summary", payload, none, {});
  EXPECT_EQ(body_history_summary(bare).error(),
            "state `paths` of command `history_summary` was never registered");
}

TEST_F(HistoryCommandsTest, UndoActionTwice) {
  organize();
  // organize() made one action, so the highest id is the move.
  auto action_id = sql("SELECT MAX(id) FROM acciones");
  std::string payload = R"({"actionId":)" + action_id + "}";
  auto first = call(body_undo_action, "undo_action", payload);
  ASSERT_TRUE(first) << first.error();
  auto first_run = sql("SELECT MAX(id) FROM ejecuciones");
  EXPECT_EQ(*first, R"({"runId":)" + first_run + R"(,"done":1,"failed":0,"firstError":null})");
  EXPECT_TRUE(pc_.exists("D:\\Fotos\\foto.jpg"));
  // Repeating the undo does not fail the command. The refusal is counted under failed, and its
  // text goes to firstError.
  auto second = call(body_undo_action, "undo_action", payload);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(
      *second,
      R"({"runId":)" + sql("SELECT MAX(id) FROM ejecuciones") +
          R"(,"done":0,"failed":1,"firstError":"esa acción ya está deshecha o no se llegó a hacer"})");
}

TEST_F(HistoryCommandsTest, UndoRunThenRedo) {
  auto run_id = organize();
  auto undo = call(body_undo_run, "undo_run", R"({"runId":)" + std::to_string(run_id) + "}");
  ASSERT_TRUE(undo) << undo.error();
  // The undo has a run of its own, newer than the one it reverses.
  auto undo_run_id = sql("SELECT MAX(id) FROM ejecuciones");
  EXPECT_EQ(*undo, R"({"runId":)" + undo_run_id + R"(,"done":1,"failed":0,"firstError":null})");
  EXPECT_EQ(sql("SELECT descripcion FROM ejecuciones WHERE id = " + undo_run_id),
            "Deshacer: Organizar fotos y vídeos");
  // Undoing an undo is a redo. The description takes the original text after "Rehacer: " instead
  // of stacking a second prefix on "Deshacer: ".
  auto redo = call(body_undo_run, "undo_run", R"({"runId":)" + undo_run_id + "}");
  ASSERT_TRUE(redo) << redo.error();
  EXPECT_EQ(sql("SELECT descripcion FROM ejecuciones ORDER BY id DESC LIMIT 1"),
            "Rehacer: Organizar fotos y vídeos");
  // The redo has carried the photo to the destination once more.
  EXPECT_TRUE(pc_.exists("E:\\Destino\\foto.jpg"));
  // An unknown run is an error of the whole command, unlike an action that is already undone.
  EXPECT_EQ(call(body_undo_run, "undo_run", R"({"runId":999})").error(), "esa ejecución no existe");
}

TEST_F(HistoryCommandsTest, HistoryRepliesKeepTheirKeyOrder) {
  auto run_id = organize();
  auto id = std::to_string(run_id);
  auto action_id = sql("SELECT MAX(id) FROM acciones");

  auto runs = call(body_history_runs, "history_runs", R"({"limit":200})");
  ASSERT_TRUE(runs) << runs.error();
  // Start and finish are equal because the clock stands still during the run. The single move
  // gives actions 1, bytes 5 and undoable 1.
  EXPECT_EQ(*runs,
            R"([{"id":)" + id +
                R"(,"startedAt":"2025-03-01T04:00:00Z","finishedAt":"2025-03-01T04:00:00Z",)"
                R"("origin":"programada","description":"Organizar fotos y vídeos","ok":true,)"
                R"("errors":0,"firstError":null,"actions":1,"bytes":5,"undoable":1}])");

  auto actions = call(body_history_actions, "history_actions", R"({"runId":)" + id + "}");
  ASSERT_TRUE(actions) << actions.error();
  EXPECT_EQ(*actions, R"([{"id":)" + action_id +
                          R"(,"date":"2025-03-01T04:00:00Z","kind":"mover","status":"hecha",)"
                          R"("from":"D:\\Fotos\\foto.jpg","to":"E:\\Destino\\foto.jpg",)"
                          R"("isFolder":false,"bytes":5,"reason":"Por fecha","error":null,)"
                          R"("undoable":true}])");
  // Reading an unknown run answers an empty list, where undoing one is refused.
  EXPECT_EQ(*call(body_history_actions, "history_actions", R"({"runId":77})"), "[]");

  auto summary = call(body_history_summary, "history_summary", "{}");
  ASSERT_TRUE(summary) << summary.error();
  // The move counts as ordered and can still be recovered; nothing went away, so freedBytes is 0.
  EXPECT_EQ(*summary, R"({"ordered":1,"movedBytes":5,"freedBytes":0,"recoverable":1})");

  auto activity = call(body_activity_summary, "activity_summary", "{}");
  ASSERT_TRUE(activity) << activity.error();
  // Used for both periods below: the move was made at the current time, so it falls within today
  // and within the week.
  std::string line =
      R"([{"text":"He colocado 1 foto o vídeo en su carpeta","count":1,"bytes":5,"kind":"organizar"}])";
  EXPECT_EQ(*activity, R"({"today":)" + line + R"(,"week":)" + line + R"(,"freedWeek":0})");
}

TEST_F(HistoryCommandsTest, DatabaseThatCannotBeOpened) {
  States elsewhere;
  // The folder does not exist, so the database cannot be opened there.
  elsewhere.manage(std::make_shared<AppPaths>(AppPaths{"Q:\\no\\existe\\quib.db"}));
  // One payload with the arguments of every body in the loop; each takes the keys it needs and
  // ignores the rest.
  auto payload = *Payload::parse(R"({"limit":5,"runId":1,"actionId":1})");
  struct Named {
    Body body;
    const char* name;
  };
  for (auto [body, name] :
       {Named{body_history_runs, "history_runs"}, Named{body_history_summary, "history_summary"},
        Named{body_activity_summary, "activity_summary"}, Named{body_undo_run, "undo_run"}}) {
    Call invocation(name, payload, elsewhere, {});
    auto answer = body(invocation);
    ASSERT_FALSE(answer) << name;
    // The text after the prefix comes from the database and is not fixed here.
    EXPECT_TRUE(answer.error().starts_with("error de la base de datos: ")) << answer.error();
  }
}

TEST(HistoryCommandsRegistry, RowsHaveTheirBodies) {
  for (const char* name : {"undo_action", "undo_run", "history_runs", "history_actions",
                           "history_summary", "activity_summary"}) {
    // An entry can be found and still have no body, so both are checked for each name.
    auto entry = find_command(name);
    ASSERT_TRUE(entry) << name;
    EXPECT_NE(entry->body, nullptr) << name;
  }
}

}  // namespace
}  // namespace quib::commands
