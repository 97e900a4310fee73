// What only the Win32 backend does: the process entry loads libraries from System32 only and
// shows no box for a drive without its medium (in a child: it changes its process for good); a
// link's stored target is read as the Windows path it stands for; a descriptor read from one
// folder and set on a tree keeps its entries as the tree's own; the restore privilege is
// switched on for one thread alone; a read that leaves the last access where it was writes no
// time.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <optional>
#include <string>
#include <thread>

#include "platform/windows/win_files_internal.h"
#include "platform/windows/win_util.h"
#include "platform/platform.h"
#include "platform/windows/windows_platform.h"
#include "support/helper_process.h"
#include "support/test_machine.h"

namespace quib {
namespace {

// The library that lies beside the test binary (quib_beside.dll, built with the tests).
constexpr const wchar_t* kBeside = L"quib_beside.dll";

bool loads_beside() {
  HMODULE module = LoadLibraryW(kBeside);
  if (module == nullptr) return false;
  FreeLibrary(module);
  return true;
}

// Prints whether the library beside it loads before and after the entry's hardening, and
// whether critical-error boxes are off then.
QUIB_TEST_HELPER(entry_hardening) {
  (void)args;
  std::printf("before %d\n", loads_beside() ? 1 : 0);
  platform::windows::harden_process();
  std::printf("after %d\n", loads_beside() ? 1 : 0);
  std::printf("no boxes %d\n", (GetErrorMode() & SEM_FAILCRITICALERRORS) != 0 ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

TEST(ProcessEntry, LoadsLibrariesFromSystem32OnlyAndShowsNoDiskBoxes) {
  test::HelperProcess helper("entry_hardening", {});
  EXPECT_EQ(helper.read_line(), "before 1");  // the search finds it beside the executable
  EXPECT_EQ(helper.read_line(), "after 0");
  EXPECT_EQ(helper.read_line(), "no boxes 1");
  EXPECT_EQ(helper.wait(), 0);
}

TEST(LinkTargets, StoredTargetsAreReadAsWindowsPaths) {
  using platform::windows::LinkTarget;
  using platform::windows::link_target_text;
  wchar_t volume[MAX_PATH] = {};
  ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(L"C:\\", volume, MAX_PATH));
  // "\\?\Volume{…}\" as the link stores it: "\??\Volume{…}\".
  std::wstring stored_volume = L"\\??\\" + std::wstring(volume).substr(4);
  struct Case {
    std::string link;
    std::wstring target;
    LinkTarget kind;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\Datos\\enlace", L"\\??\\D:\\Fotos", LinkTarget::Absolute, "D:\\Fotos"},
      {"C:\\Datos\\enlace", L"D:\\Fotos", LinkTarget::Absolute, "D:\\Fotos"},
      {"C:\\Datos\\Sub\\enlace", L"..\\Fotos\\2024", LinkTarget::Relative, "C:\\Datos\\Fotos\\2024"},
      {"C:\\Datos\\enlace", L"Fotos", LinkTarget::Relative, "C:\\Datos\\Fotos"},
      {"C:\\Datos\\enlace", stored_volume + L"Fotos\\2024", LinkTarget::Absolute, "C:\\Fotos\\2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link + " -> " + platform::windows::narrow(c.target));
    auto text = link_target_text(c.link, c.target, c.kind);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, c.expected);
  }
}

// A program folder's descriptor, read back from where it was, is mostly inherited entries; set
// on the moved folder as its protected list, they are made its own, explicit ones. (Wine has no
// TreeSetNamedSecurityInfoW: the list's conversion is checked here, the call itself is not.)
TEST(DescriptorTree, InheritedEntriesAreMadeExplicit) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:AI(A;OICIID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor,
      nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  platform::windows::make_aces_explicit(dacl);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
  const std::string sddl = platform::windows::narrow(text);
  LocalFree(text);
  LocalFree(descriptor);
  EXPECT_EQ(sddl, "D:AI(A;OICI;FA;;;SY)(A;;0x1200a9;;;BU)(A;OICI;FA;;;BA)");
}

// A held folder's tree goes whole, read-only entries too (the final deletion of a trash item).
TEST(HeldFolderRemoval, ReadOnlyEntriesGoWithTheTree) {
  test::TestMachine machine;
  const std::string root = machine.scratch();
  machine.write(root + "\\Viejo\\sub\\leeme.txt");
  machine.write(root + "\\Viejo\\fijo.txt");
  for (const char* name : {"\\Viejo\\sub\\leeme.txt", "\\Viejo\\fijo.txt"}) {
    ASSERT_TRUE(os().files().set_attributes(root + name, platform::attr::kReadOnly));
  }
  auto held = os().files().open_folder_no_follow(root, platform::MissingFolders::Fail);
  ASSERT_TRUE(held);
  auto removed = (*held)->remove("Viejo");
  if (!removed && removed.error().code == ERROR_ACCESS_DENIED) {
    GTEST_SKIP() << "this system refuses a read-only entry whatever the disposition's flags "
                    "(Wine 8.0, Windows before 10 1809)";
  }
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(machine.exists(root + "\\Viejo"));
}

// Whether SeRestorePrivilege is enabled in `token`; nothing where the token lacks it.
std::optional<bool> restore_enabled(HANDLE token) {
  LUID restore{};
  if (!LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &restore)) return std::nullopt;
  DWORD size = 0;
  (void)GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::string bytes(size, '\0');
  if (!GetTokenInformation(token, TokenPrivileges, bytes.data(), size, &size)) return std::nullopt;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(bytes.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& p = privileges->Privileges[i];
    if (p.Luid.LowPart == restore.LowPart && p.Luid.HighPart == restore.HighPart) {
      return (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
  }
  return std::nullopt;
}

// The privilege as the process's token has it.
std::optional<bool> process_restore() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  platform::windows::Handle held(token);
  return restore_enabled(held.get());
}

// The privilege as the calling thread's own token has it: "no token" when the thread uses the
// process's.
std::string thread_restore() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    return GetLastError() == ERROR_NO_TOKEN ? "no token" : "error";
  }
  platform::windows::Handle held(token);
  const auto enabled = restore_enabled(held.get());
  return !enabled ? "absent" : *enabled ? "enabled" : "disabled";
}

// The restore privilege a descriptor change takes is switched on in a token of the thread's
// own: the process's stays as it was, another thread meanwhile has none of it, and a scope ending
// on one thread leaves another thread's scope as it was.
TEST(PrivilegeScope, SwitchesTheRestorePrivilegeOnForTheCallingThreadAlone) {
  using platform::windows::PrivilegeScope;
  const std::optional<bool> before = process_restore();
  if (!before) GTEST_SKIP() << "the process's token lacks SeRestorePrivilege";
  ASSERT_FALSE(*before) << "switched on in the process already: the case shows nothing";
  std::latch first_in(1);
  std::latch second_in(1);
  std::latch second_out(1);
  std::string first_alone;
  std::string first_after_second;
  std::thread first([&] {
    {
      PrivilegeScope restore(L"SeRestorePrivilege");
      first_alone = thread_restore();
      first_in.count_down();
      second_out.wait();
      first_after_second = thread_restore();
    }
  });
  first_in.wait();
  EXPECT_EQ(process_restore(), false);
  EXPECT_EQ(thread_restore(), "no token");
  std::thread second([&] {
    {
      PrivilegeScope restore(L"SeRestorePrivilege");
      EXPECT_EQ(thread_restore(), "enabled");
      second_in.count_down();
    }
    EXPECT_EQ(thread_restore(), "no token");
    second_out.count_down();
  });
  second.join();
  first.join();
  EXPECT_EQ(first_alone, "enabled");
  EXPECT_EQ(first_after_second, "enabled");
  EXPECT_EQ(process_restore(), false);
  EXPECT_EQ(thread_restore(), "no token");
}

// The file's change time: when its data or metadata were last written.
std::optional<LONGLONG> change_time(const std::string& path) {
  platform::windows::Handle h(CreateFileW(platform::windows::wide(path).c_str(),
                                          FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0,
                                          nullptr));
  FILE_BASIC_INFO info{};
  if (!h.valid() ||
      !GetFileInformationByHandleEx(h.get(), FileBasicInfo, &info, sizeof info)) {
    return std::nullopt;
  }
  return info.ChangeTime.QuadPart;
}

// A file opened to be read and closed with its last access where it was gets no time written:
// setting it back would be a metadata change of its own, which backups and indexers then see.
TEST(LastAccess, AReadThatLeavesItWritesNoTime) {
  test::TestMachine machine;
  const std::string file = machine.scratch() + "\\herramienta.exe";
  machine.write(file, "binario");
  const platform::FileTime accessed =
      std::chrono::sys_days(std::chrono::year(2020) / 3 / 4);
  ASSERT_TRUE(os().files().set_times(file, std::nullopt, accessed, accessed));
  const std::optional<LONGLONG> changed = change_time(file);
  ASSERT_TRUE(changed);
  {
    auto opened = os().files().open(file, platform::OpenOptions{});
    ASSERT_TRUE(opened) << opened.error().text();
  }
  EXPECT_EQ(change_time(file), changed);
  EXPECT_EQ(os().files().stat(file, platform::Follow::NoLinks).value().accessed, accessed);
}

}  // namespace
}  // namespace quib
