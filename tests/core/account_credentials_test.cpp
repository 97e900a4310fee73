// The account's credential entries: replaced by a second write, absent when never written or
// not UTF-8 (written by another tool, here quib-pc), deleted silently, and a secret too long
// for the store refused with the save text while the earlier entry stays.
#include "core/account/credentials.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_pc.h"

namespace quib::account {
namespace {

// Runs `quib-pc cred set DIR TARGET` with `blob` on its standard input; its exit code.
int quib_pc_cred_set(const std::filesystem::path& dir, std::string_view target,
                     std::string_view blob) {
  // QUIB_PC_TOOL when ctest sets it, else the quib-pc built beside this test binary.
  const char* given = std::getenv("QUIB_PC_TOOL");
  const std::string path = given != nullptr && *given != '\0'
                               ? std::string(given)
                               : (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                  "quib-pc")
                                     .string();
  const char* tool = path.c_str();
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string pc = dir.string();
    const std::string name(target);
    ::execl(tool, tool, "cred", pc.c_str(), "set", name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  (void)::write(fds[1], blob.data(), blob.size());
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AccountCredentials, TheFiveCasesOfTheStore) {
  test::TestPc pc;
  // Never written.
  EXPECT_EQ(read_credential(kAccountCredential), std::nullopt);
  // Deleting what does not exist is no error (and nothing to look at).
  delete_credential(kAccountCredential);

  // Written twice: the second value replaces the first.
  ASSERT_TRUE(write_credential(kAccountCredential, "token-1"));
  ASSERT_TRUE(write_credential(kAccountCredential, "token-2"));
  EXPECT_EQ(read_credential(kAccountCredential), "token-2");

  // 2,561 bytes: refused with the store's error, and the earlier entry stays.
  auto too_long = write_credential(kAccountCredential, std::string(2561, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(),
            "No se pudo guardar la sesión: El parámetro no es correcto. (0x80070057)");
  EXPECT_EQ(read_credential(kAccountCredential), "token-2");

  // A blob that is not UTF-8, written by another tool, reads as none.
  ASSERT_EQ(quib_pc_cred_set(pc.dir(), kAnonymousCredential, "\xC3\x28 token"), 0);
  EXPECT_EQ(read_credential(kAnonymousCredential), std::nullopt);
  ASSERT_EQ(quib_pc_cred_set(pc.dir(), kAnonymousCredential, "anónimo"), 0);
  EXPECT_EQ(read_credential(kAnonymousCredential), "anónimo");

  delete_credential(kAccountCredential);
  EXPECT_EQ(read_credential(kAccountCredential), std::nullopt);
  EXPECT_EQ(read_credential(kAnonymousCredential), "anónimo");
}

}  // namespace
}  // namespace quib::account
