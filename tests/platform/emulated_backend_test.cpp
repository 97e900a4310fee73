// The emulated backend's own mechanics, below the platform interface: failure injection, the
// extended attributes that hold Windows-only facts, how links are stored on the host, case
// ambiguity on the host, pc.json reading and writing, the error table and the request log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/emulated/emulated_state.h"
#include "platform/emulated/host_watch.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/win_errors.h"
#include "platform/listing_names.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "support/test_pc.h"

namespace quib {
namespace {

namespace fs = std::filesystem;
using platform::Follow;
using platform::emulated::EmulatedPlatform;
using platform::emulated::PcConfig;
namespace attr = platform::attr;
namespace reparse = platform::reparse;
namespace emulated = platform::emulated;

// The tests list this folder and compare the whole result, so it must hold nothing but what the
// test itself puts there.
constexpr const char* kDocs = "C:\\Users\\usuario\\Documents";

// Gives 0 for success, so one comparison covers both outcomes of a call; error() is read only when
// the result holds an error.
template <class T>
std::uint32_t code_of(const OsResult<T>& result) {
  return result ? 0 : result.error().code;
}

// The name may itself hold backslashes, as in "Árbol\\sub\\solo.txt", to reach folders further
// down.
std::string in_docs(std::string_view name) { return std::string(kDocs) + "\\" + std::string(name); }

// Reads an extended attribute straight from the host item, past the platform, to show what is
// really stored. Nothing comes back when the attribute is missing, and also when its value is
// longer than the 256-byte buffer, since lgetxattr then fails.
std::optional<std::string> xattr(const fs::path& host, const char* name) {
  char buffer[256];
  // The "l" form reads a link's own attribute instead of its target's.
  ssize_t n = ::lgetxattr(host.c_str(), name, buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  // The value has no terminating zero, so its length has to come from n.
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Writes on the host as another program would, without going through the platform. Missing parent
// folders are made first, and an existing file is truncated and keeps its inode.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Takes the bytes as they are on the host; a file that cannot be opened gives an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Failures are queued under the name of the Windows function that a platform method stands for:
// disk_space answers to "GetDiskFreeSpaceEx", rename to "MoveFileEx". Each name keeps its own
// count.
TEST(EmulatedFaults, TheNextCallsOfAnOperationFailWithTheGivenCode) {
  test::TestPc pc;
  pc.write(in_docs("a.txt"));
  pc.write(in_docs("b.txt"));
  // The count of 2 belongs to the operation and not to a path: deleting a.txt takes the first
  // failure, deleting c.txt the second, and the third delete goes through.
  pc.pc().faults().fail_next("DeleteFile", 2, win::kAccessDenied);
  auto first = os().files().delete_file(in_docs("a.txt"));
  ASSERT_FALSE(first);
  // The injected code arrives with its Windows message, as a real failure of that code would.
  EXPECT_EQ(first.error(), (OsError{5, "Acceso denegado."}));
  // Other operations are untouched while the count lasts.
  EXPECT_TRUE(os().files().rename(in_docs("b.txt"), in_docs("c.txt")));
  EXPECT_EQ(code_of(os().files().delete_file(in_docs("c.txt"))), win::kAccessDenied);
  EXPECT_TRUE(os().files().delete_file(in_docs("a.txt")));
  EXPECT_TRUE(os().files().delete_file(in_docs("c.txt")));

  // Three operations are armed at once, and each fails in its own call below whatever the order in
  // which they are asked.
  pc.pc().faults().fail_next("GetDiskFreeSpaceEx", 1, win::kNotReady);
  pc.pc().faults().fail_next("CopyFile", 1, win::kDiskFull);
  pc.pc().faults().fail_next("GetSystemDirectory", 1, 8);
  EXPECT_EQ(code_of(os().volumes().disk_space("C:\\")), win::kNotReady);
  EXPECT_TRUE(os().volumes().disk_space("C:\\"));
  pc.write(in_docs("d.txt"));
  // The injected failure must also leave no target behind, which the next check confirms.
  EXPECT_EQ(code_of(os().files().copy_file(in_docs("d.txt"), in_docs("e.txt"))), win::kDiskFull);
  EXPECT_FALSE(pc.exists(in_docs("e.txt")));
  EXPECT_EQ(code_of(os().env().system_directory()), 8u);

  pc.pc().faults().fail_next("WriteFile", 1, win::kDiskFull);
  // Drops what is still queued: without this the write below would take the disk-full failure.
  pc.pc().faults().clear();
  EXPECT_TRUE(platform::write_file(os().files(), in_docs("f.txt"), "x"));
}

// A listing that breaks off midway is not an error as a whole: the call succeeds, hands over the
// entries read so far and gives the reason in "stopped".
TEST(EmulatedFaults, AListingStopsAfterTheGivenNumberOfEntries) {
  test::TestPc pc;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) pc.write(in_docs(name));
  // With 0 the listing stops before its first entry; with 2 it gives a.txt and b.txt and stops
  // before c.txt.
  for (int passes : {0, 2}) {
    SCOPED_TRACE(passes);
    // The number is how many entries pass before the failure, not how many failures there are.
    pc.pc().faults().fail_after_at("FindNextFile", kDocs, passes, win::kAccessDenied);
    // A failure meant for another folder leaves this one alone.
    pc.pc().faults().fail_next_at("FindFirstFile", "C:\\Users", 1, win::kAccessDenied);
    // The failure armed for C:\Users is still waiting here, since this listing is of another
    // folder.
    auto listing = os().files().list_entries(kDocs);
    ASSERT_TRUE(listing);
    std::vector<std::string> names;
    for (const auto& entry : listing->entries) names.push_back(entry.name);
    const std::vector<std::string> all = {"a.txt", "b.txt", "c.txt"};
    // The expected names are the first "passes" of the full list, which relies on the listing
    // coming in byte order.
    EXPECT_EQ(names, std::vector<std::string>(all.begin(), all.begin() + passes));
    ASSERT_TRUE(listing->stopped);
    EXPECT_EQ(listing->stopped->code, win::kAccessDenied);
    // One failure only: the next listing is whole.
    auto again = os().files().list_entries(kDocs);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->entries.size(), 3u);
    EXPECT_FALSE(again->stopped);
    // Takes the failure armed for C:\Users, so that none is left over for the next round of the
    // loop.
    EXPECT_EQ(code_of(os().files().list_entries("C:\\Users")), win::kAccessDenied);
    EXPECT_TRUE(os().files().list_entries("C:\\Users"));
  }
}

// The delete runs on its own thread because a paused operation blocks its caller until resume. The
// checks between pause and resume must not leave the test early: the jthread's destructor would
// then join a thread that still waits.
TEST(EmulatedFaults, APausedOperationWaitsUntilResumed) {
  test::TestPc pc;
  pc.write(in_docs("a.txt"));
  pc.pc().faults().pause("DeleteFile");
  // Atomic because the deleting thread writes it while this one reads it.
  std::atomic<bool> deleted{false};
  std::jthread deleter([&] { deleted = os().files().delete_file(in_docs("a.txt")).has_value(); });
  // Other operations go on meanwhile.
  EXPECT_TRUE(os().files().stat(in_docs("a.txt"), Follow::NoLinks));
  // This holds whether the other thread already waits in the delete or has yet to reach it, so the
  // check does not depend on timing.
  EXPECT_FALSE(deleted);
  // Must come before the join, which would otherwise wait for ever.
  pc.pc().faults().resume("DeleteFile");
  deleter.join();
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(pc.exists(in_docs("a.txt")));
}

// A test cannot reach the fault object of another process, so failures can also be left in
// state/failures.json. Opening the PC takes them over and removes the file.
TEST(EmulatedFaults, FailuresQueuedOnDiskGoToTheNextProcessThatOpensThePc) {
  test::TestPc pc;
  pc.write(in_docs("a.txt"));
  // "Malo" has a count that is not a number; it must not keep the well-formed entries beside it
  // from being taken.
  write_text(pc.dir() / "state" / "failures.json",
             R"({"MoveFileEx": {"count": 1, "code": 112}, "Malo": {"count": "x"},)"
             R"( "DeleteFile": {"count": 1, "code": 5, "skip": 1}})");
  // A second platform on the same folder plays the part of the other process.
  auto second = EmulatedPlatform::open(pc.dir());
  ASSERT_TRUE(second);
  EXPECT_FALSE(fs::exists(pc.dir() / "state" / "failures.json"));
  auto& files = (*second)->files();
  // Code 112 was queued once: this rename takes it, and the same rename repeated on the next line
  // succeeds.
  EXPECT_EQ(code_of(files.rename(in_docs("a.txt"), in_docs("b.txt"))), win::kDiskFull);
  EXPECT_TRUE(files.rename(in_docs("a.txt"), in_docs("b.txt")));
  // A queued failure can let calls through first.
  pc.write(in_docs("c.txt"));
  pc.write(in_docs("d.txt"));
  // "skip" is 1, so this delete passes; the next one takes the single failure, and the one after
  // that passes again.
  EXPECT_TRUE(files.delete_file(in_docs("c.txt")));
  EXPECT_EQ(code_of(files.delete_file(in_docs("d.txt"))), win::kAccessDenied);
  EXPECT_TRUE(files.delete_file(in_docs("d.txt")));
  // The queue was taken by that one opener.
  auto third = EmulatedPlatform::open(pc.dir());
  ASSERT_TRUE(third);
  // This rename succeeds although "MoveFileEx" was in the queue, as the second opener had already
  // removed it.
  EXPECT_TRUE((*third)->files().rename(in_docs("b.txt"), in_docs("a.txt")));
}

TEST(EmulatedStorage, WindowsOnlyFactsLiveInExtendedAttributesAndMoveWithTheFile) {
  test::TestPc pc;
  auto& files = os().files();
  pc.write(in_docs("f.txt"));
  // A file with nothing special about it carries no attribute at all; the facts are stored once
  // they are set.
  EXPECT_EQ(xattr(pc.host(in_docs("f.txt")), emulated::kAttrsXattr), std::nullopt);
  // kDirectory is passed on purpose: it describes what the item is, so storage must drop it and
  // keep only the hidden bit.
  ASSERT_TRUE(files.set_attributes(in_docs("f.txt"), attr::kHidden | attr::kDirectory));
  ASSERT_TRUE(files.set_owner_sid(in_docs("f.txt"), "S-1-5-18"));
  const platform::FileTime created{platform::FileDuration{15'000'000'000'000'000}};
  ASSERT_TRUE(files.set_times(in_docs("f.txt"), created, std::nullopt, std::nullopt));
  // Extended attributes belong to the host file and not to its name, so a host rename carries them
  // along without copying.
  ASSERT_TRUE(files.rename(in_docs("f.txt"), in_docs("g.txt")));
  fs::path host = pc.host(in_docs("g.txt"));
  EXPECT_EQ(host.filename(), "g.txt");
  // Bits that describe the item itself are not stored.
  EXPECT_EQ(xattr(host, emulated::kAttrsXattr), "2");
  // Values are stored as plain text: the owner as its SID, and the creation time below as the
  // decimal count of the FileTime given above.
  EXPECT_EQ(xattr(host, emulated::kOwnerXattr), "S-1-5-18");
  EXPECT_EQ(xattr(host, emulated::kCtimeXattr), "15000000000000000");
  EXPECT_EQ(files.stat(in_docs("g.txt"), Follow::NoLinks).value().attributes, attr::kHidden);
  // An account name is not a SID, so it is refused with 1337, the Windows code for an invalid SID.
  EXPECT_EQ(code_of(files.set_owner_sid(in_docs("g.txt"), "usuario")), 1337u);
}

// Windows deletes no read-only file, by path or in a tree (DeleteFileW and FileDispositionInfo
// alike answer 5), and the emulated PC agrees, wherever the delete comes from.
TEST(EmulatedStorage, AReadOnlyFileIsDeletedByNoPath) {
  test::TestPc pc;
  auto& files = os().files();
  pc.write(in_docs("Árbol\\sub\\solo.txt"), "fijo");
  ASSERT_TRUE(files.set_attributes(in_docs("Árbol\\sub\\solo.txt"), attr::kReadOnly));
  // The same read-only file is tried in three ways: by its path, inside a tree removal, and
  // through a held folder. Each has its own way into the backend, so each is checked.
  EXPECT_EQ(code_of(files.delete_file(in_docs("Árbol\\sub\\solo.txt"))), win::kAccessDenied);
  EXPECT_EQ(code_of(files.remove_tree_no_follow(in_docs("Árbol"))), win::kAccessDenied);
  auto folder = files.open_folder_no_follow(in_docs("Árbol\\sub"), platform::MissingFolders::Fail);
  ASSERT_TRUE(folder);
  EXPECT_EQ(code_of((*folder)->remove("solo.txt")), win::kAccessDenied);
  // Lets the held folder go, so that the test keeps no hold on "sub" when the tree is removed at
  // the end.
  folder->reset();
  EXPECT_EQ(pc.read(in_docs("Árbol\\sub\\solo.txt")), "fijo");
  // set_attributes replaces the whole set, so giving kArchive alone clears kReadOnly, and the tree
  // removal that failed above now succeeds.
  ASSERT_TRUE(files.set_attributes(in_docs("Árbol\\sub\\solo.txt"), attr::kArchive));
  EXPECT_TRUE(files.remove_tree_no_follow(in_docs("Árbol")));
  EXPECT_FALSE(pc.exists(in_docs("Árbol")));
}

// A cloud placeholder is a reparse point but not a link: its tag stands for no other name, so the
// path still leads to the file's own data.
TEST(EmulatedStorage, CloudPlaceholdersCarryANonSurrogateTag) {
  test::TestPc pc;
  auto& files = os().files();
  pc.write(in_docs("nube.docx"), "datos");
  fs::path host = pc.host(in_docs("nube.docx"));
  // The tag is put straight into the host file's storage; the platform's stat then has to report
  // it.
  ASSERT_TRUE(emulated::store_reparse_tag(host, reparse::kCloud));
  ASSERT_TRUE(files.set_attributes(in_docs("nube.docx"),
                                   attr::kArchive | attr::kOffline | attr::kRecallOnDataAccess));
  auto stat = files.stat(in_docs("nube.docx"), Follow::NoLinks);
  ASSERT_TRUE(stat);
  EXPECT_TRUE(stat->is_reparse_point());
  EXPECT_FALSE(stat->is_name_surrogate());
  EXPECT_EQ(stat->reparse_tag, reparse::kCloud);
  // kReparsePoint was not among the attributes set above: stat adds it because a tag is stored.
  EXPECT_EQ(stat->attributes,
            attr::kArchive | attr::kOffline | attr::kRecallOnDataAccess | attr::kReparsePoint);
  EXPECT_EQ(pc.read(in_docs("nube.docx")), "datos");
  // A copy is a full local file.
  ASSERT_TRUE(files.copy_file(in_docs("nube.docx"), in_docs("copia.docx")));
  EXPECT_EQ(files.stat(in_docs("copia.docx"), Follow::NoLinks).value().attributes, attr::kArchive);
  // A name-surrogate tag cannot be faked through storage: links are host links.
  ASSERT_TRUE(emulated::store_reparse_tag(host, reparse::kMountPoint));
  // The mount-point tag is stored, yet stat ignores it and reports an ordinary file, since what
  // makes a link is the host link itself.
  EXPECT_FALSE(files.stat(in_docs("nube.docx"), Follow::NoLinks).value().is_reparse_point());
}

// The PC is built, moved whole to another folder and opened there. Absolute host links would still
// point to the old place, so following them after the move shows that they are relative.
TEST(EmulatedStorage, LinksAreStoredRelativeSoThePcFolderCanMove) {
  fs::path moved;
  {
    test::TestPc pc;
    auto& files = os().files();
    pc.write("C:\\Datos\\a.txt", "a");
    ASSERT_TRUE(files.create_junction("C:\\Users\\usuario\\Enlace", "C:\\Datos"));
    ASSERT_TRUE(
        files.create_symbolic_link(in_docs("a.txt"), "C:\\Datos\\a.txt", platform::LinkKind::File));
    ASSERT_TRUE(
        files.create_symbolic_link(in_docs("dir"), "c:\\datos", platform::LinkKind::Directory));
    fs::path users = pc.dir() / "drives" / "C" / "Users" / "usuario";
    // The ending of the stored target tells the kinds of link apart: "/" for a junction, nothing
    // for a file link and "/." for a directory link. From Users/usuario two steps up reach the
    // drive's root; from Documents it takes three.
    EXPECT_EQ(fs::read_symlink(users / "Enlace"), "../../Datos/");
    EXPECT_EQ(fs::read_symlink(users / "Documents" / "a.txt"), "../../../Datos/a.txt");
    // The link was asked for as "c:\\datos" but is stored with the folder's real spelling, because
    // the host tells cases apart.
    EXPECT_EQ(fs::read_symlink(users / "Documents" / "dir"), "../../../Datos/.");

    moved = pc.dir().string() + "-movido";
    fs::rename(pc.dir(), moved);
    {
      // The inner block closes this platform before the folder is moved back under it.
      auto elsewhere = EmulatedPlatform::open(moved);
      ASSERT_TRUE(elsewhere);
      auto& there = (*elsewhere)->files();
      EXPECT_EQ(platform::read_file(there, "C:\\Users\\usuario\\Enlace\\a.txt").value_or(""), "a");
      EXPECT_EQ(platform::read_file(there, in_docs("a.txt")).value_or(""), "a");
      // The relative host target is turned back into a full Windows path when it is asked for.
      EXPECT_EQ(there.link_target(in_docs("dir")).value_or(""), "C:\\Datos");
    }
    // Moved back before pc goes out of scope, so that TestPc finds its folder where it made it.
    fs::rename(moved, pc.dir());
  }
}

// Links made on the host can point anywhere, so each lookup has to stop at the edge of the PC. Two
// ways out are tried: an absolute target, and a relative one that climbs above the drive.
TEST(EmulatedStorage, HostLinksNeverLeadOutOfThePc) {
  test::TestPc pc;
  auto& files = os().files();
  // A sibling of the PC's folder, so it lies outside although the two paths begin alike: comparing
  // plain text prefixes would take it for part of the PC.
  fs::path outside = pc.dir().string() + "-fuera";
  write_text(outside / "secreto.txt", "no");
  fs::create_directory_symlink(outside, pc.host("C:\\Users\\usuario\\Fuera"));
  fs::create_symlink("../../../../../../../..", pc.host("C:\\Users\\usuario\\Arriba"));
  // Made on the host without a mark: a link to a folder is a junction.
  auto listed = files.stat("C:\\Users\\usuario\\Fuera", Follow::NoLinks);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->reparse_tag, reparse::kMountPoint);
  for (const char* path :
       {"C:\\Users\\usuario\\Fuera\\secreto.txt", "C:\\Users\\usuario\\Arriba\\etc"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(code_of(files.stat(path, Follow::Links)), emulated::kCantAccessFile);
    // host_path has to refuse as well, since its caller would go on to use the path directly on
    // the host.
    EXPECT_EQ(code_of(files.host_path(path)), emulated::kCantAccessFile);
  }
  EXPECT_EQ(code_of(files.link_target("C:\\Users\\usuario\\Fuera")), emulated::kCantAccessFile);
  // Removes the link and not the folder it leads to; the file outside must still have its text
  // afterwards.
  EXPECT_TRUE(files.remove_directory("C:\\Users\\usuario\\Fuera"));
  EXPECT_EQ(read_text(outside / "secreto.txt"), "no");
  // This folder is not below the PC's own, so the test has to remove it.
  fs::remove_all(outside);

  // A loop of links ends.
  fs::create_directory_symlink("B/", pc.host("C:\\A"));
  // A leads to B and B back to A, both in the form of junctions. The lookup has to give up with an
  // error instead of going round for ever.
  fs::create_directory_symlink("A/", pc.host("C:\\B"));
  EXPECT_EQ(code_of(files.stat("C:\\A\\x", Follow::Links)), emulated::kCantResolveName);
}

// The host can hold names that Windows would take for the same one, so lookups need a fixed rule
// to choose between them.
TEST(EmulatedLookup, NamesThatDifferOnlyInCaseOnTheHost) {
  test::TestPc pc;
  auto& files = os().files();
  fs::path folder = pc.host(kDocs);
  // Written on the host, because through the platform the second spelling would find the first
  // file.
  for (const char* name : {"foto.jpg", "FOTO.jpg", "b", "a", "Á", "B"})
    write_text(folder / name, name);
  // The exact spelling wins; otherwise the first in byte order.
  EXPECT_EQ(platform::read_file(files, in_docs("foto.jpg")).value_or(""), "foto.jpg");
  EXPECT_EQ(platform::read_file(files, in_docs("FOTO.jpg")).value_or(""), "FOTO.jpg");
  // "Foto.JPG" matches neither twin exactly. "FOTO.jpg" comes first because "F" is byte 0x46 and
  // "f" is 0x66.
  EXPECT_EQ(files.final_path(in_docs("Foto.JPG")).value_or(""), in_docs("FOTO.jpg"));
  // Case is ignored for accented letters too, and not just for ASCII.
  EXPECT_EQ(files.final_path(in_docs("á")).value_or(""), in_docs("Á"));
  // The lower-case twin is another item, so renaming onto it is refused.
  EXPECT_EQ(code_of(files.rename(in_docs("foto.jpg"), in_docs("Foto.jpg"))), win::kAlreadyExists);
  std::vector<std::string> names;
  auto listing = files.list(kDocs);
  ASSERT_TRUE(listing);
  for (const auto& entry : *listing) names.push_back(entry.name);
  // Plain byte order puts capitals before small letters, and "Á" last because its UTF-8 form
  // begins with 0xC3.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "FOTO.jpg", "a", "b", "foto.jpg", "Á"}));
}

TEST(EmulatedLookup, ParsingWindowsPaths) {
  struct Case {
    const char* path;
    std::uint32_t code;
    const char* text;  // the parsed path written back
  };
  // In "C:\\a\\..\\..\\b" the second ".." finds nothing left to drop and stays at the root. Dots
  // and spaces at the end of a name are cut, except after "\\\\?\\", which takes names literally.
  // Paths that depend on a current folder or drive, such as "C:a" and "\\a", are not found, and
  // network paths have their own code.
  const Case cases[] = {
      {"c:\\a\\b", 0, "C:\\a\\b"},
      {"C:", 0, "C:\\"},
      {"C:/a//b/", 0, "C:\\a\\b"},
      {"C:\\a\\..\\..\\b\\.\\c", 0, "C:\\b\\c"},
      {"C:\\a.\\b  ", 0, "C:\\a\\b"},
      {"\\\\?\\C:\\a.", 0, "C:\\a."},
      {"\\\\servidor\\compartido", win::kBadNetPath, ""},
      {"\\\\?\\UNC\\servidor\\compartido", win::kBadNetPath, ""},
      {"C:a", win::kPathNotFound, ""},
      {"\\a", win::kPathNotFound, ""},
      {"relativo\\a", win::kPathNotFound, ""},
      {"", win::kPathNotFound, ""},
      {"C:\\a?b", win::kInvalidName, ""},
      {"C:\\a\tb", win::kInvalidName, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto parsed = emulated::parse_windows_path(c.path);
    EXPECT_EQ(code_of(parsed), c.code);
    if (parsed) {
      // Written back from the parsed parts, so the capital drive letter and the cleaned names are
      // checked together.
      EXPECT_EQ(emulated::windows_text(parsed->drive, parsed->names), c.text);
    }
  }
}

TEST(EmulatedConfig, PcJsonIsReadStrictly) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  fs::path dir = fs::temp_directory_path() / ("quib-pcjson-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A missing file has its own code, so a caller can tell it from one that is there but not valid.
  EXPECT_EQ(code_of(emulated::load_pc_config(dir)), win::kFileNotFound);
  // Numbers must be written as whole and not negative: 1e3 is refused although it equals 1000. A
  // value of the wrong type is refused, not converted.
  const char* invalid[] = {
      "no es json",
      "{}",
      R"({"drives": "C"})",
      R"({"drives": [{"type": "fixed"}]})",
      R"({"drives": [{"letter": "CD"}]})",
      R"({"drives": [{"letter": "C", "serial": 1.5}]})",
      R"({"drives": [{"letter": "C", "totalBytes": 1e3}]})",
      R"({"drives": [{"letter": "C", "freeBytes": -1}]})",
      R"({"drives": [{"letter": "C", "readOnly": "no"}]})",
      R"({"drives": [{"letter": "C", "type": "floppy"}]})",
      R"({"drives": [], "elevation": "quizá"})",
      R"({"drives": [], "environment": {"A": 1}})",
      R"({"drives": [], "user": "usuario"})",
      R"({"drives": [], "tools": [{"program": "x", "args": [1]}]})",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    write_text(dir / "pc.json", text);
    auto loaded = emulated::load_pc_config(dir);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), (OsError{13, "Los datos no son válidos."}));
  }
  // Unknown keys are passed over, at the top and inside a drive, while known ones are read
  // strictly. The small drive letter is stored as a capital.
  write_text(dir / "pc.json",
             R"({"drives": [{"letter": "d", "otra": 1, "type": "removable", "serial": 7}],
                 "desconocida": true, "user": {"name": "ana"}})");
  auto loaded = emulated::load_pc_config(dir);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->drives.size(), 1u);
  EXPECT_EQ(loaded->drives[0].letter, 'D');
  EXPECT_EQ(loaded->drives[0].type, platform::DriveType::Removable);
  EXPECT_EQ(loaded->drives[0].serial, 7u);
  EXPECT_TRUE(loaded->drives[0].present);
  EXPECT_EQ(loaded->user_name, "ana");
  // The file names the user but gives no SID, so the default of PcConfig stays.
  EXPECT_EQ(loaded->user_sid, PcConfig{}.user_sid);
  // Lookup by letter ignores case; a drive that is not configured gives null, which callers have
  // to check before use.
  ASSERT_NE(loaded->drive('d'), nullptr);
  EXPECT_EQ(loaded->drive('C'), nullptr);

  // What is saved reads back the same.
  PcConfig config = emulated::minimal_pc_config();
  // The fields changed here are set so that one lost in saving would show after reading back.
  config.drives[0].read_only = true;
  config.drives[0].fail_volume_query = true;
  config.elevation = emulated::ElevationPolicy::Refuse;
  config.tools = {{"C:\\Windows\\System32\\cmd.exe", {"/c", "**"}, 3, "salida", "error"}};
  ASSERT_TRUE(emulated::save_pc_config(dir, config));
  auto back = emulated::load_pc_config(dir);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->environment, config.environment);
  EXPECT_EQ(back->known_folders, config.known_folders);
  EXPECT_EQ(back->drives[0].serial, 0x5A3C1F20u);
  EXPECT_EQ(back->drives[0].total_bytes, config.drives[0].total_bytes);
  EXPECT_TRUE(back->drives[0].read_only);
  EXPECT_TRUE(back->drives[0].fail_volume_query);
  EXPECT_EQ(back->elevation, emulated::ElevationPolicy::Refuse);
  ASSERT_EQ(back->tools.size(), 1u);
  EXPECT_EQ(back->tools[0].args, (std::vector<std::string>{"/c", "**"}));
  EXPECT_EQ(back->tools[0].out, "salida");
  EXPECT_EQ(back->tools[0].exit_code, 3u);
  fs::remove_all(dir);
}

TEST(EmulatedConfig, ChangesToPcJsonAreSeenOnTheNextQuery) {
  test::TestPc pc;
  // Saves in quick succession with equal sizes still count as changes.
  for (std::uint64_t free : {11u, 22u, 33u, 44u}) {
    pc.edit([&](PcConfig& config) { config.drive('C')->free_bytes = free; });
    EXPECT_EQ(os().volumes().disk_space("C:\\").value().free_bytes, free);
  }
  // 300 characters are more than the classic 260-character path limit, so this shows that the
  // value is not cut.
  pc.edit([](PcConfig& config) { config.system_directory = std::string(300, 'x'); });
  EXPECT_EQ(os().env().system_directory().value_or("").size(), 300u);
  // The drive's folder is still on the host, yet its paths answer "not ready", as those of a drive
  // without a disk do.
  pc.edit([](PcConfig& config) { config.drive('C')->present = false; });
  EXPECT_EQ(code_of(os().files().stat(kDocs, Follow::NoLinks)), win::kNotReady);
}

// However another program changes pc.json, the next query sees it, also when the change keeps
// its size and lands within one tick of the file system's clock.
TEST(EmulatedConfig, PcJsonWrittenByOthersIsSeenAtOnce) {
  test::TestPc pc;
  const fs::path file = pc.dir() / "pc.json";
  const std::string original = read_text(file);
  const std::string free_text = std::to_string(os().volumes().disk_space("C:\\")->free_bytes);
  // The lambda below searches for this same text and replaces it, so it must be there: replacing
  // at npos would throw.
  ASSERT_NE(original.find(free_text), std::string::npos);
  // The text of pc.json with C:'s free bytes changed to a number of the same length.
  auto with_free = [&](int last_digit) {
    std::string text = original;
    std::string value = free_text;
    // Changing just the last digit keeps the length, and so the file's size. For example, 500 with
    // digit 7 becomes 507.
    value.back() = static_cast<char>('0' + last_digit);
    text.replace(text.find(free_text), free_text.size(), value);
    return std::make_pair(text, std::stoull(value));
  };
  struct Way {
    const char* what;
    std::function<void(const std::string&)> write;
  };
  const Way ways[] = {
      {"rewritten in place", [&](const std::string& text) { write_text(file, text); }},
      {"replaced by another file",
       [&](const std::string& text) {
         write_text(pc.dir() / "nuevo.json", text);
         // The rename puts a new inode under the old name, so a watch bound to the old file alone
         // would miss it.
         fs::rename(pc.dir() / "nuevo.json", file);
       }},
      {"removed and written again",
       [&](const std::string& text) {
         fs::remove(file);
         EXPECT_TRUE(os().volumes().disk_space("C:\\"));  // the last description stays
         write_text(file, text);
       }},
  };
  // Runs from 1 to 9 over three ways of three rounds each, so it stays a single digit and no write
  // repeats the number before it.
  int digit = 1;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    for (int round = 0; round < 3; ++round, ++digit) {
      auto [text, free] = with_free(digit);
      way.write(text);
      // Asked straight after the write, with no wait, so a change noticed late would fail here.
      EXPECT_EQ(os().volumes().disk_space("C:\\").value().free_bytes, free);
    }
  }
}

// Each thread works in a folder of its own, so a failure would come from the state the threads
// share, such as the description that is reloaded meanwhile, and not from their files meeting.
TEST(EmulatedConfig, ThreadsWorkOnFilesWhilePcJsonChanges) {
  test::TestPc pc;
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  {
    // The jthreads join when the vector goes out of scope at the end of this block, so the failure
    // count is final when it is read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the thread runs.
      workers.emplace_back([&failures, t] {
        auto& files = os().files();
        const std::string mine = in_docs("hilo" + std::to_string(t));
        if (!files.create_directory(mine)) ++failures;
        for (int i = 0; i < kRounds; ++i) {
          const std::string a = mine + "\\a.txt";
          const std::string b = mine + "\\B.txt";
          if (!platform::write_file(files, a, "x")) ++failures;
          if (!files.rename(a, b)) ++failures;
          // Asks with other capitals in both the folder and the file, so the search without case
          // also runs while files and pc.json change.
          std::string other_case = in_docs("HILO" + std::to_string(t) + "\\b.TXT");
          if (!files.stat(other_case, Follow::Links)) ++failures;
          if (!files.list(mine)) ++failures;
          // Leaves the folder empty again, so each round starts from the same state.
          if (!files.delete_file(b)) ++failures;
        }
      });
    }
    for (std::uint64_t free = 1; free <= 20; ++free) {
      pc.edit([&](PcConfig& config) { config.drive('C')->free_bytes = free; });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  // The last edit wrote 20, so any other number here would mean that an older description was
  // kept.
  EXPECT_EQ(os().volumes().disk_space("C:\\").value().free_bytes, 20u);
}

TEST(EmulatedErrors, HostErrorsBecomeWindowsCodes) {
  struct Case {
    int err;
    std::uint32_t code;
  };
  // Several host errors share one Windows code: EACCES, EPERM and EISDIR all become 5.
  const Case cases[] = {
      {ENOENT, 2},      {EACCES, 5},   {EPERM, 5},   {EXDEV, 17},         {EEXIST, 183},
      {ENOTEMPTY, 145}, {ENOSPC, 112}, {EROFS, 19},  {ENAMETOOLONG, 206}, {EISDIR, 5},
      {ENOTDIR, 267},   {EBADF, 6},    {EINVAL, 87},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(emulated::code_from_errno(c.err), c.code);
    EXPECT_EQ(emulated::errno_error(c.err).code, c.code);
  }
  EXPECT_EQ(emulated::windows_message(32),
            "El proceso no tiene acceso al archivo porque está siendo utilizado por otro proceso.");
  EXPECT_EQ(emulated::windows_message(183), "No se puede crear un archivo que ya existe.");
  EXPECT_EQ(emulated::windows_message(80), "El archivo existe.");
  EXPECT_EQ(emulated::windows_message(145), "El directorio no está vacío.");
  // A code without a message of its own still gets a general text instead of an empty one.
  EXPECT_EQ(emulated::windows_message(999999), "Error desconocido del sistema.");
  EXPECT_EQ(emulated::win_error(3),
            (OsError{3, "El sistema no puede encontrar la ruta especificada."}));
}

TEST(EmulatedThreads, TheCallingThreadIsNamedAndLoweredOnTheHost) {
  std::string name;
  int before = 0;
  int after = 0;
  bool lowered = false;
  // The thread is joined in this same statement, so the variables it fills can be read afterwards
  // without a lock.
  std::jthread([&] {
    // 16 characters, one more than Linux keeps, so the last "2" is cut and the call must cope with
    // that.
    platform::name_current_thread("quib-analisis-12");
    char buffer[32] = {};
    ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    name = buffer;
    // On Linux the nice value belongs to each thread, and passing a thread id to getpriority reads
    // that thread's own.
    const auto tid = static_cast<id_t>(::gettid());
    before = ::getpriority(PRIO_PROCESS, tid);
    lowered = platform::lower_current_thread_priority().has_value();
    after = ::getpriority(PRIO_PROCESS, tid);
  }).join();
  // The host keeps 15 bytes of a name.
  EXPECT_EQ(name, "quib-analisis-1");
  EXPECT_TRUE(lowered);
  // A higher nice value means a lower priority; 19 is the highest there is, so the sum is capped
  // there.
  EXPECT_EQ(after, std::min(before + 2, 19));
  // Only that thread was lowered.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
  EXPECT_GT(platform::processor_count(), 0u);
}

TEST(EmulatedLog, LinesAreAppendedWhole) {
  test::TestPc pc;
  // The text is given without a line break; append_log adds it, so each call makes one line.
  emulated::append_log(pc.pc().pc_dir(), "tools.jsonl", R"({"a":1})");
  emulated::append_log(pc.pc().pc_dir(), "tools.jsonl", R"({"b":2})");
  EXPECT_EQ(read_text(pc.dir() / "log" / "tools.jsonl"), "{\"a\":1}\n{\"b\":2}\n");
}

TEST(EmulatedPc, CreatePcSeedsTheProfileAndRefusesAnExistingPc) {
  test::TestPc pc;
  for (const char* folder : {"C:\\Windows\\System32", "C:\\Program Files (x86)",
                             "C:\\Users\\usuario\\AppData\\Local\\Temp",
                             "C:\\Users\\usuario\\AppData\\LocalLow", "C:\\Users\\Public\\Desktop",
                             "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(fs::is_directory(pc.host(folder)));
    // final_path gives the stored spelling, so this also checks that the folders were made with
    // exactly these capitals.
    EXPECT_EQ(os().files().final_path(folder).value_or(""), folder);
  }
  EXPECT_TRUE(fs::exists(pc.dir() / "registry.json"));
  EXPECT_TRUE(fs::is_directory(pc.dir() / "state"));
  // Creating over an existing PC is refused, so its files cannot be taken over by a fresh seed.
  EXPECT_EQ(code_of(emulated::create_pc(pc.dir(), emulated::minimal_pc_config())),
            win::kAlreadyExists);
  EXPECT_EQ(code_of(EmulatedPlatform::open(pc.dir() / "nada")), win::kFileNotFound);
}

// Host paths that a native dialog picks map back to the Windows paths of the PC: stored
// spellings, any drive; a host path outside the drives stands for nothing.
TEST(EmulatedLookup, HostPathsMapBackToWindowsPaths) {
  test::TestPc pc;
  pc.write("C:\\Users\\usuario\\Documents\\Carta.txt", "hola");
  // Asked with the wrong capitals, host_path gives the real host spelling, and the way back from
  // it has to give the stored Windows spelling.
  auto host = os().files().host_path("c:\\users\\USUARIO\\documents\\carta.TXT");
  ASSERT_TRUE(host);
  EXPECT_EQ(os().files().windows_path_of_host(*host).value_or("(error)"),
            "C:\\Users\\usuario\\Documents\\Carta.txt");
  // A drive's own folder maps to its root, with the final backslash.
  EXPECT_EQ(os().files().windows_path_of_host((pc.dir() / "drives" / "C").string()).value_or(""),
            "C:\\");
  // Being inside the PC's folder is not enough: pc.json lies beside the drives, and "drives" is
  // above them all.
  for (const std::filesystem::path& outside :
       {pc.dir() / "pc.json", pc.dir() / "drives", std::filesystem::path("/etc/passwd")}) {
    SCOPED_TRACE(outside.string());
    auto mapped = os().files().windows_path_of_host(outside.string());
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().code, win::kPathNotFound);
  }
}

// The names that lookups without case search are read from the host at a folder's first
// question, read again and kept at its second, and then kept up to date from the kernel's change
// events; these steps count the readings.
TEST(EmulatedLookup, FolderNamesAreKeptFromTheSecondQuestionAndFollowEveryChange) {
  test::TestPc pc;
  const fs::path folder = pc.dir() / "carpeta";
  fs::create_directory(folder);
  for (const char* name : {"Foto.JPG", "b.txt", "2024"}) write_text(folder / name, name);
  emulated::HostWatch watch(pc.dir());
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* name;
    const char* answer;  // nothing answers when null
    // The running total after the step, not the readings of that step alone.
    std::uint64_t listings;
  };
  // The steps must run in this order, as each relies on what the ones before left in memory. The
  // total goes 1, 2, then stays at 2 while events suffice, and rises to 3 and 4 where the folder
  // has to be read again.
  const Step steps[] = {
      {"the first question reads the folder", nullptr, "foto.jpg", "Foto.JPG", 1},
      {"the second reads it again, with what changed meanwhile, and keeps it",
       [&] { write_text(folder / "Antes.txt", ""); }, "ANTES.TXT", "Antes.txt", 2},
      {"the next is answered from what was kept", nullptr, "FOTO.jpg", "Foto.JPG", 2},
      {"a name made on the host is learnt from its event",
       [&] { write_text(folder / "Nuevo.TXT", ""); }, "nuevo.txt", "Nuevo.TXT", 2},
      {"a name removed on the host is forgotten from its event",
       [&] { fs::remove(folder / "Nuevo.TXT"); }, "nuevo.txt", nullptr, 2},
      {"a rename on the host is learnt from its events",
       [&] { fs::rename(folder / "Foto.JPG", folder / "Otra.jpg"); }, "OTRA.JPG", "Otra.jpg", 2},
      {"a question about the name it took away reads the folder again", nullptr, "foto.jpg",
       nullptr, 3},
      {"and then answers from memory again", nullptr, "FOTO.JPG", nullptr, 3},
      {"an exchange of two names leaves both: the one renamed last is read again",
       [&] {
         ::renameat2(AT_FDCWD, (folder / "b.txt").c_str(), AT_FDCWD, (folder / "Otra.jpg").c_str(),
                     RENAME_EXCHANGE);
       },
       "otra.JPG", "Otra.jpg", 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The change comes before the lstat, so that the stat handed over describes the folder as it
    // is after the change.
    if (step.change) step.change();
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    auto found = watch.find_without_case(folder, st, step.name);
    // The outer result says whether the question could be answered, the inner optional whether a
    // name was found.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value_or("(none)"), step.answer != nullptr ? step.answer : "(none)");
    EXPECT_EQ(watch.listings(), step.listings);
  }

  // Without a watch every question reads the folder, except for a name without letters.
  emulated::HostWatch unwatched;
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  for (std::uint64_t round = 1; round <= 2; ++round) {
    EXPECT_EQ(unwatched.find_without_case(folder, st, "B.TXT").value().value_or(""), "b.txt");
    // A name without letters has no other spelling, so it is answered without a reading, and the
    // total grows by one a round instead of two.
    EXPECT_EQ(unwatched.find_without_case(folder, st, "2025").value(), std::nullopt);
    EXPECT_EQ(unwatched.listings(), round);
  }
}

// One platform call asks all its questions before it changes anything, so the change queue is
// read at its first question only; the next call reads it again and sees what changed between,
// unless another thread's call read it since the call began.
TEST(EmulatedLookup, OnePlatformCallReadsTheChangeQueueOnce) {
  test::TestPc pc;
  const fs::path folder = pc.dir() / "carpeta";
  fs::create_directory(folder);
  write_text(folder / "Foto.JPG", "");
  emulated::HostWatch watch(pc.dir());
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  // The stat is taken once and given with each question, also after files have been added to the
  // folder.
  auto find = [&](const char* name) {
    return watch.find_without_case(folder, st, name).value().value_or("(none)");
  };
  {
    // The object marks a platform call by its lifetime: questions asked while it lives share one
    // reading of the change queue.
    emulated::HostWatch::Operation call(watch);
    EXPECT_EQ(find("foto.jpg"), "Foto.JPG");
    // This is a question to the watch as well, and inside the call it causes no reading of its
    // own.
    EXPECT_EQ(watch.config_version(), 1u);
    {
      // A call begun inside another on the same thread belongs to the outer one and must not read
      // the queue again.
      emulated::HostWatch::Operation inner(watch);
      EXPECT_EQ(find("nada.txt"), "(none)");
    }
    EXPECT_EQ(find("FOTO.JPG"), "Foto.JPG");
    EXPECT_EQ(watch.drains(), 1u);
  }
  write_text(folder / "Nuevo.TXT", "");
  {
    emulated::HostWatch::Operation call(watch);
    EXPECT_EQ(find("nuevo.txt"), "Nuevo.TXT");
    // One reading for the first call and one for this one; the new file was learnt from its event.
    EXPECT_EQ(watch.drains(), 2u);
  }
  // Outside a call every question reads it.
  EXPECT_EQ(find("nuevo.txt"), "Nuevo.TXT");
  EXPECT_EQ(watch.config_version(), 1u);
  // The two questions outside a call, the name and the version, each read the queue: 2 + 2 = 4.
  EXPECT_EQ(watch.drains(), 4u);
  // Read at its first question, and kept from its second on.
  EXPECT_EQ(watch.listings(), 2u);

  // Calls on several threads share a reading of the queue that began after each of them did,
  // and only such a reading: it saw every change finished before those calls began. One call
  // begins; another begins after it on another thread, and reads the queue.
  {
    emulated::HostWatch::Operation first(watch);
    write_text(folder / "Otro.TXT", "");
    // Joined at once, so the order is fixed: the first call begins, the file is written, the
    // second call begins and reads the queue.
    std::thread([&] {
      emulated::HostWatch::Operation second(watch);
      EXPECT_EQ(find("otro.txt"), "Otro.TXT");
    }).join();
    EXPECT_EQ(watch.drains(), 5u);
    // That reading began after the first call did: the first call takes it as its own.
    EXPECT_EQ(find("OTRO.TXT"), "Otro.TXT");
    EXPECT_EQ(watch.drains(), 5u);
  }
  // A call that begins after the latest reading reads the queue again.
  std::thread([&] {
    emulated::HostWatch::Operation third(watch);
    EXPECT_EQ(find("foto.jpg"), "Foto.JPG");
  }).join();
  // The fifth reading was over before this call began, so it cannot be shared and a sixth is
  // needed.
  EXPECT_EQ(watch.drains(), 6u);
}

// More changes than the kernel queues between two questions: the events are lost, so the
// folder is read again rather than answered from what was kept.
TEST(EmulatedLookup, LostChangeEventsHaveFoldersReadAgain) {
  // Stays 0 when the limit cannot be read, and the test is then skipped; it is skipped too when
  // the limit is so high that filling the queue would take too many files.
  std::uint64_t queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued == 0 || queued > 100'000) GTEST_SKIP() << "kernel queue of " << queued << " events";
  test::TestPc pc;
  const fs::path folder = pc.dir() / "carpeta";
  fs::create_directory(folder);
  write_text(folder / "a.txt", "");
  emulated::HostWatch watch(pc.dir());
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  // Asked twice, the folder is kept.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(watch.find_without_case(folder, st, "X.TXT").value(), std::nullopt);
  }
  // Makes one file more than the queue holds, with no question in between to empty it. At a limit
  // of 16384 that is 16385 files, each with at least one event.
  for (std::uint64_t i = 0; i <= queued; ++i) write_text(folder / std::to_string(i), "");
  // Written once the queue is full, so its own event is lost and just a new reading can find it.
  write_text(folder / "x.txt", "");
  EXPECT_EQ(watch.find_without_case(folder, st, "X.TXT").value().value_or(""), "x.txt");
  // Two readings while the folder was first asked about, and a third after the events were lost.
  EXPECT_EQ(watch.listings(), 3u);
}

}  // namespace
}  // namespace quib

namespace quib {
namespace {

// A host name that is not UTF-8 stands for a Windows name that is not valid UTF-16: it cannot be
// spelt back, so every listing leaves it out and says so, and the other entries stay.
TEST(EmulatedListing, ANameThatIsNotUnicodeIsLeftOutOfEveryListingWithAWarning) {
  test::TestPc pc;
  const std::string folder = "C:\\Users\\usuario\\Documents";
  pc.write(folder + "\\bueno.txt");
  { std::ofstream(pc.host(folder) / "malo\xFF.txt") << "x"; }
  auto names_of = [](const std::vector<platform::DirEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  };
  // The whole text of stderr is compared with this, so the warning must come exactly once and name
  // the folder.
  const std::string warning = std::string(platform::kUnreadableNameSkipped) + folder + "\n";
  const std::vector<std::string> expected{"bueno.txt"};

  testing::internal::CaptureStderr();
  auto listed = os().files().list(folder);
  // Ends the capture before the ASSERT below, which could leave the test with stderr still
  // redirected. Each kind of listing gets its own capture, so one's warning cannot stand in for
  // another's.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed), expected);

  testing::internal::CaptureStderr();
  auto read = os().files().list_entries(folder);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
  ASSERT_TRUE(read);
  EXPECT_EQ(names_of(read->entries), expected);

  auto held = os().files().open_folder_no_follow(folder, platform::MissingFolders::Fail);
  ASSERT_TRUE(held);
  testing::internal::CaptureStderr();
  auto held_listed = (*held)->list();
  // A held folder is listed without its path, so the warning carries a fixed text in its place.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(platform::kUnreadableNameSkipped) +
                                                        std::string(platform::kHeldFolder) + "\n");
  ASSERT_TRUE(held_listed);
  EXPECT_EQ(names_of(*held_listed), expected);
}

}  // namespace
}  // namespace quib
