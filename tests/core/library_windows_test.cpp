// Windows' view of the library: desktop.ini folder types (their bytes, attributes and the lines
// they keep), the walk below the kind folders, and the Captures known folder's redirection, on
// the organizer's small PC (root D:\Biblioteca).
#include "core/organizer/library_windows.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/utf16.h"
#include "core/organizer_test_support.h"

namespace quib::organizer {
namespace {

// Both set_captures and captures go straight to this per-user key, so the Captures tests plant and
// check the location without relying on the function under test.
constexpr const char* kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Results are read back from the test PC's files, registry and shell log, not through the
// functions under test, so a wrong write cannot be hidden by an equally wrong read.
class LibraryWindowsTest : public test::OrganizerFixture {
 protected:
  // A failed stat is recorded as a test failure and gives 0, so a following check for a set bit
  // fails too. Links are not followed: a junction would answer with its own attributes.
  std::uint32_t attributes(const std::string& path) {
    auto stat = os().files().stat(path, platform::Follow::NoLinks);
    EXPECT_TRUE(stat) << path;
    return stat ? stat->attributes : 0;
  }
  // The file as bytes: FF FE then UTF-16LE of `text`.
  static std::string utf16_file(std::string_view text) { return "\xFF\xFE" + text::utf16le_bytes(text); }
  std::string ini_of(const std::string& folder) { return pc_.read(folder + "\\desktop.ini"); }
  // The whole log is read again on each call, one JSON object per line, so counts add up over a
  // test. If no log can be opened the result is empty, which is how a test sees that the shell was
  // never called.
  std::vector<std::string> shell_log() {
    std::ifstream in(pc_.dir() / "log" / "shell.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Writes the registry directly and so leaves no line in the shell log. The ASSERT ends only this
  // helper; the calling test runs on after a failure.
  void set_captures(std::string_view path) {
    ASSERT_TRUE(os().registry().set_value(platform::Hive::CurrentUser, kUserShellFolders,
                                          kCapturesFolderId, platform::RegValue::sz(std::string(path))));
  }
  std::string captures() {
    auto value = os().registry().value(platform::Hive::CurrentUser, kUserShellFolders, kCapturesFolderId);
    return value ? value->text : "<none>";
  }
};

TEST_F(LibraryWindowsTest, DesktopIniGetsTheWantedLineAndKeepsTheRest) {
  const std::string folder = "D:\\Biblioteca\\Imágenes\\2024";
  struct Case {
    const char* what;
    std::string before;  // bytes of desktop.ini; "-" for none
    const char* type;
    bool written;
    // Compared through utf16_file, so a rewritten file must be UTF-16LE with its mark and CRLF
    // ends, whatever encoding it had before. Ignored when `written` is false.
    std::string after;  // text of the rewritten file
  };
  // The cases differ in where the type line ends up. An existing one is replaced in place, losing
  // its leading space, with Logo=a still after it. A ViewState section without one gets it after
  // Mode=4. With no such section a whole new one is appended. In the last case "
  // folderType=videos" under [Otro] already counts as Videos, so the file is left alone.
  const Case cases[] = {
      {"no file", "-", "Pictures", true, "[ViewState]\r\nMode=\r\nVid=\r\nFolderType=Pictures\r\n"},
      {"another type in place", utf16_file("[.ShellClassInfo]\r\nIconResource=x.ico,0\r\n FolderType=Documents\r\nLogo=a\r\n"),
       "Videos", true, "[.ShellClassInfo]\r\nIconResource=x.ico,0\r\nFolderType=Videos\r\nLogo=a\r\n"},
      {"a ViewState section without a type", utf16_file("[viewstate]\r\nMode=4\r\n"), "Pictures", true,
       "[viewstate]\r\nMode=4\r\nFolderType=Pictures\r\n"},
      {"UTF-8 without a mark, LF ends", "[.ShellClassInfo]\nInfoTip=Fotos ñ\n", "Pictures", true,
       "[.ShellClassInfo]\r\nInfoTip=Fotos ñ\r\n[ViewState]\r\nMode=\r\nVid=\r\nFolderType=Pictures\r\n"},
      {"the line in any ASCII case", utf16_file("[Otro]\r\n  folderType=videos\r\n"), "Videos", false, ""},
  };
  for (const Case& c : cases) {
    pc_.mkdirs(folder);
    // Every case uses the same folder, so its attributes are reset; otherwise the read-only bit
    // checked below could be left over from the case before.
    ASSERT_TRUE(os().files().set_attributes(folder, platform::attr::kDirectory));
    if (c.before != "-") pc_.write(folder + "\\desktop.ini", c.before);
    auto written = write_folder_desktop_ini(folder, c.type);
    ASSERT_TRUE(written) << c.what << ": " << written.error().text();
    EXPECT_EQ(*written, c.written) << c.what;
    // Checked even when the file needed no rewrite. Explorer reads desktop.ini only in folders
    // marked read-only or system, so without the bit the type would have no effect.
    EXPECT_NE(attributes(folder) & platform::attr::kReadOnly, 0u) << c.what;
    if (c.written) {
      EXPECT_EQ(ini_of(folder), utf16_file(c.after)) << c.what;
      EXPECT_EQ(attributes(folder + "\\desktop.ini") &
                    (platform::attr::kHidden | platform::attr::kSystem),
                platform::attr::kHidden | platform::attr::kSystem)
          << c.what;
    } else {
      EXPECT_EQ(ini_of(folder), c.before) << c.what;
    }
    // Attributes are cleared first because Windows refuses to delete a read-only file. The next
    // case then starts with no desktop.ini.
    ASSERT_TRUE(os().files().set_attributes(folder + "\\desktop.ini", 0));
    ASSERT_TRUE(os().files().delete_file(folder + "\\desktop.ini"));
  }
}

TEST_F(LibraryWindowsTest, AHiddenSystemDesktopIniIsReplaced) {
  const std::string folder = "D:\\Biblioteca\\Vídeos\\2024";
  pc_.write(folder + "\\desktop.ini", utf16_file("[ViewState]\r\nFolderType=Generic\r\n"));
  // Windows denies a plain overwrite of a read-only file, and of a hidden or system one when the
  // new open does not name those attributes, so this file must be replaced despite all three.
  ASSERT_TRUE(os().files().set_attributes(folder + "\\desktop.ini", platform::attr::kReadOnly |
                                                                     platform::attr::kHidden |
                                                                     platform::attr::kSystem));
  auto written = write_folder_desktop_ini(folder, "Videos");
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(ini_of(folder), utf16_file("[ViewState]\r\nFolderType=Videos\r\n"));
  // A failed write is the disk error.
  // The read goes through, the write fails.
  pc_.pc().faults().fail_next("CreateFile", 1, 5, 1);
  // The type has to differ from the Videos now in the file: asking for Videos again would need no
  // write, and the planned failure would not be reached.
  auto failed = write_folder_desktop_ini(folder, "Pictures");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Io);
}

TEST_F(LibraryWindowsTest, KindFoldersAndEveryFolderBelowThemAreLabelledButNoLinks) {
  pc_.mkdirs("D:\\Biblioteca\\Imágenes\\2024\\Viaje");
  pc_.mkdirs("D:\\Biblioteca\\Vídeos\\2023");
  pc_.mkdirs("D:\\Biblioteca\\Álbumes\\Roma");
  pc_.mkdirs("D:\\Biblioteca\\Documentos\\Cartas");
  pc_.mkdirs("D:\\Otros\\Dentro");
  pc_.mkdirs("D:\\Fuera\\Imágenes");
  // Dentro lies one level below the junction's target, so the checks cover both labelling the
  // target and walking on through it.
  ASSERT_TRUE(os().files().create_junction("D:\\Biblioteca\\Imágenes\\Enlace", "D:\\Otros"));
  label_library_folders("D:\\Biblioteca");
  const std::string generic = utf16_file("[ViewState]\r\nMode=\r\nVid=\r\nFolderType=Generic\r\n");
  const std::string pictures = utf16_file("[ViewState]\r\nMode=\r\nVid=\r\nFolderType=Pictures\r\n");
  const std::string videos = utf16_file("[ViewState]\r\nMode=\r\nVid=\r\nFolderType=Videos\r\n");
  // Imágenes and Vídeos themselves stay Generic and only the folders below them get the media
  // type, while Álbumes is Pictures from its top folder down.
  EXPECT_EQ(ini_of("D:\\Biblioteca\\Imágenes"), generic);
  EXPECT_EQ(ini_of("D:\\Biblioteca\\Imágenes\\2024"), pictures);
  EXPECT_EQ(ini_of("D:\\Biblioteca\\Imágenes\\2024\\Viaje"), pictures);
  EXPECT_EQ(ini_of("D:\\Biblioteca\\Álbumes"), pictures);
  EXPECT_EQ(ini_of("D:\\Biblioteca\\Álbumes\\Roma"), pictures);
  EXPECT_EQ(ini_of("D:\\Biblioteca\\Vídeos"), generic);
  EXPECT_EQ(ini_of("D:\\Biblioteca\\Vídeos\\2023"), videos);
  EXPECT_FALSE(pc_.exists("D:\\Otros\\desktop.ini"));
  EXPECT_FALSE(pc_.exists("D:\\Otros\\Dentro\\desktop.ini"));
  EXPECT_FALSE(pc_.exists("D:\\Biblioteca\\Documentos\\desktop.ini"));
  EXPECT_FALSE(pc_.exists("D:\\Biblioteca\\desktop.ini"));

  // The kind folder itself may be a junction; it is labelled through it.
  ASSERT_TRUE(os().files().remove_tree_no_follow("D:\\Biblioteca\\Vídeos"));
  ASSERT_TRUE(os().files().create_junction("D:\\Biblioteca\\Vídeos", "D:\\Fuera\\Imágenes"));
  label_library_folders("D:\\Biblioteca");
  // Read by the target's own path, outside the library, to show that the file really landed behind
  // the junction.
  EXPECT_EQ(pc_.read("D:\\Fuera\\Imágenes\\desktop.ini"), generic);
}

TEST_F(LibraryWindowsTest, CapturesPointsAtTheScreenRecordingsAndTheOldEmptyFolderGoes) {
  // The this-> is needed: inside its own initializer a plain `context` would already mean the new
  // local variable.
  auto context = this->context();
  const std::string videos = "D:\\Biblioteca\\Vídeos";
  const std::string target = videos + "\\Grabaciones de pantalla";
  // Without the screen recordings folder nothing at all is touched.
  pc_.mkdirs(videos + "\\Captures");
  redirect_captures_folder(videos, context);
  EXPECT_TRUE(shell_log().empty());
  EXPECT_TRUE(pc_.exists(videos + "\\Captures"));

  pc_.mkdirs(target);
  // The registered path is on C:, yet the folder expected to go is the Captures below the `videos`
  // argument.
  set_captures("C:\\Users\\usuario\\Videos\\Captures");
  redirect_captures_folder(videos, context);
  EXPECT_EQ(captures(), target);
  ASSERT_EQ(shell_log().size(), 1u);
  EXPECT_NE(shell_log()[0].find(R"("call":"SHSetKnownFolderPath")"), std::string::npos);
  EXPECT_FALSE(pc_.exists(videos + "\\Captures"));

  // Only ASCII letters compare without case: "VÍDEOS" names another folder and is set again.
  set_captures("d:\\biblioteca\\VÍDEOS\\grabaciones de pantalla\\");
  redirect_captures_folder(videos, context);
  // One more call than before. Folding A-Z makes the rest of the path equal, but the bytes of "Í"
  // and "í" still differ, so the two paths do not match.
  EXPECT_EQ(shell_log().size(), 2u);
  // Already there in other ASCII case: not set again; an emptied Captures still goes, one
  // holding a file stays.
  set_captures("D:\\BIBLIOTECA\\Vídeos\\Grabaciones de pantalla");
  // A desktop.ini alone still counts as empty, so this recreated Captures is removed together with
  // the file.
  pc_.write(videos + "\\Captures\\desktop.ini");
  redirect_captures_folder(videos, context);
  EXPECT_EQ(shell_log().size(), 2u);
  EXPECT_FALSE(pc_.exists(videos + "\\Captures"));
  pc_.write(videos + "\\Captures\\clip.mp4");
  redirect_captures_folder(videos, context);
  EXPECT_TRUE(pc_.exists(videos + "\\Captures\\clip.mp4"));

  // A refused change leaves Captures where it was.
  set_captures("C:\\Users\\usuario\\Videos\\Captures");
  pc_.pc().faults().fail_next("SHSetKnownFolderPath", 1, 0x80070005);
  redirect_captures_folder(videos, context);
  EXPECT_EQ(captures(), "C:\\Users\\usuario\\Videos\\Captures");
  // The log still holds the earlier successful calls, so only its last line belongs to the refused
  // one, which is logged as well.
  EXPECT_NE(shell_log().back().find(R"("outcome":"failed")"), std::string::npos);
}

}  // namespace
}  // namespace quib::organizer
