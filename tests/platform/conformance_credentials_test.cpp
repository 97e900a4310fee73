// The credential store of the platform, through quib::os() only, on the test machine of each
// backend: entries written, replaced, read and removed by target (without case), the blob
// limit, and the list of entries with their sizes. Each case keeps to targets of its own,
// "QuibTests/<process>-<n>/…", and removes them when it ends. A blob is a secret: no check
// prints one, only its size. The store's file of the emulated PC is checked there alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "support/test_machine.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include "support/test_pc.h"
#endif

namespace quib {
namespace {

using platform::CredentialEntry;
using platform::kCredentialNotFound;
using platform::kMaxCredentialBlob;
constexpr std::uint32_t kRegistryCorrupt = 1015;

class CredentialsTest : public testing::Test {
 protected:
  CredentialsTest() {
    static std::atomic<int> next{0};
    prefix_ = "QuibTests/" + std::to_string(os().processes().current_pid()) + "-" +
              std::to_string(next++) + "/";
  }
  ~CredentialsTest() override {
    for (const auto& entry : ours()) (void)os().credentials().remove(entry.target);
  }

  std::string target(std::string_view name) const { return prefix_ + std::string(name); }

  // The entries of this case, in the order of their targets (Windows promises no order).
  std::vector<CredentialEntry> ours() const {
    auto all = os().credentials().list();
    // Wine keeps credentials in the registry and can fail an enumeration that meets a write
    // elsewhere in it with 1015 (the registry is corrupt); Windows serialises them. Asked again.
    // (The credential cases themselves run one at a time under Wine: see tests/CMakeLists.txt.)
    for (int i = 0; i < 20 && !all && all.error().code == kRegistryCorrupt; ++i) {
      all = os().credentials().list();
    }
    EXPECT_TRUE(all) << all.error().text();
    std::vector<CredentialEntry> mine;
    if (!all) return mine;
    for (const auto& entry : *all) {
      if (text::ascii_lowercase(entry.target).starts_with(text::ascii_lowercase(prefix_))) mine.push_back(entry);
    }
    std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) {
      return text::ascii_lowercase(a.target) < text::ascii_lowercase(b.target);
    });
    return mine;
  }

  // Whether the target holds exactly `expected`; a failure says so without the secret.
  testing::AssertionResult holds(std::string_view name, const std::string& expected) const {
    auto blob = os().credentials().read(name);
    if (!blob) return testing::AssertionFailure() << name << ": " << blob.error().text();
    if (*blob != expected) {
      return testing::AssertionFailure() << name << " holds another secret (" << blob->size()
                                         << " bytes, " << expected.size() << " expected)";
    }
    return testing::AssertionSuccess();
  }

  test::TestMachine machine_;
  std::string prefix_;
};

TEST_F(CredentialsTest, WriteReplaceReadRemove) {
  auto& store = os().credentials();
  const std::string account = target("cuenta");
  const std::string anonymous = target("anonimo");
  const std::string binary("\xff\x00z", 3);
  EXPECT_EQ(store.read(account).error().code, kCredentialNotFound);
  EXPECT_EQ(store.remove(account).error().code, kCredentialNotFound);

  ASSERT_TRUE(store.write(account, "primero"));
  ASSERT_TRUE(store.write(anonymous, binary));
  // Another spelling of the same target replaces its entry.
  ASSERT_TRUE(store.write(text::to_upper(account), "segundo"));
  EXPECT_TRUE(holds(account, "segundo"));
  EXPECT_TRUE(holds(anonymous, binary));

  // The longest blob is kept; one byte more is refused and the entry stays.
  ASSERT_TRUE(store.write(account, std::string(kMaxCredentialBlob, 't')));
  auto too_long = store.write(account, std::string(kMaxCredentialBlob + 1, 'u'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code, win::kInvalidParameter);
  EXPECT_TRUE(holds(account, std::string(kMaxCredentialBlob, 't')));

  ASSERT_TRUE(store.remove(text::to_upper(account)));
  EXPECT_EQ(store.read(account).error().code, kCredentialNotFound);
  EXPECT_TRUE(holds(anonymous, binary));
}

TEST_F(CredentialsTest, ListsEachEntryOnceWithItsSize) {
  auto& store = os().credentials();
  EXPECT_TRUE(ours().empty());
  ASSERT_TRUE(store.write(target("b"), "dos"));
  ASSERT_TRUE(store.write(target("a"), ""));
  ASSERT_TRUE(store.write(target("c"), std::string(kMaxCredentialBlob, 'x')));
  // Replaced: one entry, of the new size; refused: the size stays.
  ASSERT_TRUE(store.write(target("b"), "cuatro"));
  ASSERT_FALSE(store.write(target("c"), std::string(kMaxCredentialBlob + 1, 'y')));
  EXPECT_EQ(ours(), (std::vector<CredentialEntry>{
                        {target("a"), 0}, {target("b"), 6}, {target("c"), kMaxCredentialBlob}}));
  EXPECT_TRUE(holds(target("a"), ""));

  ASSERT_TRUE(store.remove(target("b")));
  EXPECT_EQ(ours(), (std::vector<CredentialEntry>{{target("a"), 0}, {target("c"), kMaxCredentialBlob}}));
}

#if !defined(_WIN32)
// Only the user may read what the store keeps.
TEST_F(CredentialsTest, TheStoreIsTheOwnersAloneOnTheEmulatedPc) {
  ASSERT_TRUE(os().credentials().write(target("cuenta"), "secreto"));
  struct stat st {};
  ASSERT_EQ(::stat((machine_.pc().dir() / "state" / "credentials.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

}  // namespace
}  // namespace quib
