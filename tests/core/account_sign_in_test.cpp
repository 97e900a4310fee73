// The Google sign-in against the local stand-ins of the services, with a scripted browser: the
// address handed to rundll32, the pages the listener answers, the three calls that follow and
// what the sign-in stores; a cancel, a stray answer before the right one, the time limit and a
// token the credential store cannot keep.
#include "core/account/sign_in.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "core/account/credentials.h"
#include "core/account/identity.h"
#include "core/settings/settings_store.h"
#include "core/account_test_support.h"

namespace quib::account {
namespace {

using namespace test_support;
using Json = nlohmann::json;

std::map<std::string, std::string> form_fields(const std::string& body,
                                               std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    auto end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string piece = body.substr(start, end - start);
    const auto eq = piece.find('=');
    fields[piece.substr(0, eq)] = percent_decode(piece.substr(eq + 1));
    if (order != nullptr) order->push_back(piece.substr(0, eq));
    start = end + 1;
  }
  return fields;
}

class AccountSignInTest : public testing::Test, protected AccountFixture {
 protected:
  // Runs the sign-in on its own thread while the browser takes its steps on this one.
  std::pair<Result<Profile, std::string>, BrowserRun> sign_in(
      const std::vector<BrowserStep>& steps, const std::function<void()>& after_url = {},
      const std::function<void(test::RawClient&)>& first = {}) {
    const std::size_t known = browser_urls().size();
    auto running = std::async(std::launch::async, [this] {
      auto db = db::open_database(kDbPath);
      return sign_in_with_google(*db);
    });
    BrowserRun run = run_browser(*this, steps, [&] {
      if (after_url) after_url();
      if (first) {
        const auto urls = browser_urls();
        const std::string marker = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
        const int port = std::stoi(urls.back().substr(urls.back().find(marker) + marker.size()));
        test::RawClient client(port);
        first(client);
      }
    }, known);
    return {running.get(), std::move(run)};
  }

  std::optional<std::string> stored_profile() {
    return MUST(settings::read_setting(db(), kProfileKey));  // the test's own database
  }
};

TEST_F(AccountSignInTest, SignsInThroughTheBrowser) {
  ASSERT_TRUE(db().execute(
      "INSERT INTO propuestas (fecha, tipo, texto) VALUES ('2026-01-30T10:00:00Z', 'idea', 'antes')"));
  auto [profile, run] = sign_in({BrowserStep::Favicon, BrowserStep::Silent, BrowserStep::Redirect});
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, (Profile{"uid-ana", "ana@example.com", "Ana", std::nullopt, false}));

  // The address: the authorisation page with its eight parameters in order.
  const std::regex address(
      "https://127\\.0\\.0\\.1:[0-9]+/o/oauth2/v2/auth\\?client_id=cliente\\.apps"
      "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A[0-9]+&response_type=code"
      "&scope=openid%20email%20profile&code_challenge=([A-Za-z0-9_-]{43})"
      "&code_challenge_method=S256&state=([A-Za-z0-9_-]{22})&prompt=select_account");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(run.url, parts, address)) << run.url;
  const std::string challenge = parts[1];

  // The favicon and the silent connection got the empty page; the code the success page.
  ASSERT_EQ(run.answers.size(), 3u);
  EXPECT_EQ(run.answers[0], sign_in_page_answer(""));
  EXPECT_EQ(run.answers[1], sign_in_page_answer(""));
  EXPECT_EQ(run.answers[2], sign_in_page_answer(kPageSignedIn));
  EXPECT_NE(run.answers[0].find("Content-Length: 298\r\n"), std::string::npos);
  EXPECT_NE(run.answers[2].find("Content-Length: 358\r\n"), std::string::npos);

  // The code exchange: six fields in order, a verifier that gives the challenge.
  auto token = requests_at("/token");
  ASSERT_EQ(token.size(), 1u);
  std::vector<std::string> order;
  auto fields = form_fields(token[0].body, &order);
  EXPECT_EQ(order, (std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier",
                                             "grant_type", "redirect_uri"}));
  EXPECT_EQ(fields["client_secret"], "secreto");
  EXPECT_EQ(fields["code"], "codigo-de-google");
  EXPECT_EQ(fields["grant_type"], "authorization_code");
  EXPECT_EQ(pkce_challenge(fields["code_verifier"]), challenge);
  EXPECT_TRUE(fields["redirect_uri"].starts_with("http://127.0.0.1:"));
  EXPECT_EQ(token[0].header("content-type"), "application/x-www-form-urlencoded");

  // The identity sign-in: the members in code-point order, the key in the query.
  auto identity = requests_at("/v1/accounts:signInWithIdp");
  ASSERT_EQ(identity.size(), 1u);
  EXPECT_EQ(identity[0].target, "/v1/accounts:signInWithIdp?key=clave-de-prueba");
  EXPECT_EQ(identity[0].body,
            R"({"postBody":"id_token=google-id-token&providerId=google.com","requestUri":"http://localhost","returnIdpCredential":false,"returnSecureToken":true})");

  // What it stored.
  EXPECT_EQ(read_credential(kAccountCredential), "refresh-ana");
  EXPECT_EQ(stored_profile(),
            R"({"uid":"uid-ana","email":"ana@example.com","name":"Ana","photo":null,"sharing":false})");

  // The user document: a PATCH with the bearer id token, five typed fields and no uid.
  auto patch = requests_at("/v1/projects/quib-pruebas/databases/(default)/documents/usuarios/uid-ana");
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0].method, "PATCH");
  EXPECT_EQ(patch[0].header("authorization"), "Bearer firebase-id-token");
  EXPECT_EQ(Json::parse(patch[0].body),
            Json::parse(R"({"fields":{"correo":{"stringValue":"ana@example.com"},"nombre":{"stringValue":"Ana"},"versionQuib":{"stringValue":"1.22.9"},"compartirDatos":{"booleanValue":false},"ultimaVez":{"timestampValue":"2026-01-31T08:05:09Z"}}})"));

  // Then the pending message, under the account.
  auto sent = requests_at("/v1/projects/quib-pruebas/databases/(default)/documents/propuestas");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer fresh-id-token");
  EXPECT_EQ(Json::parse(sent[0].body)["fields"]["uid"]["stringValue"], "uid-ana");
}

TEST_F(AccountSignInTest, SharingCarriesOverForTheSameAccountOnly) {
  for (auto [stored_uid, expected] : {std::pair{"uid-ana", true}, std::pair{"otra", false}}) {
    SCOPED_TRACE(stored_uid);
    ASSERT_TRUE(save_profile(db(), Profile{stored_uid, "x@y", "X", std::nullopt, true}));
    auto [profile, run] = sign_in({BrowserStep::Redirect});
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->sharing, expected);
  }
}

TEST_F(AccountSignInTest, ACancelAndAStrayAnswer) {
  fake_.set_authorization({"", "access_denied", std::nullopt});
  auto [cancelled, run] = sign_in({BrowserStep::Redirect});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Has cancelado la entrada con Google.");
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_EQ(run.answers[0], sign_in_page_answer(kPageNotSignedIn));
  EXPECT_NE(run.answers[0].find("Content-Length: 361\r\n"), std::string::npos);
  EXPECT_EQ(stored_profile(), std::nullopt);
  EXPECT_TRUE(requests_at("/token").empty());

  // An error with another request's state does not end the sign-in; the right code then does.
  fake_.set_authorization({});
  std::string stray_answer;
  auto [profile, second] = sign_in({BrowserStep::HugeLine, BrowserStep::Redirect}, {},
                                   [&](test::RawClient& client) {
                                     client.send("GET /?error=access_denied&state=otra HTTP/1.1\r\n\r\n");
                                     client.closed_within(10s);
                                     stray_answer = client.received();
                                   });
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(stray_answer, sign_in_page_answer(""));
  EXPECT_EQ(second.answers[0], sign_in_page_answer(""));
}

// Once the code has come, the listener serves nobody else: a second answer with the right state
// (a page reloaded, another tab) while the sign-in goes on is never read, no second exchange
// follows, and the port is closed when the sign-in ends.
TEST_F(AccountSignInTest, ASecondCallbackAfterTheCodeChangesNothing) {
  test::FakeReply held = test::json_body_reply("");
  const std::string google = Json{{"id_token", std::string(test::kFakeGoogleIdToken)}}.dump();
  held.steps = {{google, std::chrono::milliseconds(0), 1}};
  fake_.script_at("/token", held);
  std::optional<test::RawClient> second;
  auto running = std::async(std::launch::async, [this] {
    auto db = db::open_database(kDbPath);
    return sign_in_with_google(*db);
  });
  BrowserRun run = run_browser(*this, {BrowserStep::Redirect});
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_EQ(run.answers[0], sign_in_page_answer(kPageSignedIn));
  ASSERT_TRUE(fake_.wait_for_waiter(1));
  const std::string marker = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
  const int port = std::stoi(run.url.substr(run.url.find(marker) + marker.size()));
  const std::string state = run.url.substr(run.url.find("&state=") + 7, 22);
  second.emplace(port);
  ASSERT_TRUE(second->send("GET /?code=otro-codigo&state=" + state + " HTTP/1.1\r\n\r\n"));
  fake_.open_gate(1);
  auto profile = running.get();
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_TRUE(second->closed_within(10s));
  EXPECT_EQ(second->received(), "");
  auto token = requests_at("/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(form_fields(token[0].body)["code"], "codigo-de-google");
  EXPECT_EQ(requests_at("/v1/accounts:signInWithIdp").size(), 1u);
  test::RawClient late(port);
  EXPECT_FALSE(late.connected());
}

TEST_F(AccountSignInTest, TheTimeLimitClosesThePort) {
  int port = 0;
  auto [profile, run] = sign_in({}, [&] {
    const auto url = browser_urls().back();
    const std::string marker = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
    port = std::stoi(url.substr(url.find(marker) + marker.size()));
    pc_.pc().set_fixed_clock(kNow + kSignInLimit);
  });
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), "Se acabó el tiempo para entrar con Google. Inténtalo de nuevo.");
  test::RawClient late(port);
  EXPECT_FALSE(late.connected());
}

// The limit counts from when the browser was sent to the sign-in page, not from the first wait:
// a wait that begins once the limit has passed ends at once with the timeout's text.
TEST_F(AccountSignInTest, TheLimitCountsFromTheBrowsersStart) {
  auto listener = os().loopback().listen();
  ASSERT_TRUE(listener);
  auto waiting = std::async(std::launch::async, [&] {
    return serve_sign_in_redirect(**listener, kNow - kSignInLimit, "estado",
                                  std::chrono::milliseconds(100));
  });
  const bool ended = waiting.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // A wait that measured from its own start would go on: the clock is moved for it to end.
  if (!ended) pc_.pc().set_fixed_clock(kNow + kSignInLimit);
  EXPECT_TRUE(ended);
  auto code = waiting.get();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "Se acabó el tiempo para entrar con Google. Inténtalo de nuevo.");
}

TEST_F(AccountSignInTest, ATokenTheStoreCannotKeep) {
  Json user = {{"localId", "uid-ana"}, {"idToken", "t"}, {"refreshToken", std::string(2561, 'r')}};
  fake_.script_at("/v1/accounts:signInWithIdp", test::json_body_reply(user.dump()));
  auto [profile, run] = sign_in({BrowserStep::Redirect});
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), "No se pudo guardar la sesión: El parámetro no es correcto. (0x80070057)");
  EXPECT_EQ(stored_profile(), std::nullopt);
  EXPECT_EQ(read_credential(kAccountCredential), std::nullopt);
}

TEST(AccountSignInOff, RefusesAtOnce) {
  AccountFixture off("{}");
  auto profile = sign_in_with_google(off.db());
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(), "Las cuentas de Quib todavía no están activadas en esta versión.");
  EXPECT_TRUE(off.browser_urls().empty());
  EXPECT_TRUE(off.fake_.requests().empty());
}

TEST(AccountSignInOff, ABrowserThatCannotStart) {
  AccountFixture fixture;
  fixture.pc_.pc().faults().fail_next("CreateProcess", 1, 2);
  auto profile = sign_in_with_google(fixture.db());
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error(),
            "No se pudo abrir el navegador: El sistema no puede encontrar el archivo especificado. "
            "(os error 2)");
}

}  // namespace
}  // namespace quib::account
