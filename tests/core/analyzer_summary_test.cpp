// The analysis summary: the running totals, the heaviest-folder selection and the JSON text.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/analyzer/summary.h"

namespace quib::analyzer {
namespace {

using K = FolderKind;

// A folder tree built by hand: `kinds` holds the folders that were walked, `bytes` only what lies
// directly in each one. Totals including subfolders are left to build_analysis_summary, so a case
// states direct bytes and expects summed ones.
struct Tree {
  std::unordered_map<std::string, FolderKind> kinds;
  std::unordered_map<std::string, std::uint64_t> bytes;
  // A folder with the bytes of the files directly in it.
  Tree& add(const std::string& path, std::uint64_t direct, FolderKind kind = K::Plain) {
    kinds[path] = kind;
    // A folder without direct bytes gets a kind but no entry in `bytes`, so the selection also has
    // to cope with folders present in one map only.
    if (direct > 0) bytes[path] = direct;
    return *this;
  }
  // Works from the maps afresh on each call and changes nothing, so one tree can be asked again
  // with another limit.
  std::vector<FolderSize> heaviest(std::size_t limit = 10) const {
    const std::vector<std::string> roots = {"C:\\", "D:\\"};
    return build_analysis_summary(kinds, bytes, roots, limit);
  }
};

// The first two cases pin the threshold: a subfolder with 600 of 1,000 bytes takes its parent's
// place, one with 599 does not. The later cases show which kinds are split in this way and which
// are listed whole even when a single subfolder holds everything.
TEST(AnalyzerSummary, AHeavyFolderIsReplacedByItsSubfoldersWhenOneHoldsMostOfIt) {
  struct Case {
    const char* what;
    std::uint64_t sub;
    FolderKind kind;
    std::vector<FolderSize> expected;
  };
  const Case cases[] = {
      {"600 of 1,000 in one subfolder", 600, K::Plain, {{"C:\\A\\B", 600}}},
      {"599 of 1,000", 599, K::Plain, {{"C:\\A", 1000}}},
      {"programs", 600, K::Programs, {{"C:\\A\\B", 600}}},
      {"captures", 600, K::Captures, {{"C:\\A\\B", 600}}},
      {"downloads", 600, K::Downloads, {{"C:\\A\\B", 600}}},
      {"albums", 600, K::Albums, {{"C:\\A\\B", 600}}},
      {"the Windows folder", 1000, K::Windows, {{"C:\\A", 1000}}},
      {"a recycle bin", 1000, K::RecycleBin, {{"C:\\A", 1000}}},
      {"a cache folder", 1000, K::Junk, {{"C:\\A", 1000}}},
      {"the component store", 1000, K::ComponentStore, {{"C:\\A", 1000}}},
      {"the Quib trash", 1000, K::QuibTrash, {{"C:\\A", 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.add("C:\\", 5000).add("C:\\A", 1000 - c.sub, c.kind).add("C:\\A\\B", c.sub, c.kind);
    EXPECT_EQ(tree.heaviest(), c.expected);
  }
}

TEST(AnalyzerSummary, HeaviestFoldersOrderAndLimits) {
  // A chain of single subfolders is followed down to the folder that spreads.
  Tree chain;
  // From a down to c each folder holds all 700 bytes of its parent, so the selection keeps
  // descending. It stops at c, because x has 400 of 700, about 57 percent, which is under the
  // threshold.
  chain.add("D:\\", 0)
      .add("D:\\a", 0)
      .add("D:\\a\\b", 0)
      .add("D:\\a\\b\\c", 300)
      .add("D:\\a\\b\\c\\x", 400);
  EXPECT_EQ(chain.heaviest(), (std::vector<FolderSize>{{"D:\\a\\b\\c", 700}}));

  // Equal totals: the greater path by components first ("a b" sorts after "a").
  Tree ties;
  // C:\a gives way to C:\a\z, which holds all its 10 bytes. Comparing whole strings would put
  // "a\z" above "a b", since a backslash sorts after a space; by components "a" is a prefix of "a
  // b" and so the lesser. Case counts too: "B" sorts below "a" and comes last.
  ties.add("C:\\", 0).add("C:\\a", 0).add("C:\\a\\z", 10).add("C:\\a b", 10).add("C:\\B", 10);
  EXPECT_EQ(ties.heaviest(),
            (std::vector<FolderSize>{{"C:\\a b", 10}, {"C:\\a\\z", 10}, {"C:\\B", 10}}));

  // At most the limit; nothing with 0 bytes; files in a drive root and folders never opened
  // count nowhere.
  Tree many;
  many.add("C:\\", 999).add("D:\\", 0);
  // Twelve folders, f101 to f112, each with as many bytes as its number. The default limit of ten
  // keeps f112 down to f103 and drops the two lightest.
  for (std::uint64_t i = 1; i <= 12; ++i) many.add("D:\\f" + std::to_string(100 + i), 100 + i);
  many.add("D:\\vacía", 0);
  // Written straight into `bytes`, since add() would also give the folder a kind. With 5,000 bytes
  // it would head the list if a folder without a kind were counted.
  many.bytes["D:\\nunca abierta"] = 5000;
  auto listed = many.heaviest();
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed.front(), (FolderSize{"D:\\f112", 112}));
  EXPECT_EQ(listed.back(), (FolderSize{"D:\\f103", 103}));
  EXPECT_EQ(many.heaviest(3).size(), 3u);
  Tree empty;
  empty.add("C:\\", 700).add("C:\\vacía", 0);
  EXPECT_TRUE(empty.heaviest().empty());
}

// `root` is an index into the roots given to start_summary and decides which drive the file is
// added to. Without a bucket the file adds nothing to the recoverable totals.
WalkedFile walked(std::string path, std::uint32_t root, std::uint64_t counted,
                  FileCategory category, std::optional<RecoverableBucket> bucket = {}) {
  WalkedFile file;
  file.path = std::move(path);
  file.root_index = root;
  // A file with no counted bytes still gets a size of 777, so a total that summed sizes instead of
  // counted bytes would come out wrong.
  file.size = counted == 0 ? 777 : counted;
  file.counted_bytes = counted;
  file.category = category;
  file.bucket = bucket;
  return file;
}

// A name ending in a dot is walked by its \\?\ path (the folder apache. and the file leeme.);
// their bytes still count in the plain folders above them.
TEST(AnalyzerSummary, WhatIsWalkedByAVerbatimPathCountsInTheFoldersAboveIt) {
  const std::vector<AnalysisRoot> roots = {{"C:\\", "C:"}, {"D:\\", "D:"}};
  SummaryBuilder builder = start_summary(roots);
  record_folder(builder, "D:\\", K::Plain);
  record_folder(builder, "D:\\x", K::Plain);
  record_folder(builder, "\\\\?\\D:\\x\\apache.", K::Plain);
  // 401 bytes directly in x and 599 in its subfolder make 1,000. The subfolder stays just under
  // the threshold, so x itself is listed, and its total is right only if both verbatim paths are
  // matched to the plain folder D:\x.
  add_file_to_summary(builder, walked("\\\\?\\D:\\x\\leeme.", 1, 401, FileCategory::Otros));
  add_file_to_summary(builder, walked("\\\\?\\D:\\x\\apache.\\a", 1, 599, FileCategory::Otros));
  const AnalysisSummary summary = finish_analysis_summary(
      std::move(builder), SummaryTimes{"2025-03-01T04:00:00Z", "2025-03-01T04:00:09Z", 7, 9000},
      IndexChanges{2, 0, 0});
  EXPECT_EQ(summary.heaviest_folders, (std::vector<FolderSize>{{"D:\\x", 1000}}));
}

TEST(AnalyzerSummary, TotalsByDriveCategoryAndBucket) {
  const std::vector<AnalysisRoot> roots = {{"C:\\", "C:"}, {"D:\\", "D:"}};
  SummaryBuilder builder = start_summary(roots);
  record_folder(builder, "C:\\", K::Plain);
  // Both trash folders carry the same kind. The inner one holds all 40 bytes, yet the outer one is
  // expected in the list because this kind is not split.
  record_folder(builder, "C:\\.quib", K::QuibTrash);
  record_folder(builder, "C:\\.quib\\papelera", K::QuibTrash);
  record_folder(builder, "D:\\", K::Plain);
  record_folder(builder, "D:\\Nube", K::Plain);
  record_folder(builder, "D:\\$Recycle.Bin", K::RecycleBin);
  add_file_to_summary(builder,
                      walked("C:\\.quib\\papelera\\a.jpg", 0, 40, FileCategory::PapeleraQuib));
  add_file_to_summary(builder, walked("D:\\Nube\\b.mkv", 1, 0, FileCategory::Videos));
  add_file_to_summary(builder, walked("D:\\$Recycle.Bin\\c", 1, 25, FileCategory::Basura,
                                      RecoverableBucket::RecycleBin));
  add_file_to_summary(builder, walked("D:\\d.txt", 1, 5, FileCategory::Documentos));
  // Set directly on the builder, this count reaches the JSON as unreadableFolders. It has to
  // happen before the builder is moved into finish_analysis_summary.
  builder.unreadable_folders = 2;
  const AnalysisSummary summary = finish_analysis_summary(
      std::move(builder), SummaryTimes{"2025-03-01T04:00:00Z", "2025-03-01T04:00:09Z", 7, 9000},
      IndexChanges{3, 1, 0});

  EXPECT_EQ(summary.files, 4u);
  EXPECT_EQ(summary.indexed_bytes, 70u);
  ASSERT_EQ(summary.drives.size(), 2u);
  EXPECT_EQ(summary.drives[0], (DriveSummary{"C:", 1, 40, {0, 0, 0, 0, 0, 0, 0, 40}}));
  // The category array runs photos, videos, documents, programs, system, junk, other, quibTrash.
  // The video counts as one of the three files but adds no bytes: 0 + 25 + 5 = 30.
  EXPECT_EQ(summary.drives[1], (DriveSummary{"D:", 3, 30, {0, 0, 5, 0, 0, 25, 0, 0}}));
  EXPECT_EQ(summary.categories, (CategoryTotals{0, 0, 5, 0, 0, 25, 0, 40}));
  // The total comes first, then recycle bin, temp, screenshots and downloads. The 40 bytes in the
  // Quib trash are not part of it.
  EXPECT_EQ(summary.recoverable, (Recoverable{25, 25, 0, 0, 0}));
  // The Quib trash is listed whole; the cloud folder holds no counted bytes.
  EXPECT_EQ(summary.heaviest_folders,
            (std::vector<FolderSize>{{"C:\\.quib", 40}, {"D:\\$Recycle.Bin", 25}}));

  // Compared as exact text, so key order, the absence of white space and the doubled backslashes
  // all matter; a field added to the summary has to be added here too.
  EXPECT_EQ(
      analysis_summary_json(summary),
      R"({"id":7,"startedAt":"2025-03-01T04:00:00Z","finishedAt":"2025-03-01T04:00:09Z",)"
      R"("durationMs":9000,"files":4,"indexedBytes":70,"drives":[{"drive":"C:","files":1,)"
      R"("indexedBytes":40,"categories":{"photos":0,"videos":0,"documents":0,"programs":0,)"
      R"("system":0,"junk":0,"other":0,"quibTrash":40}},{"drive":"D:","files":3,)"
      R"("indexedBytes":30,"categories":{"photos":0,"videos":0,"documents":5,"programs":0,)"
      R"("system":0,"junk":25,"other":0,"quibTrash":0}}],"categories":{"photos":0,"videos":0,)"
      R"("documents":5,"programs":0,"system":0,"junk":25,"other":0,"quibTrash":40},)"
      R"("heaviestFolders":[{"path":"C:\\.quib","bytes":40},{"path":"D:\\$Recycle.Bin",)"
      R"("bytes":25}],"recoverable":{"total":25,"recycleBin":25,"temp":0,"screenshots":0,)"
      R"("downloads":0},"unreadableFolders":2,"changes":{"added":3,"updated":1,"removed":0}})");
}

// The edits in the strict reading test search for these values in the JSON text, so changing one
// here means changing the matching pattern there. The folder name brings a backslash and a
// non-ASCII letter into the round trip.
AnalysisSummary small_summary() {
  AnalysisSummary summary;
  summary.id = 4;
  summary.started_at = "2025-03-01T04:00:00Z";
  summary.finished_at = "2025-03-01T04:00:02Z";
  summary.duration_ms = 2000;
  summary.files = 3;
  summary.indexed_bytes = 30;
  summary.drives = {DriveSummary{"C:", 3, 30, {10, 0, 0, 0, 0, 20, 0, 0}}};
  summary.categories = {10, 0, 0, 0, 0, 20, 0, 0};
  summary.heaviest_folders = {{"C:\\Temp Ñ", 20}};
  summary.recoverable = {20, 0, 20, 0, 0};
  summary.unreadable_folders = 1;
  summary.changes = {3, 0, 2};
  return summary;
}

// The stored text with one change: `from` replaced by `to` (once).
std::string edited(const std::string& from, const std::string& to) {
  std::string text = analysis_summary_json(small_summary());
  // Finds the first match only: "files":3 also occurs inside the drive, but the top-level one
  // comes earlier in the text and is the one edited.
  const auto at = text.find(from);
  // A pattern that no longer matches must fail here; otherwise a case expected to read would pass
  // on the unedited text. ASSERT_NE cannot be used in a function that returns a value.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(AnalyzerSummary, TheStoredTextReadsBackStrictly) {
  const AnalysisSummary summary = small_summary();
  EXPECT_EQ(read_analysis_summary(analysis_summary_json(summary)), summary);
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  // Unknown keys are skipped whatever they hold, while a missing or repeated key is refused.
  // Counts must be written as non-negative integers: even 4.0 is rejected. A record may come as an
  // array, but only with all its values.
  const Case cases[] = {
      {"white space around it", " \n" + analysis_summary_json(summary) + "\n\t ", true},
      {"an unknown key", edited(R"("id":4,)", R"("id":4,"nuevo":[1,{"a":2}],)"), true},
      {"a record as the array of its values",
       edited(R"({"added":3,"updated":0,"removed":2})", "[3,0,2]"), true},
      {"no unreadableFolders", edited(R"("unreadableFolders":1,)", ""), false},
      {"a key given twice", edited(R"("files":3,)", R"("files":3,"files":3,)"), false},
      {"a key given twice in a drive", edited(R"("drive":"C:",)", R"("drive":"C:","drive":"C:",)"),
       false},
      {"a negative count", edited(R"("durationMs":2000)", R"("durationMs":-1)"), false},
      {"a fractional id", edited(R"("id":4)", R"("id":4.0)"), false},
      {"a text where a count is due", edited(R"("bytes":20)", R"("bytes":"20")"), false},
      {"an array of the wrong length", edited(R"({"added":3,"updated":0,"removed":2})", "[3,0]"),
       false},
      {"text after the object", analysis_summary_json(summary) + " x", false},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_analysis_summary(c.text);
    EXPECT_EQ(read.has_value(), c.reads) << (read ? "" : read.error());
    // Texts that are accepted must also give back the same summary, so the unknown key leaves no
    // trace and [3,0,2] is taken in the order added, updated, removed.
    if (read && c.reads) {
      EXPECT_EQ(*read, summary);
    }
  }
}

}  // namespace
}  // namespace quib::analyzer
