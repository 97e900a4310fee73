// The analysis's classification of folders and files, and the index's path key, by table.
#include <gtest/gtest.h>

#include <string>

#include "core/analyzer/classify.h"
#include "core/analyzer/index.h"
#include "core/analyzer/siphash.h"

namespace quib::analyzer {
namespace {

using K = FolderKind;
using B = RecoverableBucket;
using C = FileCategory;

const ClassifyContext& context() {
  static const ClassifyContext ctx = classify_context("C:\\", "D:\\Biblioteca");
  return ctx;
}

// The parent's class is an argument, so a row can test precedence without walking a tree.
// C:\Windows\Temp under a Windows parent still becomes Junk, whereas $Recycle.Bin under a Programs
// parent stays Programs, because inheritance comes before the names.
TEST(AnalyzerClassify, FolderKinds) {
  struct Case {
    const char* folder;
    FolderClass parent;
    // The number beside the kind is nonzero only for Junk, where it is the smallest age at which
    // classify_file counts a file as Basura.
    FolderClass expected;
  };
  // The VÍDEOS row has to match like Vídeos, so comparing folder names must fold case beyond
  // ASCII.
  const Case cases[] = {
      // Junk rows, before inheritance and under the system drive only.
      {"C:\\Users\\Ana\\AppData\\Local\\Temp", {}, {K::Junk, 3}},
      {"C:\\USERS\\Ana\\AppData\\LOCAL\\temp", {}, {K::Junk, 3}},
      {"C:\\Users\\Ana\\AppData\\Local\\Temp\\x", {K::Junk, 3}, {K::Junk, 3}},
      {"C:\\ProgramData\\NVIDIA Corporation\\Downloader", {K::Programs, 0}, {K::Junk, 7}},
      {"C:\\ProgramData\\NVIDIA Corporation\\a\\b\\Downloader", {K::Programs, 0}, {K::Junk, 7}},
      {"C:\\Windows\\Temp", {K::Windows, 0}, {K::Junk, 3}},
      {"C:\\Windows\\SoftwareDistribution\\Download", {K::Windows, 0}, {K::Junk, 10}},
      {"D:\\Users\\Ana\\AppData\\Local\\Temp", {}, {K::Plain, 0}},
      // The component store, then inheritance.
      {"C:\\Windows\\WinSxS", {K::Windows, 0}, {K::ComponentStore, 0}},
      {"C:\\Windows\\WinSxS\\x", {K::ComponentStore, 0}, {K::ComponentStore, 0}},
      {"C:\\Windows\\System32", {K::Windows, 0}, {K::Windows, 0}},
      {"C:\\Program Files\\$Recycle.Bin", {K::Programs, 0}, {K::Programs, 0}},
      // Names at any depth, on any drive, below Plain folders.
      {"E:\\$Recycle.Bin", {}, {K::RecycleBin, 0}},
      {"D:\\a\\$RECYCLE.BIN", {}, {K::RecycleBin, 0}},
      {"C:\\.quib", {}, {K::QuibTrash, 0}},
      // System folders: exactly these components.
      {"C:\\Windows", {}, {K::Windows, 0}},
      {"C:\\Program Files (x86)", {}, {K::Programs, 0}},
      {"C:\\ProgramData", {}, {K::Programs, 0}},
      {"C:\\Users\\Ana\\AppData\\Local\\Programs", {}, {K::Programs, 0}},
      {"C:\\Users\\Ana\\Downloads", {}, {K::Downloads, 0}},
      {"C:\\Users\\Ana\\Documents\\Downloads", {}, {K::Plain, 0}},
      {"D:\\Users\\Ana\\Downloads", {}, {K::Plain, 0}},
      // Library folders.
      {"D:\\Biblioteca\\Vídeos\\Screen Recordings", {}, {K::Captures, 0}},
      {"D:\\Biblioteca\\VÍDEOS\\Enregistrements d’écran", {}, {K::Captures, 0}},
      {"D:\\Biblioteca\\Vídeos\\Screen Recordings\\2024", {K::Captures, 0}, {K::Captures, 0}},
      {"D:\\Biblioteca\\Vídeos\\Vacaciones", {}, {K::Plain, 0}},
      {"D:\\Biblioteca\\Imágenes\\Capturas de pantalla", {}, {K::Captures, 0}},
      {"D:\\Biblioteca\\Descargas", {}, {K::Downloads, 0}},
      {"D:\\Biblioteca\\Álbumes", {}, {K::Albums, 0}},
      {"D:\\Biblioteca\\Aplicaciones", {}, {K::Programs, 0}},
      {"D:\\Descargas", {}, {K::Plain, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(classify_folder(context(), c.folder, c.parent), c.expected);
  }
}

// The folder's class decides first and the extension is a fallback. A capture or download below
// age 1 gets its category by extension, but a file too young for its Junk folder becomes Otros,
// even a .jpg.
TEST(AnalyzerClassify, FileCategoriesAndBuckets) {
  struct Case {
    // Given by hand, not derived from the path, so the same temporary file can be tried with a
    // limit of 3 and of 0.
    FolderClass folder;
    const char* path;
    // Limits are inclusive: with {Junk, 3}, age 2.9 gives Otros and 3.0 gives Basura.
    double age;
    // The bucket is set only together with Basura; the other categories expect it empty.
    FileClass expected;
  };
  const char* temp_file = "C:\\Users\\Ana\\AppData\\Local\\Temp\\x\\y\\a.jpg";
  // In the last row the literal is split after \xAA because a hex escape takes every hex digit
  // that follows, and the "e" of "ey" is one.
  const Case cases[] = {
      {{K::Junk, 3}, temp_file, 2.9, {C::Otros, {}}},
      {{K::Junk, 3}, temp_file, 3.0, {C::Basura, B::Temp}},
      {{K::Junk, 0}, temp_file, 0.0, {C::Basura, B::Temp}},
      {{K::RecycleBin, 0}, "E:\\$Recycle.Bin\\S-1\\$R1.txt", 0.0, {C::Basura, B::RecycleBin}},
      {{K::Programs, 0}, "C:\\Program Files\\App\\a.jpg", 9.0, {C::Programas, {}}},
      {{K::Windows, 0}, "C:\\Windows\\a.txt", 9.0, {C::Sistema, {}}},
      {{K::ComponentStore, 0}, "C:\\Windows\\WinSxS\\a.dll", 9.0, {C::Sistema, {}}},
      {{K::QuibTrash, 0}, "C:\\.quib\\papelera\\a.jpg", 9.0, {C::PapeleraQuib, {}}},
      {{K::Captures, 0},
       "D:\\Biblioteca\\Imágenes\\Capturas de pantalla\\c.png",
       0.5,
       {C::Fotos, {}}},
      {{K::Captures, 0},
       "D:\\Biblioteca\\Imágenes\\Capturas de pantalla\\c.png",
       1.0,
       {C::Basura, B::Screenshots}},
      {{K::Downloads, 0}, "C:\\Users\\Ana\\Downloads\\f.pdf", 0.9, {C::Documentos, {}}},
      {{K::Downloads, 0}, "C:\\Users\\Ana\\Downloads\\f.pdf", 1.0, {C::Basura, B::Downloads}},
      {{K::Albums, 0}, "D:\\Biblioteca\\Álbumes\\Viaje\\a.jpg", 9.0, {C::Fotos, {}}},
      // By name: paging files only directly in the system drive's root.
      {{}, "C:\\pagefile.sys", 9.0, {C::Sistema, {}}},
      {{}, "C:\\HIBERFIL.SYS", 9.0, {C::Sistema, {}}},
      {{}, "C:\\swapfile.sys", 9.0, {C::Sistema, {}}},
      {{}, "C:\\Data\\pagefile.sys", 9.0, {C::Otros, {}}},
      {{}, "D:\\pagefile.sys", 9.0, {C::Otros, {}}},
      {{}, "D:\\PHOTO.JPG", 9.0, {C::Fotos, {}}},
      {{}, "D:\\clip.MTS", 9.0, {C::Videos, {}}},
      {{}, "D:\\notes.md", 9.0, {C::Documentos, {}}},
      {{}, "D:\\archive.tar.gz", 9.0, {C::Otros, {}}},
      {{}, "D:\\.bashrc", 9.0, {C::Otros, {}}},
      {{}, "D:\\LEEME", 9.0, {C::Otros, {}}},
      {{}, "D:\\punto.", 9.0, {C::Otros, {}}},
      // U+212A KELVIN SIGN lower-cases to "k".
      {{},
       "D:\\presentación.\xE2\x84\xAA"
       "ey",
       9.0,
       {C::Documentos, {}}},
  };
  for (const Case& c : cases) {
    // The age is part of the trace because one path appears in several rows, such as f.pdf at 0.9
    // and 1.0.
    SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.age));
    EXPECT_EQ(classify_file(context(), c.folder, c.path, c.age), c.expected);
  }
}

// SipHash-1-3 with both keys 0 over the bytes 0, 1, …, len − 1: values of the reference
// implementation.
TEST(AnalyzerPathKey, SipHash13MatchesTheReferenceVectors) {
  // SipHash takes its input in 8-byte words, so the lengths sit around multiples of 8: 7, 8 and 9
  // leave a partial word, none, and one byte over.
  struct Vector {
    std::size_t length;
    std::uint64_t hash;
  };
  const Vector vectors[] = {
      {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {2, 0x10bac45c41e3669ULL},
      {3, 0x4d4c9a4a8ef6e0adULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
      {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL},
      {17, 0x4883c49a2c009c1dULL}, {31, 0x169739443111d49bULL}, {32, 0x31ef8061c910629bULL},
  };
  // Built byte by byte because the first byte is 0, which would end a C string. Its 64 bytes cover
  // the longest prefix used, 32.
  std::string message;
  for (int i = 0; i < 64; ++i) message.push_back(static_cast<char>(i));
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.length);
    SipHash13 whole(0, 0);
    whole.write(std::string_view(message).substr(0, v.length));
    EXPECT_EQ(whole.finish(), v.hash);
    // Fed in two pieces, the same.
    SipHash13 pieces(0, 0);
    // Cutting at a third puts the seam inside a word: length 17 is fed as 5 and 12 bytes, so the
    // hasher must carry the unfinished word between writes. Below length 3 the first piece is
    // empty.
    pieces.write(std::string_view(message).substr(0, v.length / 3));
    pieces.write(std::string_view(message).substr(v.length / 3, v.length - v.length / 3));
    EXPECT_EQ(pieces.finish(), v.hash);
  }
}

TEST(AnalyzerPathKey, TheKeyIsTheLowerCasedPathFollowedByOneByte) {
  SipHash13 expected(0, 0);
  // The closing byte 0xFF never occurs in valid UTF-8, so it cannot be mistaken for part of a
  // path.
  expected.write("d:\\fotos\\ñu.jpg\xFF");
  // finish() is called on the same hasher in all three checks, so it must leave the state
  // unchanged.
  EXPECT_EQ(path_key_hash("D:\\Fotos\\ÑU.JPG"), expected.finish());
  EXPECT_EQ(path_key_hash("d:\\fotos\\ñu.jpg"), expected.finish());
  // Only case is folded, not accents: ñ and n must give different keys.
  EXPECT_NE(path_key_hash("D:\\Fotos\\nu.jpg"), expected.finish());
}

}  // namespace
}  // namespace quib::analyzer
