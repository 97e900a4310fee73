// The twin finder on a small PC (library root D:\Biblioteca): what is a twin and what is not,
// files read in full only where their first 64 KiB agree, the list changing between queries,
// and unreadable files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/organizer/twin_finder.h"
#include "core/organizer_test_support.h"
#include "platform/emulated/faults.h"

namespace quib::test {
namespace {

using organizer::TwinIndex;

constexpr const char* kYear = "D:\\Biblioteca\\Imágenes\\2020";

class TwinFinderTest : public OrganizerFixture {
 protected:
  std::optional<std::string> twin(TwinIndex& index, const std::string& path) {
    auto stat = os().files().stat(path, platform::Follow::Links);
    EXPECT_TRUE(stat) << path;
    auto found = organizer::find_twin(index, path, stat ? stat->size : 0);
    EXPECT_TRUE(found) << path;
    return found ? *found : std::nullopt;
  }
  std::string at(const char* name) { return std::string(kYear) + "\\" + name; }
  TwinIndex library_index() {
    return organizer::build_twin_index(
        {"D:\\Biblioteca\\Imágenes"}, {"D:\\Biblioteca\\Imágenes\\Capturas de pantalla"});
  }
};

TEST_F(TwinFinderTest, WhatIsATwinOfWhat) {
  pc_.write(at("a.jpg"), "contenido X");
  pc_.write(at("c.jpg"), "contenido Y");
  pc_.write(at("DESKTOP.INI"), "contenido Z");
  pc_.write("D:\\Biblioteca\\Imágenes\\Capturas de pantalla\\s.jpg", "contenido Q");
  ASSERT_TRUE(os().files().create_hard_link(at("h.jpg"), at("c.jpg")));
  pc_.write("D:\\Entrada\\x.jpg", "contenido X");
  pc_.write("D:\\Entrada\\z.jpg", "contenido Z");
  pc_.write("D:\\Entrada\\q.jpg", "contenido Q");
  pc_.write("D:\\Entrada\\otra.jpg", "de otro tamaño");
  struct Case {
    std::string query;
    std::optional<std::string> twin;
  };
  const Case cases[] = {
      {"D:\\Entrada\\x.jpg", at("a.jpg")},
      // Never its own twin, whatever the case of its letters.
      {at("a.jpg"), std::nullopt},
      {"d:\\biblioteca\\Imágenes\\2020\\A.JPG", std::nullopt},
      // A hard link of the very file is no twin.
      {at("c.jpg"), std::nullopt},
      // desktop.ini and the excluded folder are never candidates.
      {"D:\\Entrada\\z.jpg", std::nullopt},
      {"D:\\Entrada\\q.jpg", std::nullopt},
  };
  TwinIndex index = library_index();
  for (const Case& c : cases) EXPECT_EQ(twin(index, c.query), c.twin) << c.query;
  // A size no library file has reads nothing.
  TwinIndex fresh = library_index();
  EXPECT_EQ(twin(fresh, "D:\\Entrada\\otra.jpg"), std::nullopt);
  EXPECT_TRUE(fresh.digests.empty());
  EXPECT_TRUE(fresh.starts.empty());
  // A candidate deleted after the walk is passed over.
  ASSERT_TRUE(os().files().delete_file(at("a.jpg")));
  EXPECT_EQ(twin(fresh, "D:\\Entrada\\x.jpg"), std::nullopt);
}

TEST_F(TwinFinderTest, LongFilesAreReadWholeOnlyWhereTheirFirstBytesAgree) {
  // Many files of one size, as one camera's RAW files are: each differs from the query in its
  // first byte but one, which differs in its last byte, and the twin comes last.
  const std::size_t size = 70'000;
  const std::string query(size, 'q');
  std::string decoy = query;
  decoy.back() = 'x';
  TwinIndex index;
  for (int i = 0; i < 40; ++i) {
    std::string other = query;
    other.front() = static_cast<char>('A' + i);
    const std::string path = std::string(kYear) + "\\raw" + std::to_string(i) + ".cr2";
    pc_.write(path, other);
    organizer::remember_path(index, path, size);
  }
  pc_.write(at("decoy.cr2"), decoy);
  organizer::remember_path(index, at("decoy.cr2"), size);
  pc_.write(at("twin.cr2"), query);
  organizer::remember_path(index, at("twin.cr2"), size);
  pc_.write("D:\\Entrada\\nueva.cr2", query);
  EXPECT_EQ(twin(index, "D:\\Entrada\\nueva.cr2"), at("twin.cr2"));
  // Read whole: the query, the decoy and the twin; nothing else.
  std::vector<std::string> whole;
  for (const auto& [path, digest] : index.digests) whole.push_back(path);
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(whole, (std::vector<std::string>{at("decoy.cr2"), at("twin.cr2"),
                                             "D:\\Entrada\\nueva.cr2"}));
  EXPECT_EQ(index.starts.size(), 43u);
}

TEST_F(TwinFinderTest, AQueryLooksOnlyAtFilesOfItsWholeContent) {
  // Files that agree in their first 64 KiB and differ after them (one camera's frames of one
  // scene, say) are told apart by their whole hash before any of them is looked at.
  const std::size_t size = 70'000;
  const std::string query(size, 'q');
  TwinIndex index;
  for (int i = 0; i < 30; ++i) {
    std::string other = query;
    other.back() = static_cast<char>('A' + i);
    const std::string path = std::string(kYear) + "\\raw" + std::to_string(i) + ".cr2";
    pc_.write(path, other);
    organizer::remember_path(index, path, size);
  }
  pc_.write(at("twin.cr2"), query);
  organizer::remember_path(index, at("twin.cr2"), size);
  pc_.write("D:\\Entrada\\nueva.cr2", query);
  EXPECT_EQ(twin(index, "D:\\Entrada\\nueva.cr2"), at("twin.cr2"));
  // Every attribute read of a file fails from here on: a query that looked at the frames would
  // read theirs too.
  auto& faults = pc_.pc().faults();
  faults.fail_next("GetFileAttributesEx", 1000, win::kNotReady);
  auto again = organizer::find_twin(index, "D:\\Entrada\\nueva.cr2", size);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_EQ(1000 - faults.remaining("GetFileAttributesEx"), 1);
  faults.clear();
}

TEST_F(TwinFinderTest, TheListMayChangeBetweenQueries) {
  pc_.write(at("a.jpg"), "misma foto");
  pc_.write("D:\\Entrada\\1.jpg", "misma foto");
  pc_.write("D:\\Entrada\\2.jpg", "otra  foto");
  pc_.write("D:\\Entrada\\3.jpg", "otra  foto");
  TwinIndex index = library_index();
  EXPECT_EQ(twin(index, "D:\\Entrada\\2.jpg"), std::nullopt);
  // Filed after the first query of its size: found by the next one.
  organizer::remember_path(index, "D:\\Entrada\\2.jpg", 10);
  organizer::remember_path(index, "D:\\Entrada\\2.jpg", 10);
  EXPECT_EQ(twin(index, "D:\\Entrada\\3.jpg"), "D:\\Entrada\\2.jpg");
  EXPECT_EQ(twin(index, "D:\\Entrada\\1.jpg"), at("a.jpg"));
  // Forgotten by another spelling of its letters: no longer a candidate.
  organizer::forget_path(index, "D:\\ENTRADA\\2.JPG", 10);
  EXPECT_EQ(twin(index, "D:\\Entrada\\3.jpg"), std::nullopt);
  organizer::forget_path(index, "d:\\biblioteca\\Imágenes\\2020\\A.jpg", 10);
  EXPECT_EQ(twin(index, "D:\\Entrada\\1.jpg"), std::nullopt);
  // Remembered again after being forgotten.
  organizer::remember_path(index, at("a.jpg"), 10);
  EXPECT_EQ(twin(index, "D:\\Entrada\\1.jpg"), at("a.jpg"));
}

TEST_F(TwinFinderTest, AnUnreadableQueryIsAnErrorAndAnUnreadableCandidateTakesNoPart) {
  pc_.write(at("cerrada.jpg"), "misma foto");
  pc_.write(at("abierta.jpg"), "misma foto");
  pc_.write("D:\\Entrada\\1.jpg", "misma foto");
  TwinIndex index;
  organizer::remember_path(index, at("cerrada.jpg"), 10);
  organizer::remember_path(index, at("abierta.jpg"), 10);
  auto& faults = pc_.pc().faults();
  // The first file opened is the queried one, the second the first candidate.
  faults.fail_next("CreateFile", 1, win::kAccessDenied);
  auto failed = organizer::find_twin(index, "D:\\Entrada\\1.jpg", 10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, win::kAccessDenied);
  faults.fail_nth("CreateFile", 2, win::kAccessDenied);
  EXPECT_EQ(twin(index, "D:\\Entrada\\1.jpg"), at("abierta.jpg"));
}

}  // namespace
}  // namespace quib::test
