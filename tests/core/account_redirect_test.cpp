// The sign-in's encoders and its reading of the browser's redirect: percent encoding both ways,
// the PKCE pair and its random source, and which first lines end the sign-in.
#include <gtest/gtest.h>

#include "core/account/identity.h"
#include "core/account/sign_in.h"
#include "support/test_pc.h"

namespace quib::account {
namespace {

// Encoding works on UTF-8 bytes with capital hex digits, so ñ becomes %C3%B1. A space becomes %20
// here but a plus sign in a form, where a real plus must therefore be written %2B.
TEST(AccountEncoding, PercentEncodingBothWays) {
  EXPECT_EQ(percent_encode("openid email profile"), "openid%20email%20profile");
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode("ñ/"), "%C3%B1%2F");
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(form_encode({{"a b", "ñ+&"}}), "a+b=%C3%B1%2B%26");
  struct Case {
    const char* in;
    const char* out;
  };
  // Decoding does not fail. A plus becomes a space, hex digits may be in either case, and an
  // escape that is malformed or cut short stays as written. A byte that is not valid UTF-8, such
  // as FF, becomes the replacement character, whose three bytes are EF BF BD.
  for (const Case& c : std::vector<Case>{{"a+b", "a b"},
                                          {"%zz", "%zz"},
                                          {"100%4", "100%4"},
                                          {"x%2dy%2D", "x-y-"},
                                          {"%C3%B1", "ñ"},
                                          {"%FF", "\xEF\xBF\xBD"}}) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
}

TEST(AccountEncoding, PkceAndTheRandomSources) {
  // The challenge is the SHA-256 of the verifier's text in URL-safe base64 without padding; this
  // fixed pair pins that down independently of the random source.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  test::TestPc pc;
  auto pair = make_pkce_pair();
  ASSERT_TRUE(pair);
  // 43 characters is the length of 32 bytes in base64 without padding: 256 bits at six per
  // character, rounded up.
  EXPECT_EQ(pair->verifier.size(), 43u);
  EXPECT_EQ(pair->challenge, pkce_challenge(pair->verifier));
  // These characters belong to ordinary base64 and would need escaping in a URL or a form.
  EXPECT_EQ(pair->verifier.find_first_of("+/="), std::string::npos);
  // The preferred generator failing alone: the older one fills the buffer.
  pc.pc().faults().fail_next("BCryptGenRandom", 1, 0xC0000001u);
  EXPECT_TRUE(make_pkce_pair());
  // Both failing: the first call's status with its top bit cleared.
  pc.pc().faults().fail_next("BCryptGenRandom", 1, 0xC0000001u);
  // Both faults must be set before the one call, which tries the generators in turn.
  pc.pc().faults().fail_next("RtlGenRandom", 1, 5);
  auto failed = make_pkce_pair();
  ASSERT_FALSE(failed);
  // 0xC0000001 without its top bit is 0x40000001, or 1073741825. The second generator's code 5 is
  // not reported.
  EXPECT_EQ(failed.error(), "OS Error: 1073741825");
}

TEST(AccountRedirect, WhichLinesEndTheSignIn) {
  using Kind = RedirectOutcome::Kind;
  // The state has 22 characters, including a hyphen that one case sends as %2D to show that it is
  // decoded before the comparison.
  const std::string state = "abc-def_ghiJKLmnopqrst";
  struct Case {
    std::string line;
    Kind kind;
    std::string text;
  };
  // The state is checked first, and without a match neither a code nor an error counts. An error
  // then outranks a code. The path is ignored, the last of two codes wins, so a+b and c+d give "c
  // d", and an empty code is still a code. Error names are cut to 100 characters, and a line with
  // over 9 KiB of padding is turned away even though its code and state are right.
  const std::vector<Case> cases = {
      {"GET /favicon.ico HTTP/1.1\r\n", Kind::NotTheRedirect, ""},
      {"GET /?scope=email HTTP/1.1\r\n", Kind::NotTheRedirect, ""},
      {"GET\r\n", Kind::NotTheRedirect, ""},
      {"GET /?error=access_denied&state=" + state + " HTTP/1.1\r\n", Kind::Refusal,
       "Has cancelado la entrada con Google."},
      {"GET /?error=server_error&state=" + state + " HTTP/1.1\r\n", Kind::Refusal,
       "Google no ha dejado entrar (server_error)."},
      {"GET /?error=" + std::string(150, 'e') + "&state=" + state + " HTTP/1.1\r\n", Kind::Refusal,
       "Google no ha dejado entrar (" + std::string(100, 'e') + ")."},
      // An answer that is not to this request, whatever it says, is a page that found the port.
      {"GET /?error=access_denied&state=otro HTTP/1.1\r\n", Kind::NotTheRedirect, ""},
      {"GET /?error=server_error&state=otro HTTP/1.1\r\n", Kind::NotTheRedirect, ""},
      {"GET /?error=access_denied HTTP/1.1\r\n", Kind::NotTheRedirect, ""},
      {"GET /?code=4%2F0A&state=otro HTTP/1.1\r\n", Kind::NotTheRedirect, ""},
      {"GET /?code=4%2F0A HTTP/1.1\r\n", Kind::NotTheRedirect, ""},
      {"GET /?code=4%2F0A&error=server_error&state=" + state + " HTTP/1.1\r\n", Kind::Refusal,
       "Google no ha dejado entrar (server_error)."},
      {"GET /otra/ruta?code=4%2F0A&state=abc%2Ddef_ghiJKLmnopqrst HTTP/1.1\r\n", Kind::Code, "4/0A"},
      {"GET /?state=" + state + "&code= HTTP/1.1\r\n", Kind::Code, ""},
      {"GET /?code=a+b&state=" + state + "&code=c+d HTTP/1.1\r\n", Kind::Code, "c d"},
      {"GET /?code=x&state=" + state + "&relleno=" + std::string(9 * 1024, 'a') + " HTTP/1.1\r\n",
       Kind::NotTheRedirect, ""},
  };
  for (const auto& c : cases) {
    // Shortened so that the very long line does not flood a failure report.
    SCOPED_TRACE(c.line.substr(0, 80));
    const RedirectOutcome got = parse_sign_in_redirect(c.line, state);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.text, c.text);
  }
}

TEST(AccountRedirect, ThePagesOnTheWire) {
  // The page without a message is what a connection gets when it does not end the sign-in. The
  // exact length matters, since the browser relies on it to know where the page ends.
  const std::string empty = sign_in_page_answer("");
  EXPECT_TRUE(empty.starts_with(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 298\r\n"
      "Connection: close\r\n\r\n<!doctype html>"))
      << empty;
  // The signed-in message adds 60 bytes to the 298 of the empty page, and the other adds 63.
  // Content-Length counts bytes, so an accented letter in UTF-8 counts as two; changing either
  // text means changing its number here.
  EXPECT_NE(sign_in_page_answer(kPageSignedIn).find("Content-Length: 358\r\n"), std::string::npos);
  EXPECT_NE(sign_in_page_answer(kPageNotSignedIn).find("Content-Length: 361\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quib::account
