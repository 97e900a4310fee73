// What only the Win32 backend does: the process entry loads libraries from System32 only and
// shows no box for a drive without its medium (in a child: it changes its process for good); a
// link's stored target is read as the Windows path it stands for; a descriptor read from one
// folder and set on a tree keeps its entries as the tree's own.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
}  // namespace quib
