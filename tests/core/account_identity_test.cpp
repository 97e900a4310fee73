// The identity calls and the client settings every account call shares: the service's error
// text, answers that do not read, a closed port, a stalled or oversized body, and redirects
// that would carry the request to http or to another host.
#include "core/account/identity.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/account_test_support.h"

namespace quib::account {
namespace {

using namespace test_support;
using Json = nlohmann::json;

// A port nobody listens on: bound by the system, then let go.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero from the braces, which asks the system to choose a free one at bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The size goes in as the room available and comes back as the length written, so it must be set
  // before getsockname, and the socket must still be open for its port to be read.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The address holds the port in network byte order, while callers put the number into a URL as
  // decimal text.
  return ntohs(address.sin_port);
}

// The start shared by the errors for unreadable answers; the parser's description and position
// follow it.
const std::string kUnreadable =
    "El servicio de cuentas ha enviado una respuesta que no se puede leer: ";

// The fixture is a protected base, so the test bodies, which derive from this class, reach its
// server, its simulated machine and its helpers directly.
class AccountIdentityTest : public testing::Test, protected AccountFixture {
 protected:
  Config config() const { return parse_accounts_config(kWorkingConfig); }
  // Sends a code exchange with fixed arguments, so its result depends on the reply scripted at
  // /token just before the call.
  Result<std::string, std::string> exchange() {
    return exchange_google_code(current_deployment(), config(), "c", "v", "http://127.0.0.1:1");
  }
};

TEST_F(AccountIdentityTest, ErrorsOfTheService) {
  // The body is 251 characters long and the error keeps the first 200: the 150 a's and 50 of the
  // 100 e's. The closing ñ lies beyond the cut.
  const std::string body = std::string(150, 'a') + std::string(100, 'e') + "ñ";
  fake_.script_at("/token", test::json_body_reply(body, 400));
  auto failed = exchange();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "El servicio de cuentas respondió con un error (400): " +
                                std::string(150, 'a') + std::string(50, 'e'));
  // An empty body still gives the status, and the message then ends at the colon and its space.
  fake_.script_at("/token", test::json_body_reply("", 503));
  EXPECT_EQ(exchange().error(), "El servicio de cuentas respondió con un error (503): ");
  // This answer is a success and valid JSON, but it has no id_token, so it gets a message of its
  // own and not the unreadable one.
  fake_.script_at("/token", test::json_body_reply(R"({"access_token":"x"})"));
  EXPECT_EQ(exchange().error(), "Google no ha devuelto la prueba de identidad.");
  fake_.script_at("/token", test::json_body_reply("<html>"));
  EXPECT_EQ(exchange().error(),
            "El servicio de cuentas ha enviado una respuesta que no se puede leer: "
            "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
            "parsing value - invalid literal");
}

// A reply that does not read is described by where and what kind of fault it holds: never by
// its bytes, which may be a token.
TEST_F(AccountIdentityTest, AReplyThatDoesNotReadNeverQuotesIt) {
  // The name only labels a failing case; the path decides both where the reply is scripted and
  // which call is made.
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    std::string error;
  };
  const std::string& prefix = kUnreadable;
  // Positions are part of the expected text. The first body has 87 bytes and breaks off inside a
  // string, so the fault is at column 88, one past the end; the refresh body has 29 and fails at
  // column 30. The number 123456 ends at column 37, where its wrong type is reported. The JSON
  // library's own messages normally go on to quote the last text read, and that tail must be
  // absent here.
  const std::vector<Case> cases = {
      {"sign-in cut inside the refresh token", "/v1/accounts:signInWithIdp",
       R"({"localId":"uid-ana","idToken":"ID-TOKEN-SECRETO","refreshToken":"REFRESH-TOKEN-SECRETO)",
       prefix + "[json.exception.parse_error.101] parse error at line 1, column 88: syntax error "
                "while parsing value - invalid string: missing closing quote"},
      {"sign-in answered with a bare string", "/v1/accounts:signInWithIdp",
       R"("ID-TOKEN-SECRETO")",
       prefix + "invalid type: string, expected struct FirebaseUser at line 1 column 18"},
      {"sign-in with a token of the wrong kind", "/v1/accounts:signInWithIdp",
       R"({"localId":"uid-ana","idToken":123456,"refreshToken":"REFRESH-TOKEN-SECRETO"})",
       prefix + "invalid type: integer, expected a string at line 1 column 37"},
      {"refresh cut inside the id token", "/v1/token", R"({"id_token":"ID-TOKEN-SECRETO)",
       prefix + "[json.exception.parse_error.101] parse error at line 1, column 30: syntax error "
                "while parsing value - invalid string: missing closing quote"},
      {"refresh with a number too large", "/v1/token", R"({"id_token":1e999})",
       prefix + "[json.exception.out_of_range.406] number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script_at(c.path, test::json_body_reply(c.body));
    // The string_view makes this compare the characters of the path; two plain char pointers would
    // compare addresses.
    const auto got = std::string_view(c.path) == "/v1/token"
                         ? refresh_id_token(current_deployment(), "k", "r").error()
                         : firebase_sign_in(current_deployment(), "k", "g").error();
    EXPECT_EQ(got, c.error);
    // The tokens in the bodies contain this word, so a leak is caught even if an expected text
    // above were changed to include one.
    EXPECT_EQ(got.find("SECRETO"), std::string::npos);
  }
}

TEST_F(AccountIdentityTest, SignInAnswersThatDoNotRead) {
  struct Case {
    const char* name;
    Json user;
    // Only the start is compared, because the column depends on how the case's JSON is written
    // out; the loop checks separately that a position is given.
    std::string error_start;
  };
  // The smallest answer that reads. Each variant below changes one member of it, so a failure can
  // have one cause only.
  const Json good = {{"localId", "u"}, {"idToken", "i"}, {"refreshToken", "r"}};
  Json null_name = good;
  null_name["displayName"] = nullptr;
  Json no_refresh = good;
  no_refresh.erase("refreshToken");
  // A null photo is accepted, unlike a null displayName: it reads as no photo.
  Json null_photo = good;
  null_photo["photoUrl"] = nullptr;
  const std::vector<Case> cases = {
      {"null displayName", null_name, kUnreadable + "invalid type: null, expected a string"},
      {"no refreshToken", no_refresh, kUnreadable + "missing field `refreshToken`"},
      {"not an object", Json::array({1}),
       kUnreadable + "invalid type: sequence, expected struct FirebaseUser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script_at("/v1/accounts:signInWithIdp", test::json_body_reply(c.user.dump()));
    auto user = firebase_sign_in(current_deployment(), "k", "g");
    ASSERT_FALSE(user);
    EXPECT_TRUE(user.error().starts_with(c.error_start)) << user.error();
    EXPECT_NE(user.error().find(" at line 1 column "), std::string::npos) << user.error();
  }
  fake_.script_at("/v1/accounts:signInWithIdp", test::json_body_reply(null_photo.dump()));
  auto user = firebase_sign_in(current_deployment(), "k", "g");
  ASSERT_TRUE(user) << user.error();
  // Members absent from the answer that may be missing become empty strings, and the null photo
  // becomes no value.
  EXPECT_EQ(*user, (FirebaseUser{"u", "", "", std::nullopt, "i", "r"}));
}

TEST_F(AccountIdentityTest, RefreshWithoutAnIdToken) {
  // A successful answer without id_token is reported as an expired session, so the user is told to
  // sign in again.
  fake_.script_at("/v1/token", test::json_body_reply(R"({"refresh_token":"r"})"));
  EXPECT_EQ(refresh_id_token(current_deployment(), "k", "r").error(),
            "La sesión ha caducado: vuelve a entrar con Google.");
  // With an error status the body is passed on as it came: TOKEN_EXPIRED is not turned into the
  // expired session message.
  fake_.script_at("/v1/token", test::json_body_reply(R"({"error":"TOKEN_EXPIRED"})", 400));
  EXPECT_EQ(refresh_id_token(current_deployment(), "k", "r").error(),
            R"(El servicio de cuentas respondió con un error (400): {"error":"TOKEN_EXPIRED"})");
  // Both scripted replies are used up, one per request, so this call gets the server's usual
  // answer.
  auto fresh = refresh_id_token(current_deployment(), "k", "r");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, "fresh-id-token");
  auto requests = requests_at("/v1/token");
  // The last request is the successful one. Its body carries the grant and the refresh token, but
  // not the key.
  EXPECT_EQ(requests.back().body, "grant_type=refresh_token&refresh_token=r");
}

TEST_F(AccountIdentityTest, TransportFailures) {
  // Each case runs with the limits it checks; the others keep the real settings.
  Deployment stalls = current_deployment();
  // A small stall window stands for the 60 s of the real settings.
  stalls.timing.https.stall_window = 400ms;
  // Fewer than 100 bytes within the window count as a stall. The trickle below sends something
  // every 50 ms, so a check for complete silence alone would not end it.
  stalls.timing.https.stall_min_bytes = 100;
  test::FakeReply stall = test::json_body_reply("{");
  stall.end = test::FakeEnd::Trickle;
  stall.trickle_every = 50ms;
  // Twice the 1 MiB that the client accepts, so the size ends the call before the content matters.
  test::FakeReply huge = test::json_body_reply(std::string(2 * 1024 * 1024, ' '));
  struct Case {
    const char* name;
    // Each case owns its copy, so the short stall window does not reach the oversized body.
    Deployment deployment;
    test::FakeReply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a stall", stalls, stall,
       "No hay conexión con el servicio de cuentas: respuesta detenida (os error 12002)"},
      {"2 MiB", current_deployment(), huge,
       "No hay conexión con el servicio de cuentas: la respuesta ocupa más de 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.script_at("/v1/token", c.reply);
    auto got = refresh_id_token(c.deployment, "k", "r");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  Deployment deployment = current_deployment();
  // A closed port.
  Deployment closed = deployment;
  // Only the endpoint used by the refresh is replaced. The connection is refused outright, which
  // must read differently from the stalled answer above.
  closed.endpoints.secure_token = "https://127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(refresh_id_token(closed, "k", "r").error(),
            "No hay conexión con el servicio de cuentas: No se pudo establecer una conexión con el "
            "servidor. (os error 12029)");
}

TEST_F(AccountIdentityTest, RedirectsStayOnHttpsAndTheirHost) {
  test::FakeHttps other;
  // The second server is trusted and has its services enabled, so following the redirect would
  // succeed. Its refusal can then come only from the redirect rule.
  other.trust_in(pc_.dir());
  other.enable_account_services();
  auto redirect_to = [](std::string location) {
    // Status 307 keeps the method and the body, so a client that follows it sends the refresh
    // token to the new address.
    test::FakeReply reply = test::status_reply(307);
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
  };
  // Followed: the same host, with the same body.
  fake_.script_at("/v1/token", redirect_to("/v1/token/otra?key=k"));
  auto followed = refresh_id_token(current_deployment(), "k", "secreto-de-refresco");
  ASSERT_TRUE(followed) << followed.error();
  // The at call throws when no request arrived, where an index would read past the end.
  EXPECT_EQ(requests_at("/v1/token/otra").at(0).body,
            "grant_type=refresh_token&refresh_token=secreto-de-refresco");

  // The host and port are those of the first server, so this address differs from an allowed one
  // in its scheme.
  const std::string http = "http://127.0.0.1:" + std::to_string(fake_.port()) + "/v1/token";
  for (const std::string& location : {http, other.base_url() + "/v1/token"}) {
    SCOPED_TRACE(location);
    fake_.script_at("/v1/token", redirect_to(location));
    auto got = refresh_id_token(current_deployment(), "k", "secreto-de-refresco");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "No hay conexión con el servicio de cuentas: No se pudo seguir la redirección. (os "
              "error 12156)");
  }
  // An error alone would not prove that the token stayed home; the second server must have seen no
  // request at all.
  EXPECT_TRUE(other.requests().empty());
  // At most five.
  for (int i = 0; i < 6; ++i) fake_.script_at("/v1/token", redirect_to("/v1/token"));
  EXPECT_FALSE(refresh_id_token(current_deployment(), "k", "r"));
}

}  // namespace
}  // namespace quib::account
