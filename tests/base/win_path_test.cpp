// Windows path helpers.
#include "base/win_path.h"

#include <gtest/gtest.h>

namespace quib::winpath {
namespace {

using Components = std::vector<std::string>;

// Both separators split, and repeated or trailing ones add no empty component. The list keeps no
// trace of whether a separator followed the drive: "C:foo" gives {"c:", "foo"}, the same shape
// that "C:\foo" would give, and "\Users" gives the same list as "Users" would.
TEST(WinPathTest, LowercaseComponents) {
  struct Case {
    const char* path;
    Components components;
  };
  // A network prefix is one component, server and share together, so "\\NAS" without a share falls
  // back to a plain name. The lowercase is Unicode's, not a byte-wise one, and can change lengths:
  // İ becomes i plus U+0307, and a Σ that ends a word becomes ς (U+03C2) while the others become
  // σ. ß stays as it is, because this is lowercasing and not case folding.
  const Case cases[] = {
      {"C:\\Users\\Ana\\Fotos", {"c:", "users", "ana", "fotos"}},
      {"c:/users/ana/fotos/", {"c:", "users", "ana", "fotos"}},
      {"C:\\", {"c:"}},
      {"C:", {"c:"}},
      {"C:foo", {"c:", "foo"}},
      {"D:\\\\Fotos\\\\\\2024", {"d:", "fotos", "2024"}},
      {"C:\\Fotos\\.\\a\\..\\b", {"c:", "fotos", "a", "b"}},  // dropped, never resolved
      {"\\\\NAS\\Fotos\\Viaje", {"\\\\nas\\fotos", "viaje"}},
      {"//NAS/Fotos/Viaje", {"\\\\nas\\fotos", "viaje"}},
      {"\\\\NAS", {"nas"}},  // no share: not a network prefix
      {"\\Users", {"users"}},
      {"Fotos\\2024", {"fotos", "2024"}},
      {"", {}},
      {"E:\\ÁRBOL\\Straße\\İzmir", {"e:", "árbol", "straße", "i\u0307zmir"}},
      {"E:\\ΣΟΦΟΣ", {"e:", "σοφο\u03C2"}},
      {"E:\\a\xFF", {"e:", "a\uFFFD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_components(c.path), c.components) << c.path;
}

// Single names follow the rules of whole paths. Three dots are an ordinary name, while the empty
// text, ".", ".." and a lone separator hold no name and give nullopt instead of an empty string.
TEST(WinPathTest, ComponentToLowercase) {
  EXPECT_EQ(component_to_lowercase("Fotos"), "fotos");
  EXPECT_EQ(component_to_lowercase("ÁRBOL"), "árbol");
  EXPECT_EQ(component_to_lowercase("..."), "...");
  for (const char* none : {"", ".", "..", "\\", "/"}) {
    EXPECT_EQ(component_to_lowercase(none), std::nullopt) << none;
  }
}

// The match runs component by component, so the empty list is a prefix and a list longer than the
// path is not. Nothing is lowercased here: both sides have to come from lowercase_components
// first, or "C:" fails to match "c:".
TEST(WinPathTest, ComponentsStartWith) {
  const Components path{"c:", "users", "ana"};
  EXPECT_TRUE(components_start_with(path, Components{}));
  EXPECT_TRUE(components_start_with(path, Components{"c:", "users"}));
  EXPECT_TRUE(components_start_with(path, path));
  EXPECT_FALSE(components_start_with(path, Components{"c:", "user"}));  // whole names only
  EXPECT_FALSE(components_start_with(path, Components{"c:", "users", "ana", "x"}));
  EXPECT_FALSE(components_start_with(path, Components{"C:"}));  // exact text
}

// A folder counts as inside itself, so is_inside is true where same_path is; is_strictly_inside
// leaves that case out.
TEST(WinPathTest, ComparingPaths) {
  struct Case {
    const char* path;
    const char* folder;
    bool same;
    bool inside;
    bool strictly;
  };
  // "Anabel" is not inside "Ana" although its text starts with it, and neither is share fotos2
  // inside fotos, because whole components are compared. The last row compares names as written:
  // read_as_win32 would take "C:\a\..\b" as C:\b, so the answer here says nothing about where
  // Windows would go.
  const Case cases[] = {
      {"C:\\Users\\Ana", "c:/users/ana/", true, true, false},
      {"C:\\Users\\Ana\\Fotos", "C:\\Users\\ANA", false, true, true},
      {"C:\\Users\\Anabel", "C:\\Users\\Ana", false, false, false},
      {"D:\\Users\\Ana", "C:\\Users\\Ana", false, false, false},
      {"C:\\ÁRBOL\\x", "c:\\árbol", false, true, true},
      {"\\\\nas\\FOTOS\\a.jpg", "\\\\NAS\\fotos", false, true, true},
      {"\\\\nas\\fotos2\\a.jpg", "\\\\nas\\fotos", false, false, false},
      {"C:\\a\\..\\b", "C:\\a\\b", true, true, false},  // ".." is dropped, not resolved
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.path, c.folder), c.same) << c.path << " / " << c.folder;
    EXPECT_EQ(is_inside(c.path, c.folder), c.inside) << c.path << " / " << c.folder;
    EXPECT_EQ(is_strictly_inside(c.path, c.folder), c.strictly) << c.path << " / " << c.folder;
  }
}

// PathParts holds the prefix, whether a separator follows it, and the names. Unlike
// lowercase_components, split keeps the case and keeps "..", dropping just ".".
TEST(WinPathTest, Split) {
  EXPECT_EQ(split("C:\\Users\\Ana\\.\\Fotos\\..\\"),
            (PathParts{"C:", true, {"Users", "Ana", "Fotos", ".."}}));
  EXPECT_EQ(split("c:Fotos"), (PathParts{"c:", false, {"Fotos"}}));
  // The prefix of a network path is rewritten with backslashes even when it came with slashes.
  EXPECT_EQ(split("//NAS/Fotos/Viaje"), (PathParts{"\\\\NAS\\Fotos", true, {"Viaje"}}));
  // With nothing after the share there is no separator to report, so the flag is false, as it is
  // for "c:Fotos".
  EXPECT_EQ(split("\\\\NAS\\Fotos"), (PathParts{"\\\\NAS\\Fotos", false, {}}));
  EXPECT_EQ(split("\\Fotos"), (PathParts{"", true, {"Fotos"}}));
  EXPECT_EQ(split("Fotos/2024"), (PathParts{"", false, {"Fotos", "2024"}}));
  EXPECT_EQ(split(""), (PathParts{}));
}

// One backslash goes between the two parts, whichever of them already brought a separator at the
// joint.
TEST(WinPathTest, Join) {
  struct Case {
    const char* base;
    const char* name;
    const char* out;
  };
  // A name that starts with a separator is still placed under the base and does not replace it.
  // Slashes inside the base stay as written, so "D:/Fotos/" plus "a.jpg" gives "D:/Fotos\a.jpg".
  // With one side empty the other comes back alone: a separator added before "a.jpg" would turn a
  // relative name into a rooted path.
  const Case cases[] = {
      {"C:\\Windows\\System32", "dism.exe", "C:\\Windows\\System32\\dism.exe"},
      {"C:\\Windows\\System32\\", "dism.exe", "C:\\Windows\\System32\\dism.exe"},
      {"C:\\Windows\\System32", "\\dism.exe", "C:\\Windows\\System32\\dism.exe"},
      {"C:\\Windows\\System32", "WindowsPowerShell\\v1.0\\powershell.exe",
       "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
      {"C:\\", "Fotos", "C:\\Fotos"},
      {"D:/Fotos/", "a.jpg", "D:/Fotos\\a.jpg"},
      {"\\\\nas\\fotos", "a.jpg", "\\\\nas\\fotos\\a.jpg"},
      {"", "a.jpg", "a.jpg"},
      {"C:\\Fotos", "", "C:\\Fotos"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.base, c.name), c.out) << c.base << " + " << c.name;
}

TEST(WinPathTest, ParentAndNames) {
  struct Case {
    const char* path;
    // In these four fields nullopt means the path has no such part, while an empty string is a
    // part that exists and is empty: "a.tar.gz" has the parent "", and "informe." has the
    // extension "".
    std::optional<std::string> parent;
    std::optional<std::string> name;
    std::optional<std::string> stem;
    std::optional<std::string> extension;
  };
  const auto none = std::nullopt;
  // The parent of a first-level entry keeps the root separator, "C:\" and not "C:", because "C:"
  // alone is relative to the drive's current folder. The last dot splits stem and extension, so
  // "a.tar.gz" gives "a.tar" and "gz", but a leading dot belongs to the name: ".bashrc" has no
  // extension. "D:\x\.." has a parent and no name, since ".." names nothing.
  const Case cases[] = {
      {"C:\\Fotos\\a.jpg", "C:\\Fotos", "a.jpg", "a", "jpg"},
      {"C:\\Fotos\\", "C:\\", "Fotos", "Fotos", none},
      {"C:\\Fotos\\.", "C:\\", "Fotos", "Fotos", none},
      {"C:\\", none, none, none, none},
      {"C:", none, none, none, none},
      {"", none, none, none, none},
      {"C:a.txt", "C:", "a.txt", "a", "txt"},
      {"a.tar.gz", "", "a.tar.gz", "a.tar", "gz"},
      {"D:\\.bashrc", "D:\\", ".bashrc", ".bashrc", none},
      {"D:\\.config.json", "D:\\", ".config.json", ".config", "json"},
      {"D:\\informe.", "D:\\", "informe.", "informe", ""},
      {"D:\\x\\..", "D:\\x", none, none, none},
      {"\\\\nas\\fotos\\Viaje\\b.PNG", "\\\\nas\\fotos\\Viaje", "b.PNG", "b", "PNG"},
      {"\\\\nas\\fotos\\Viaje", "\\\\nas\\fotos\\", "Viaje", "Viaje", none},
      {"\\\\nas\\fotos", none, none, none, none},
      {"D:/Fotos//2024/", "D:/Fotos", "2024", "2024", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent(c.path), c.parent) << c.path;
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(stem(c.path), c.stem) << c.path;
    EXPECT_EQ(extension(c.path), c.extension) << c.path;
  }
}

TEST(WinPathTest, DriveAbsoluteAndDotDot) {
  struct Case {
    const char* path;
    std::optional<char> drive;
    bool absolute;
    bool dot_dot;
  };
  // Absolute takes both a prefix and a separator after it: "C:foo" lacks the separator and
  // "\Fotos" lacks the prefix. The drive letter comes back in upper case and has to be a letter,
  // so "1:" is none. Only a component that is exactly ".." counts as dot-dot; "..." and "a..b" do
  // not.
  const Case cases[] = {
      {"C:\\Fotos", 'C', true, false},
      {"d:/fotos", 'D', true, false},
      {"C:", 'C', false, false},
      {"C:foo", 'C', false, false},
      {"\\\\nas\\fotos\\a", std::nullopt, true, false},
      {"\\\\nas\\fotos", std::nullopt, false, false},
      {"\\Fotos", std::nullopt, false, false},
      {"Fotos\\2024", std::nullopt, false, false},
      {"1:\\x", std::nullopt, false, false},
      {"C:\\Fotos\\..\\Windows", 'C', true, true},
      {"C:\\Fotos\\...\\x", 'C', true, false},
      {"C:\\Fotos\\a..b", 'C', true, false},
      {"..", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drive_letter(c.path), c.drive) << c.path;
    EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
    EXPECT_EQ(has_dot_dot(c.path), c.dot_dot) << c.path;
  }
}

// How Win32 reads a drive path: the names of the same split, normalized; the emulated PC looks
// paths up by exactly these names.
TEST(WinPathTest, ReadAsWin32) {
  using Names = std::vector<std::string>;
  struct Case {
    // A std::string, unlike the const char* of the other tables, because one row has a NUL in the
    // middle that would end a C string early.
    std::string path;
    tl::expected<Win32Path, Win32PathError> read;
  };
  auto names = [](char drive, Names n) { return Win32Path{drive, std::move(n)}; };
  auto error = [](Win32PathError e) { return tl::make_unexpected(e); };
  const std::vector<Case> cases = {
      {"C:\\Fotos\\a.jpg", names('C', {"Fotos", "a.jpg"})},
      {"d:/fotos//a.jpg", names('D', {"fotos", "a.jpg"})},
      {"C:", names('C', {})},
      {"C:\\", names('C', {})},
      {"C:\\Fotos\\.\\a\\..\\b", names('C', {"Fotos", "b"})},
      {"C:\\..\\..\\x", names('C', {"x"})},
      {"C:\\.quib\\papelera\\...", names('C', {".quib", "papelera"})},
      {"C:\\.quib\\papelera\\ ", names('C', {".quib", "papelera"})},
      {"C:\\Fotos. \\a.jpg.", names('C', {"Fotos", "a.jpg"})},
      {"\\\\?\\C:\\Fotos.\\a ", names('C', {"Fotos.", "a "})},
      {"C:name", error(Win32PathError::NotADrivePath)},
      {"Fotos\\a.jpg", error(Win32PathError::NotADrivePath)},
      {"\\Fotos", error(Win32PathError::NotADrivePath)},
      {"\\\\.\\C:\\x", error(Win32PathError::NotADrivePath)},
      {"\\\\srv\\share\\x", error(Win32PathError::NetworkPath)},
      {"\\\\?\\UNC\\srv\\share", error(Win32PathError::NetworkPath)},
      {"C:\\Fotos\\a:b", error(Win32PathError::InvalidName)},
      {"C:\\Fotos\\a*", error(Win32PathError::InvalidName)},
      {std::string("C:\\Fotos\\a") + '\0' + "b", error(Win32PathError::InvalidName)},
  };
  for (const auto& c : cases) EXPECT_EQ(read_as_win32(c.path), c.read) << c.path;
}

}  // namespace
}  // namespace quib::winpath
