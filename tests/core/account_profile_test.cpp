// The profile and the sharing switch: the stored form read back, the switch saved before any
// call (also without accounts, and kept when the refresh is refused), the user document it
// writes, signing out, and a credential store that refuses the write.
#include "core/account/profile.h"

#include <gtest/gtest.h>

#include "core/account/credentials.h"
#include "core/account_test_support.h"
#include "core/settings/settings_store.h"

namespace quib::account {
namespace {

using namespace test_support;
using Json = nlohmann::json;

// The uid is the last segment of the path, which is why the document's fields need not repeat it.
constexpr const char* kUserPath =
    "/v1/projects/quib-pruebas/databases/(default)/documents/usuarios/uid-ana";
// Sharing starts off, so a stored true can only come from the switch.
const Profile kAna{"uid-ana", "ana@example.com", "Ana", std::nullopt, false};

// A missing photo reads as none and unknown members are ignored. Sharing is required and must be a
// boolean: without it, or with text in its place, the whole profile is rejected. Text that is not
// JSON gives no value either, not an exception.
TEST(AccountProfile, TheStoredForm) {
  EXPECT_EQ(parse_profile(R"({"uid":"u","email":"e","name":"n","sharing":true,"otra":1})"),
            (Profile{"u", "e", "n", std::nullopt, true}));
  EXPECT_EQ(parse_profile(R"({"uid":"u","email":"e","name":"n","photo":"https://f","sharing":false})"),
            (Profile{"u", "e", "n", "https://f", false}));
  EXPECT_EQ(parse_profile(R"({"uid":"u","email":"e","name":"n"})"), std::nullopt);
  EXPECT_EQ(parse_profile(R"({"uid":"u","email":"e","name":"n","sharing":"si"})"), std::nullopt);
  EXPECT_EQ(parse_profile("no"), std::nullopt);
}

TEST(AccountProfileOff, SharingIsStoredWithoutARequest) {
  // An empty configuration leaves accounts off.
  AccountFixture off("{}");
  // The switch belongs to a profile, so with none stored there is nothing to change.
  EXPECT_EQ(set_profile_sharing(off.db(), true).error(), "No has entrado con ninguna cuenta.");
  ASSERT_TRUE(save_profile(off.db(), kAna));
  // The credential is present, so the absence of requests below comes from the configuration and
  // not from a missing session.
  ASSERT_TRUE(write_credential(kAccountCredential, "refresh-ana"));
  auto on = set_profile_sharing(off.db(), true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->sharing);
  EXPECT_EQ(load_profile(off.db()), *on);
  EXPECT_TRUE(off.fake_.requests().empty());
}

class AccountProfileTest : public testing::Test, protected AccountFixture {};

TEST_F(AccountProfileTest, SharingWritesTheUserDocument) {
  ASSERT_TRUE(save_profile(db(), kAna));
  // Without the account's credential: saved locally only.
  ASSERT_TRUE(set_profile_sharing(db(), true));
  // Accounts are configured here, so it is the missing credential that holds back the call.
  EXPECT_TRUE(fake_.requests().empty());

  ASSERT_TRUE(write_credential(kAccountCredential, "refresh-ana"));
  ASSERT_TRUE(set_profile_sharing(db(), true));
  auto patch = requests_at(kUserPath);
  // One request, not two: the earlier local save is not sent later on its own.
  ASSERT_EQ(patch.size(), 1u);
  // The bearer is the id token obtained from the refresh, not the stored refresh token.
  EXPECT_EQ(patch[0].header("authorization"), "Bearer fresh-id-token");
  EXPECT_EQ(Json::parse(patch[0].body)["fields"]["compartirDatos"], Json({{"booleanValue", true}}));
  EXPECT_FALSE(Json::parse(patch[0].body)["fields"].contains("uid"));

  // A refused refresh: the error, and the new value stays stored.
  fake_.script_at("/v1/token", test::json_body_reply(R"({"error":"TOKEN_EXPIRED"})", 400));
  auto refused = set_profile_sharing(db(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            R"(El servicio de cuentas respondió con un error (400): {"error":"TOKEN_EXPIRED"})");
  // The stored value was true, so false here shows that the save came before the failed refresh
  // and was not undone.
  EXPECT_FALSE(load_profile(db())->sharing);
  // The count stays at one because the document is not written without a fresh id token.
  EXPECT_EQ(requests_at(kUserPath).size(), 1u);
}

TEST_F(AccountProfileTest, SigningOutKeepsTheAnonymousIdentity) {
  ASSERT_TRUE(save_profile(db(), kAna));
  ASSERT_TRUE(write_credential(kAccountCredential, "refresh-ana"));
  ASSERT_TRUE(write_credential(kAnonymousCredential, "anon"));
  ASSERT_TRUE(sign_out(db()));
  EXPECT_EQ(load_profile(db()), std::nullopt);
  EXPECT_EQ(read_credential(kAccountCredential), std::nullopt);
  EXPECT_EQ(read_credential(kAnonymousCredential), "anon");
  // Signing out again, with no profile or account credential left, also succeeds.
  ASSERT_TRUE(sign_out(db()));
}

TEST_F(AccountProfileTest, AFailingCredentialWrite) {
  ASSERT_TRUE(write_credential(kAccountCredential, "antes"));
  // The next single write fails with code 5, which the message shows as 0x80070005: the code in
  // the low half under the prefix 0x8007.
  pc_.pc().faults().fail_next("CredWrite", 1, 5);
  auto failed = write_credential(kAccountCredential, "despues");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No se pudo guardar la sesión: Acceso denegado. (0x80070005)");
  // A failed write leaves the previous secret in place, so the old session survives.
  EXPECT_EQ(read_credential(kAccountCredential), "antes");
  // The log names the target and the outcome, never the secret.
  const auto log = test::log_lines(pc_, "credentials.jsonl");
  // One line for each of the two writes; the read just above adds none.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], Json::parse(R"({"operation":"write","target":"Quib/cuenta","outcome":"failed","error":5})"));
  // The file is searched as raw text, so the first write's secret would be found in whatever
  // member it appeared.
  std::ifstream raw(pc_.dir() / "log" / "credentials.jsonl");
  const std::string text((std::istreambuf_iterator<char>(raw)), {});
  EXPECT_EQ(text.find("antes"), std::string::npos);
}

}  // namespace
}  // namespace quib::account
