// The credential store of the platform, through quib::os() only: entries written, replaced,
// read and removed by target (without case), the blob limit, and a store of the owner alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using platform::kCredentialNotFound;
using platform::kMaxCredentialBlob;

TEST(CredentialsConformance, WriteReplaceReadRemove) {
  test::TestPc pc;
  auto& store = os().credentials();
  EXPECT_EQ(store.read("Quib/cuenta").error().code, kCredentialNotFound);
  EXPECT_EQ(store.remove("Quib/cuenta").error().code, kCredentialNotFound);

  ASSERT_TRUE(store.write("Quib/cuenta", "primero"));
  ASSERT_TRUE(store.write("Quib/anonimo", std::string("\xff\x00z", 3)));
  ASSERT_TRUE(store.write("quib/CUENTA", "segundo"));
  EXPECT_EQ(*store.read("Quib/cuenta"), "segundo");
  EXPECT_EQ(*store.read("Quib/anonimo"), std::string("\xff\x00z", 3));

  // The longest blob is kept; one byte more is refused and the entry stays.
  ASSERT_TRUE(store.write("Quib/cuenta", std::string(kMaxCredentialBlob, 't')));
  auto too_long = store.write("Quib/cuenta", std::string(kMaxCredentialBlob + 1, 'u'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code, win::kInvalidParameter);
  EXPECT_EQ(*store.read("Quib/cuenta"), std::string(kMaxCredentialBlob, 't'));

  ASSERT_TRUE(store.remove("QUIB/cuenta"));
  EXPECT_EQ(store.read("Quib/cuenta").error().code, kCredentialNotFound);
  EXPECT_EQ(*store.read("Quib/anonimo"), std::string("\xff\x00z", 3));

  // Only the user may read what the store keeps.
  struct stat st {};
  ASSERT_EQ(::stat((pc.dir() / "state" / "credentials.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quib
