// The parallel drive walk: which messages it sends for links, placeholders, hard links, old and
// new files, folders it cannot list, and a cancelled run; its workers. The entries and times run
// on the test machine of either backend, over two fresh folders standing for the system and the
// data drive; placeholders, failed listings and the workers' threads on the emulated PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/win_path.h"
#include "core/analyzer/walk.h"
#include "platform/platform.h"
#include "support/test_machine.h"
#if !defined(_WIN32)
#include "core/analyzer_test_support.h"
#include "platform/emulated/meta_store.h"
#endif

namespace quib {
namespace {

using namespace analyzer;
using namespace std::chrono_literals;

// 2025-03-01T04:00:00Z.
std::chrono::system_clock::time_point walk_time() {
  using namespace std::chrono;
  return sys_days{year{2025} / March / 1} + hours{4};
}

struct Walked {
  std::vector<WalkMessage> messages;
  std::optional<std::string> failure;

  template <class T>
  std::vector<const T*> all() const {
    std::vector<const T*> out;
    for (const auto& m : messages) {
      if (auto* v = std::get_if<T>(&m)) out.push_back(v);
    }
    return out;
  }
  const WalkedFile* file(std::string_view path) const {
    for (auto* f : all<WalkedFile>()) {
      if (f->path == path) return f;
    }
    return nullptr;
  }
  // Whether any message names a path at or below `prefix`.
  bool mentions(std::string_view prefix) const {
    for (const auto& m : messages) {
      const std::string& path =
          std::visit([](const auto& v) -> const std::string& { return v.path; }, m);
      if (path.starts_with(prefix)) return true;
    }
    return false;
  }
};

Walked walk(std::span<const AnalysisRoot> roots, const ClassifyContext& classify,
            bool cancelled = false) {
  std::atomic<bool> cancel{cancelled};
  auto [sender, receiver] = make_channel<WalkMessage>(kWalkChannelCapacity);
  Walked out;
  std::jthread walker([&, sender = std::move(sender)]() mutable {
    out.failure = build_analysis_pool(roots, classify, cancel, 4, std::move(sender));
  });
  std::vector<WalkMessage> batch;
  while (receiver.receive_some(batch, 64)) {
    for (auto& m : batch) out.messages.push_back(std::move(m));
  }
  walker.join();
  return out;
}

// The test machine with a fixed clock and two fresh folders that stand for the roots of the
// system drive (sys) and of the data drive (data), the library at data\Biblioteca.
class WalkMachine {
 public:
  WalkMachine() {
    machine_.set_fixed_clock(walk_time());
    sys = machine_.scratch_on(test::TestDrive{"C:\\", "", 0});
    if (auto drive = machine_.data_drive()) data = machine_.scratch_on(*drive);
    classify = classify_context(sys + "\\", data + "\\Biblioteca");
    roots = {{sys, "C:"}, {data, "D:"}};
  }
  bool has_data_drive() const { return machine_.data_drive().has_value(); }

  // Writes a file whose last write and access are `age` before the test time.
  void write(const std::string& path, std::string_view content = "x",
             std::chrono::seconds age = std::chrono::hours(24 * 100)) {
    machine_.write(path, content);
    set_times(path, walk_time() - age, walk_time() - age);
  }
  void set_times(const std::string& path, std::chrono::system_clock::time_point accessed,
                 std::chrono::system_clock::time_point modified) {
    auto at = [](std::chrono::system_clock::time_point t) {
      return std::chrono::time_point_cast<platform::FileDuration>(t);
    };
    auto set = os().files().set_times(path, std::nullopt, at(accessed), at(modified));
    if (!set) ADD_FAILURE() << "set_times " << path << ": " << set.error().message;
  }
  void mkdirs(const std::string& path) { machine_.mkdirs(path); }
  Walked run(bool cancelled = false) { return walk(roots, classify, cancelled); }

  std::string sys;
  std::string data;
  ClassifyContext classify;
  std::vector<AnalysisRoot> roots;

 private:
  test::TestMachine machine_;
};

std::uint64_t unix_seconds(std::chrono::system_clock::time_point at) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

TEST(AnalyzerWalk, WhatTheWalkSendsForEachKindOfEntry) {
  WalkMachine pc;
  if (!pc.has_data_drive()) GTEST_SKIP() << "the machine has no data drive D:";
  const std::string docs = pc.sys + "\\Users\\usuario\\Documents";
  pc.write(docs + "\\carta.txt", "abc");
  pc.mkdirs(pc.data + "\\Vacía");
  // An album entry and a component store entry are second names of files counted elsewhere.
  const std::string library = pc.data + "\\Biblioteca";
  pc.write(library + "\\Fotos\\a.jpg", "0123456789");
  pc.mkdirs(library + "\\Álbumes\\Viaje");
  ASSERT_TRUE(os().files().create_hard_link(library + "\\Álbumes\\Viaje\\a.jpg",
                                            library + "\\Fotos\\a.jpg"));
  pc.write(library + "\\Álbumes\\Viaje\\solo.jpg", "12345");
  pc.write(pc.sys + "\\Windows\\System32\\k.dll", "1234");
  pc.mkdirs(pc.sys + "\\Windows\\WinSxS\\x");
  ASSERT_TRUE(os().files().create_hard_link(pc.sys + "\\Windows\\WinSxS\\x\\k.dll",
                                            pc.sys + "\\Windows\\System32\\k.dll"));
  // Times: before 1970, in the future, and two days old.
  pc.write(pc.data + "\\viejo.txt", "v");
  pc.set_times(pc.data + "\\viejo.txt", walk_time(),
               std::chrono::sys_days{std::chrono::year{1960} / 1 / 1});
  const std::string downloads = pc.sys + "\\Users\\usuario\\Downloads";
  pc.write(downloads + "\\nuevo.pdf", "n");
  pc.set_times(downloads + "\\nuevo.pdf", walk_time(), walk_time() + 48h);
  pc.write(downloads + "\\viejo.pdf", "v", 48h);

  const Walked walked = pc.run();
  EXPECT_FALSE(walked.failure);
  EXPECT_TRUE(walked.file(docs + "\\carta.txt"));

  std::vector<std::string> below_empty;
  for (const auto& m : walked.messages) {
    const std::string& path =
        std::visit([](const auto& v) -> const std::string& { return v.path; }, m);
    if (path.starts_with(pc.data + "\\Vacía")) below_empty.push_back(path);
  }
  EXPECT_EQ(below_empty, std::vector<std::string>{pc.data + "\\Vacía"});

  struct Counted {
    std::string path;
    std::uint64_t bytes;
  };
  for (const Counted& c :
       {Counted{library + "\\Fotos\\a.jpg", 10}, Counted{library + "\\Álbumes\\Viaje\\a.jpg", 0},
        Counted{library + "\\Álbumes\\Viaje\\solo.jpg", 5},
        Counted{pc.sys + "\\Windows\\System32\\k.dll", 4},
        Counted{pc.sys + "\\Windows\\WinSxS\\x\\k.dll", 0}}) {
    SCOPED_TRACE(c.path);
    const WalkedFile* f = walked.file(c.path);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->counted_bytes, c.bytes);
  }

  const WalkedFile* old = walked.file(pc.data + "\\viejo.txt");
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->modified);
  EXPECT_EQ(old->accessed, unix_seconds(walk_time()));
  // A future time is no age at all; two days in Downloads make a file recoverable.
  const WalkedFile* fresh = walked.file(downloads + "\\nuevo.pdf");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->category, FileCategory::Documentos);
  EXPECT_FALSE(fresh->bucket);
  const WalkedFile* stale = walked.file(downloads + "\\viejo.pdf");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->bucket, RecoverableBucket::Downloads);

  // Each folder's own message comes before its files'.
  for (std::size_t i = 0; i < walked.messages.size(); ++i) {
    auto* f = std::get_if<WalkedFile>(&walked.messages[i]);
    if (!f) continue;
    const std::string folder = *winpath::parent(f->path);
    bool announced = false;
    for (std::size_t j = 0; j < i && !announced; ++j) {
      auto* d = std::get_if<WalkFolder>(&walked.messages[j]);
      announced = d && d->path == folder;
    }
    EXPECT_TRUE(announced) << f->path;
  }
}

// Links are neither followed nor listed: a junction that leads back up (a loop) and a file link.
TEST(AnalyzerWalk, LinksAreNeitherFollowedNorListed) {
  WalkMachine pc;
  if (!pc.has_data_drive()) GTEST_SKIP() << "the machine has no data drive D:";
  const std::string docs = pc.sys + "\\Users\\usuario\\Documents";
  pc.write(docs + "\\carta.txt", "abc");
  auto junction = os().files().create_junction(docs + "\\bucle", pc.sys + "\\Users\\usuario");
  if (!junction && !test::kEmulatedMachine && junction.error().code == 50) {
    GTEST_SKIP() << "Wine makes no junction: " << junction.error().message << " (50)";
  }
  ASSERT_TRUE(junction) << junction.error().message;
  pc.write(pc.data + "\\grande.bin", std::string(1000, 'x'));
  auto link = os().files().create_symbolic_link(docs + "\\enlace.bin", pc.data + "\\grande.bin",
                                                platform::LinkKind::File);
  ASSERT_TRUE(link) << link.error().message;
  const Walked walked = pc.run();
  EXPECT_FALSE(walked.failure);
  EXPECT_TRUE(walked.file(docs + "\\carta.txt"));
  EXPECT_FALSE(walked.mentions(docs + "\\bucle"));
  EXPECT_FALSE(walked.mentions(docs + "\\enlace.bin"));
}

// Names that Win32 reading changes (a trailing dot or space cut) are walked as they stand, beside
// the sibling whose name they would be read as, and so is everything below them.
TEST(AnalyzerWalk, NamesEndingInADotOrASpaceAreWalkedByThemselves) {
  WalkMachine pc;
  if (!pc.has_data_drive()) GTEST_SKIP() << "the machine has no data drive D:";
  const std::string verbatim = "\\\\?\\" + pc.data;
  pc.write(pc.data + "\\apache\\ajeno.txt", "1");
  pc.write(verbatim + "\\apache.\\propio.txt", "12");
  pc.write(verbatim + "\\apache.\\sub\\hondo.txt", "123");
  pc.write(verbatim + "\\leeme.", "1234");
  pc.write(verbatim + "\\notas \\n.txt", "12345");
  auto listed = os().files().list(pc.data);
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  if (!test::kEmulatedMachine &&
      names != std::vector<std::string>{"apache", "apache.", "leeme.", "notas "}) {
    GTEST_SKIP() << "this Windows keeps no name that ends in a dot or a space";
  }
  ASSERT_EQ(names, (std::vector<std::string>{"apache", "apache.", "leeme.", "notas "}));
  const Walked walked = pc.run();
  EXPECT_FALSE(walked.failure);
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (const WalkedFile* f : walked.all<WalkedFile>()) {
    if (f->path.find(pc.data.substr(2)) != std::string::npos) files.emplace_back(f->path, f->size);
  }
  std::sort(files.begin(), files.end());
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {pc.data + "\\apache\\ajeno.txt", 1},        {verbatim + "\\apache.\\propio.txt", 2},
      {verbatim + "\\apache.\\sub\\hondo.txt", 3}, {verbatim + "\\leeme.", 4},
      {verbatim + "\\notas \\n.txt", 5},
  };
  EXPECT_EQ(files, expected);
  std::vector<std::string> folders;
  for (const WalkFolder* f : walked.all<WalkFolder>()) {
    if (f->path.find(pc.data.substr(2)) != std::string::npos) folders.push_back(f->path);
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders,
            (std::vector<std::string>{pc.data, pc.data + "\\apache", verbatim + "\\apache.",
                                      verbatim + "\\apache.\\sub", verbatim + "\\notas "}));
}

TEST(AnalyzerWalk, ACancelledWalkSendsNothing) {
  WalkMachine pc;
  if (!pc.has_data_drive()) GTEST_SKIP() << "the machine has no data drive D:";
  pc.write(pc.data + "\\Fotos\\a.jpg");
  const Walked walked = pc.run(/*cancelled=*/true);
  EXPECT_TRUE(walked.messages.empty());
  EXPECT_FALSE(walked.failure);
}

#if !defined(_WIN32)
using test::analysis_time;
using test::AnalyzedPc;

const std::vector<AnalysisRoot> kRoots = {{"C:\\", "C:"}, {"D:\\", "D:"}};

Walked walk(std::span<const AnalysisRoot> roots, bool cancelled = false) {
  static const ClassifyContext classify = classify_context("C:\\", "D:\\Biblioteca");
  return walk(roots, classify, cancelled);
}

// A 5 GB cloud placeholder: a reparse point that is not a link, listed like a file. Its reparse
// tag is stored by hand.
TEST(AnalyzerWalk, ACloudPlaceholderIsAFileThatCountsNothingOnTheEmulatedPc) {
  AnalyzedPc pc;
  const std::string placeholder = "D:\\OneDrive\\película.mkv";
  pc.pc().mkdirs("D:\\OneDrive");
  {
    auto handle = os().files().open(
        placeholder,
        {platform::Access::Write, platform::Disposition::CreateNew, platform::Share::ReadWrite});
    ASSERT_TRUE(handle);
    ASSERT_TRUE((*handle)->set_size(5'000'000'000ULL));
  }
  ASSERT_TRUE(os().files().set_attributes(placeholder, platform::attr::kArchive |
                                                           platform::attr::kOffline |
                                                           platform::attr::kRecallOnDataAccess));
  ASSERT_TRUE(
      platform::emulated::store_reparse_tag(pc.pc().host(placeholder), platform::reparse::kCloud));
  const Walked walked = walk(kRoots);
  const WalkedFile* cloud = walked.file(placeholder);
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->size, 5'000'000'000ULL);
  EXPECT_EQ(cloud->counted_bytes, 0u);
  EXPECT_TRUE(cloud->in_cloud);
  EXPECT_EQ(cloud->category, FileCategory::Videos);
}

TEST(AnalyzerWalk, FoldersThatCannotBeListedWholeOnTheEmulatedPc) {
  AnalyzedPc pc;
  pc.write("D:\\Fotos\\a.jpg");
  pc.write("D:\\Fotos\\b.jpg");
  pc.write("D:\\Fotos\\sub\\c.jpg");
  pc.write("C:\\Users\\usuario\\Documents\\carta.txt");

  // A root that cannot be opened: one Unreadable, no Folder, nothing below it.
  pc.pc().pc().faults().fail_next_at("FindFirstFile", "D:\\", 1, win::kAccessDenied);
  Walked walked = walk(kRoots);
  ASSERT_EQ(walked.all<WalkUnreadable>().size(), 1u);
  EXPECT_EQ(walked.all<WalkUnreadable>()[0]->path, "D:\\");
  EXPECT_FALSE(walked.mentions("D:\\F"));
  for (auto* folder : walked.all<WalkFolder>()) EXPECT_NE(folder->path, "D:\\");
  EXPECT_TRUE(walked.file("C:\\Users\\usuario\\Documents\\carta.txt"));

  // A listing that stops after one entry: that entry, then the folder cut short.
  pc.pc().pc().faults().fail_after_at("FindNextFile", "D:\\Fotos", 1, win::kNotReady);
  walked = walk(kRoots);
  EXPECT_TRUE(walked.all<WalkUnreadable>().empty());
  ASSERT_EQ(walked.all<WalkCutShort>().size(), 1u);
  EXPECT_EQ(walked.all<WalkCutShort>()[0]->path, "D:\\Fotos");
  EXPECT_TRUE(walked.file("D:\\Fotos\\a.jpg"));
  EXPECT_FALSE(walked.file("D:\\Fotos\\b.jpg"));
  EXPECT_FALSE(walked.mentions("D:\\Fotos\\sub"));
}

// The host's record of a thread of this process: its name and its nice value.
struct HostThread {
  std::string name;
  int nice = 0;
};
std::vector<HostThread> host_threads() {
  std::vector<HostThread> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    HostThread t;
    std::ifstream(task.path() / "comm") >> t.name;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // Field 19 is the nice value; fields are counted after the parenthesised name.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && rest >> field; ++i) {
      if (i == 19) t.nice = std::stoi(field);
    }
    out.push_back(t);
  }
  return out;
}

TEST(AnalyzerWalk, WorkersAreNamedFromZeroAndRunBelowNormalOnTheEmulatedPc) {
  AnalyzedPc pc;
  const int own_nice = [] {
    for (const auto& t : host_threads()) return t.nice;
    return 0;
  }();
  // Hold the walk at its first listing while its threads are looked at.
  pc.pc().pc().faults().pause("FindFirstFile");
  std::jthread walker([] { (void)walk(std::vector<AnalysisRoot>{{"D:\\", "D:"}}); });
  std::vector<std::string> names;
  std::vector<int> nices;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (names.size() < 4 && std::chrono::steady_clock::now() < give_up) {
    names.clear();
    nices.clear();
    for (const auto& t : host_threads()) {
      if (t.name.starts_with("quib-analisis-")) {
        names.push_back(t.name);
        nices.push_back(t.nice);
      }
    }
    std::this_thread::yield();
  }
  pc.pc().pc().faults().resume("FindFirstFile");
  walker.join();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"quib-analisis-0", "quib-analisis-1",
                                             "quib-analisis-2", "quib-analisis-3"}));
  for (int nice : nices) EXPECT_EQ(nice, std::min(own_nice + 2, 19));
}

#endif

TEST(AnalyzerWalk, WorkerCount) {
  struct Case {
    unsigned processors;
    unsigned workers;
  };
  for (const Case& c :
       {Case{0, 8}, Case{1, 4}, Case{2, 4}, Case{3, 6}, Case{8, 16}, Case{64, 16}}) {
    EXPECT_EQ(analysis_worker_count(c.processors), c.workers) << c.processors;
  }
}

}  // namespace
}  // namespace quib
