// The feedback queue: the checks of a message, what is stored, the sending under the account or
// an anonymous identity, a failure half-way down the queue, one sender at a time, repair keeping
// an unsent message, and the diagnostics of a problem report.
#include "core/account/feedback.h"

#include <gtest/gtest.h>

#include <future>

#include "core/account/credentials.h"
#include "core/account/identity.h"
#include "core/account/profile.h"
#include "core/account_test_support.h"
#include "core/redaction_cases.h"
#include "db/backup.h"

namespace quib::account {
namespace {

using namespace test_support;
using Json = nlohmann::json;

constexpr const char* kQueuePath = "/v1/projects/quib-pruebas/databases/(default)/documents/propuestas";

struct Row {
  std::string fecha, tipo, texto;
  std::optional<std::string> area, diagnostico, enviada_en;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows(db::Database& db) {
  auto stmt = MUST(db.prepare(
      "SELECT fecha, tipo, texto, area, diagnostico, enviada_en FROM propuestas ORDER BY id"));
  std::vector<Row> out;
  while (MUST(stmt.step())) {
    out.push_back({MUST(stmt.column_text(0)), MUST(stmt.column_text(1)), MUST(stmt.column_text(2)),
                   MUST(stmt.column_optional_text(3)), MUST(stmt.column_optional_text(4)),
                   MUST(stmt.column_optional_text(5))});
  }
  return out;
}

void add_pending(db::Database& db, const char* text) {
  auto stmt = MUST(db.prepare(
      "INSERT INTO propuestas (fecha, tipo, texto) VALUES ('2026-01-30T10:00:00Z', 'idea', ?1)"));
  MUST(stmt.bind(1, std::string_view(text)));
  MUST(stmt.step());
}

TEST(AccountFeedbackOff, ChecksAndStoresWithoutTheNetwork) {
  AccountFixture off("{}");
  struct Case {
    Feedback feedback;
    std::string error;
  };
  const std::vector<Case> refused = {
      {{"idea", "otra", " \n\t \n", false}, "Escribe qué quieres contarnos."},
      {{"idea", "otra", std::string(2001, 'a'), false}, "Escríbelo en menos de 2.000 caracteres."},
      {{"otra", "otra", "hola", false}, "Tipo de mensaje desconocido."},
      {{"Idea", "otra", "hola", false}, "Tipo de mensaje desconocido."},
      {{" idea", "otra", "hola", false}, "Tipo de mensaje desconocido."},
      {{"problema", "copias", "hola", false}, "Tipo de mensaje desconocido."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.error);
    auto got = submit_feedback(off.db(), c.feedback);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_TRUE(rows(off.db()).empty());

  std::string accented;
  for (int i = 0; i < 2000; ++i) accented += "á";
  EXPECT_EQ(submit_feedback(off.db(), {"problema", "copia", accented, false}), FeedbackResult{false});
  EXPECT_EQ(submit_feedback(off.db(), {"idea", "otra", "  hola  ", false}), FeedbackResult{false});
  EXPECT_EQ(rows(off.db()).back(),
            (Row{"2026-01-31T08:05:09Z", "idea", "hola", "otra", std::nullopt, std::nullopt}));
  EXPECT_EQ(rows(off.db()).size(), 2u);
  EXPECT_TRUE(off.fake_.requests().empty());
}

class AccountFeedbackTest : public testing::Test, protected AccountFixture {};

TEST_F(AccountFeedbackTest, AFailureHalfWayDownTheQueue) {
  add_pending(db(), "uno");
  add_pending(db(), "dos");
  fake_.script_at(kQueuePath, test::json_body_reply("{}"));
  fake_.script_at(kQueuePath, test::json_body_reply("{}", 500));
  EXPECT_EQ(submit_feedback(db(), {"idea", "otra", "tres", false}), FeedbackResult{false});
  auto stored = rows(db());
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].enviada_en, "2026-01-31T08:05:09Z");
  EXPECT_EQ(stored[1].enviada_en, std::nullopt);
  EXPECT_EQ(stored[2].enviada_en, std::nullopt);
  // Nobody signed in: a new anonymous identity, kept for the next time.
  EXPECT_EQ(requests_at("/v1/accounts:signUp").size(), 1u);
  EXPECT_EQ(read_credential(kAnonymousCredential), "anon-refresh");
  auto posts = requests_at(kQueuePath);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].header("authorization"), "Bearer anon-id-token");
  EXPECT_EQ(Json::parse(posts[0].body),
            Json::parse(R"({"fields":{"uid":{"stringValue":"anon-1"},"correo":{"stringValue":""},"tipo":{"stringValue":"idea"},"area":{"stringValue":"otra"},"texto":{"stringValue":"uno"},"diagnostico":{"stringValue":""},"versionQuib":{"stringValue":"1.22.9"},"fecha":{"timestampValue":"2026-01-30T10:00:00Z"}}})"));

  // The next message sends the two left and itself.
  EXPECT_EQ(submit_feedback(db(), {"idea", "otra", "cuatro", false}), FeedbackResult{true});
  EXPECT_EQ(requests_at(kQueuePath).size(), 5u);
}

// The store's 2xx is its acceptance: whatever becomes of the reply's body after it, the row is
// marked, and the next send does not post it again.
TEST_F(AccountFeedbackTest, AnAcceptedMessageIsMarkedWhateverTheBodyDoes) {
  test::FakeReply cut = test::json_body_reply(R"({"name":"projects/quib-pruebas/docu)");
  cut.end = test::FakeEnd::Close;
  test::FakeReply slow = test::json_body_reply("{");
  slow.end = test::FakeEnd::Trickle;
  slow.trickle_every = 50ms;
  // A stall limit the slow body would reach soon, were it read.
  const Deployment normal = current_deployment();
  Deployment stalls = normal;
  stalls.timing.https.stall_window = 400ms;
  stalls.timing.https.stall_min_bytes = 100;
  struct Case {
    const char* name;
    test::FakeReply reply;
    Deployment deployment;
  };
  const std::vector<Case> cases = {
      {"cut", cut, normal},
      {"over 1 MiB", test::json_body_reply(std::string(2 * 1024 * 1024, ' ')), normal},
      {"slow", slow, stalls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_deployment(c.deployment);
    fake_.clear_requests();
    fake_.script_at(kQueuePath, c.reply);
    EXPECT_EQ(submit_feedback(db(), {"idea", "otra", c.name, false}), FeedbackResult{true});
    EXPECT_EQ(rows(db()).back().enviada_en, "2026-01-31T08:05:09Z");
    EXPECT_EQ(requests_at(kQueuePath).size(), 1u);
  }
  set_deployment(normal);
  // A redirect that is not followed is no acceptance; nor is a drop before any status.
  test::FakeReply moved = test::json_body_reply("{}", 302);
  fake_.script_at(kQueuePath, moved);
  EXPECT_EQ(submit_feedback(db(), {"idea", "otra", "movido", false}), FeedbackResult{false});
  EXPECT_EQ(rows(db()).back().enviada_en, std::nullopt);
  // The anonymous identity is stored by now: its refresh is the first call, the POST the second.
  pc_.pc().faults().fail_nth("WinHttpSendRequest", 2, platform::winhttp::kConnectionError);
  EXPECT_EQ(submit_feedback(db(), {"idea", "otra", "cortado", false}), FeedbackResult{false});
  EXPECT_FALSE(pc_.pc().faults().pending("WinHttpSendRequest"));
  EXPECT_EQ(rows(db()).back().enviada_en, std::nullopt);
  // The next send posts the two left and itself, once each.
  fake_.clear_requests();
  EXPECT_EQ(submit_feedback(db(), {"idea", "otra", "otra vez", false}), FeedbackResult{true});
  std::vector<std::string> posted;
  for (const auto& post : requests_at(kQueuePath)) {
    posted.push_back(Json::parse(post.body)["fields"]["texto"]["stringValue"]);
  }
  EXPECT_EQ(posted, (std::vector<std::string>{"movido", "cortado", "otra vez"}));
}

// `sent` is whether this message went out, also when another sender posted it.
TEST_F(AccountFeedbackTest, SentMeansThisMessage) {
  // Another sender takes the queue just before this one: it posts the new row, and this one
  // finds nothing left to send.
  std::optional<Result<std::int64_t, std::string>> other;
  pc_.pc().faults().run_before_next("CreateMutex", [&] {
    auto conn = db::open_database(kDbPath);
    other = send_pending_feedback(*conn);
  });
  EXPECT_EQ(submit_feedback(db(), {"idea", "otra", "hola", false}), FeedbackResult{true});
  ASSERT_TRUE(other && *other) << (other ? other->error() : "no other sender");
  EXPECT_EQ(**other, 1);
  EXPECT_EQ(requests_at(kQueuePath).size(), 1u);
  // An earlier message going out is not this one's: the store refuses the second POST.
  add_pending(db(), "antes");
  fake_.script_at(kQueuePath, test::json_body_reply("{}"));
  fake_.script_at(kQueuePath, test::json_body_reply("{}", 500));
  EXPECT_EQ(submit_feedback(db(), {"idea", "otra", "nueva", false}), FeedbackResult{false});
  EXPECT_EQ(rows(db()).at(1).enviada_en, "2026-01-31T08:05:09Z");
  EXPECT_EQ(rows(db()).back().enviada_en, std::nullopt);
}

TEST_F(AccountFeedbackTest, ARefusedAccountSendsNothing) {
  ASSERT_TRUE(save_profile(db(), Profile{"uid-ana", "ana@example.com", "Ana", std::nullopt, false}));
  ASSERT_TRUE(write_credential(kAccountCredential, "refresh-ana"));
  fake_.script_at("/v1/token", test::json_body_reply(R"({"error":"TOKEN_EXPIRED"})", 400));
  EXPECT_EQ(submit_feedback(db(), {"idea", "otra", "hola", false}), FeedbackResult{false});
  EXPECT_TRUE(requests_at(kQueuePath).empty());
  EXPECT_TRUE(requests_at("/v1/accounts:signUp").empty());
  EXPECT_EQ(read_credential(kAnonymousCredential), std::nullopt);
}

TEST_F(AccountFeedbackTest, AStaleAnonymousIdentityIsReplaced) {
  ASSERT_TRUE(write_credential(kAnonymousCredential, "viejo"));
  fake_.script_at("/v1/token", test::json_body_reply(R"({"error":"USER_NOT_FOUND"})", 400));
  EXPECT_EQ(submit_feedback(db(), {"idea", "otra", "hola", false}), FeedbackResult{true});
  EXPECT_EQ(requests_at("/v1/token").at(0).body, "grant_type=refresh_token&refresh_token=viejo");
  EXPECT_EQ(read_credential(kAnonymousCredential), "anon-refresh");
  EXPECT_EQ(Json::parse(requests_at(kQueuePath).at(0).body)["fields"]["uid"]["stringValue"], "anon-1");
}

TEST_F(AccountFeedbackTest, TwoSendersPostEachMessageOnce) {
  for (const char* text : {"uno", "dos", "tres"}) add_pending(db(), text);
  test::FakeReply held = test::json_body_reply("");
  held.steps = {{"{}", std::chrono::milliseconds(0), 1}};
  fake_.script_at(kQueuePath, held);
  auto first = std::async(std::launch::async, [] {
    auto db = db::open_database(kDbPath);
    return send_pending_feedback(*db);
  });
  ASSERT_TRUE(fake_.wait_for_waiter(1));
  // A second sender while the first is half-way: it waits for the queue (on the fixed clock, so
  // its 120 s pass at once) and sends nothing of its own.
  auto second = send_pending_feedback(db());
  fake_.open_gate(1);
  auto sent = first.get();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 3);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 0);
  EXPECT_EQ(requests_at(kQueuePath).size(), 3u);
}

TEST_F(AccountFeedbackTest, RepairKeepsAnUnsentMessage) {
  add_pending(db(), "sin enviar");
  ASSERT_TRUE(db::write_self_backup(db(), kDbPath));
  db_.reset();
  (void)pc_.pc().files().delete_file(kDbPath);
  auto fresh = MUST(db::open_database(kDbPath));  // a new file
  ASSERT_TRUE(db::restore_from_self_backup(fresh, kDbPath));
  auto kept = rows(fresh);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].texto, "sin enviar");
  EXPECT_EQ(kept[0].enviada_en, std::nullopt);
}

TEST(AccountDiagnostics, TheTextOfAProblemReport) {
  AccountFixture off("{}");
  EXPECT_EQ(build_feedback_diagnostics(off.db()),
            "Quib 1.22.9 · Microsoft Windows [Versión 10.0.22631.4602]");
  ASSERT_TRUE(off.db().execute(
      "INSERT INTO ejecuciones (inicio, origen, descripcion, errores, primer_error) VALUES "
      "('2026-01-30T09:15:00Z', 'manual', 'Ordenar C:\\Users\\usuario\\Fotos', 1, "
      "'«C:\\x\\a.jpg» ya no existe.'), "
      "('2026-01-30T09:20:00Z', 'manual', 'Sin fallos', 0, NULL), "
      "('2026-01-31T07:00:42Z', 'mantenimiento', 'Mantenimiento', 2, NULL)"));
  EXPECT_EQ(build_feedback_diagnostics(off.db()),
            "Quib 1.22.9 · Microsoft Windows [Versión 10.0.22631.4602]\nÚltimos errores:\n"
            "2026-01-31T07:00 Mantenimiento: \n"
            "2026-01-30T09:15 Ordenar [ruta]: [archivo] ya no existe.");
  off.pc_.pc().faults().fail_next("CreateProcess", 1, 2);
  EXPECT_TRUE(build_feedback_diagnostics(off.db()).starts_with("Quib 1.22.9 · Windows\n"));
  off.pc_.edit([](platform::emulated::PcConfig& config) {
    for (auto& tool : config.tools) {
      if (tool.program.ends_with("cmd.exe")) tool.out = " \r\n";
    }
  });
  EXPECT_TRUE(build_feedback_diagnostics(off.db()).starts_with("Quib 1.22.9 · Windows\n"));
  // A problem report stores it.
  EXPECT_EQ(submit_feedback(off.db(), {"problema", "otra", "falla", true}), FeedbackResult{false});
  EXPECT_EQ(rows(off.db()).back().diagnostico, build_feedback_diagnostics(off.db()));
}

// A problem report names the failed runs by their description and error: what the store
// receives holds no part of a path, its last names included.
TEST_F(AccountFeedbackTest, AProblemReportSendsNoPartOfAPath) {
  for (const auto& c : test::path_redaction_cases()) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(db().execute("DELETE FROM ejecuciones"));
    auto insert = MUST(db().prepare(
        "INSERT INTO ejecuciones (inicio, origen, descripcion, errores, primer_error) VALUES "
        "('2026-01-30T09:15:00Z', 'manual', ?1, 1, ?1)"));
    MUST(insert.bind(1, std::string_view(c.text)));
    MUST(insert.step());
    fake_.clear_requests();
    EXPECT_EQ(submit_feedback(db(), {"problema", "otra", "falla", true}), FeedbackResult{true});
    auto posts = requests_at(kQueuePath);
    ASSERT_EQ(posts.size(), 1u);
    const std::string sent =
        Json::parse(posts[0].body)["fields"]["diagnostico"]["stringValue"].get<std::string>();
    EXPECT_TRUE(sent.ends_with("\nÚltimos errores:\n2026-01-30T09:15 " + c.redacted + ": " + c.redacted))
        << sent;
  }
}

}  // namespace
}  // namespace quib::account
