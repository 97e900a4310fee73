// Filling and removing the test copy.
#include "core/organizer/test_copy.h"

#include <algorithm>
#include <fmt/format.h>

#include "base/win_path.h"
#include "core/organizer/file_walk.h"
#include "core/organizer/media_kinds.h"
#include "core/organizer/organize_plan.h"
#include "core/organizer/organizer_settings.h"
#include "core/trash/file_primitives.h"
#include "platform/platform.h"

namespace quib::organizer {
namespace {

// Builds a small stand-alone sample of the library for trying the organizer, and removes it again.
// make_test_copy clears the test folder, gathers candidates from both kind folders, sorts them,
// and copies an evenly spaced selection plus a few repeats into the bridge folder; the sample's
// own library starts with empty kind folders. The real library is only read.
constexpr std::string_view kBridgeName = "Puente iPhone";
// Both names must equal those in test_copy_bridge_dir and test_copy_library_dir, where
// load_organizer_config looks for the sample.
constexpr std::string_view kLibraryName = "Biblioteca";

// Paths compared name by name, each name by its bytes with case; a shorter path first.
bool by_components(const SampleCandidate& a, const SampleCandidate& b) {
  const auto ca = winpath::split(a.path).components;
  const auto cb = winpath::split(b.path).components;
  // Comparing whole strings would put "C:\a b\x" before "C:\a\x", since a space sorts below a
  // backslash; by components, "a" comes before "a b".
  if (ca != cb) return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
  return a.size < b.size;
}

}  // namespace

void collect_sample_candidates(std::string_view folder, std::vector<SampleCandidate>& out) {
  walk_files(folder, EntryOrder::Listing, {},
             [&](const std::string& path, const platform::DirEntry& entry) {
               if (media_kind_from_extension(path) == MediaKind::other) return;
               if (entry.stat.size < 1 || entry.stat.size > kSampleLargestFile) return;
               out.push_back({path, entry.stat.size});
             });
}

Result<void> copy_keeping_times(std::string_view source, std::string_view destination) {
  auto& files = os().files();
  TRY(files.copy_file(source, destination));
  auto stat = files.stat(source, platform::Follow::Links);
  // The copy already exists here, so unreadable source times do not count as a failure.
  if (!stat) return {};
  platform::OpenOptions writing;
  writing.access = platform::Access::Write;
  auto copy = TRY(files.open(destination, writing));
  TRY(copy->set_times(stat->created, std::nullopt, std::nullopt));
  return {};
}

Result<void> make_test_copy(std::string_view test_folder, std::string_view library_root) {
  auto& files = os().files();
  // What stands at the test folder goes as itself: a link there is removed, never followed.
  if (files.stat(test_folder, platform::Follow::NoLinks)) TRY(trash::remove_path(test_folder));
  const std::string bridge = winpath::join(test_folder, kBridgeName);
  const std::string library = winpath::join(test_folder, kLibraryName);
  TRY(trash::create_folder_with_parents(bridge));
  TRY(trash::create_folder_with_parents(photo_folder(library)));
  TRY(trash::create_folder_with_parents(video_folder(library)));

  std::vector<SampleCandidate> candidates;
  collect_sample_candidates(photo_folder(library_root), candidates);
  collect_sample_candidates(video_folder(library_root), candidates);
  // The walk follows listing order, so sorting makes the selection below independent of it.
  std::sort(candidates.begin(), candidates.end(), by_components);
  // Were the limit 100, 250 candidates would give a step of 2. The division rounds down, leaving
  // 125 picks, so the loop still checks the count. With fewer candidates than the limit it gives
  // 0, and the minimum of 1 keeps the loop advancing.
  const std::size_t step = std::max<std::size_t>(1, candidates.size() / kSampleMostFiles);

  struct Copied {
    std::string source;
    std::string copy;
  };
  std::vector<Copied> copies;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < candidates.size(); i += step) {
    if (copies.size() >= kSampleMostFiles) break;
    // Added before the check, so the file that would cross the byte limit is not copied and ends
    // the sampling.
    total += candidates[i].size;
    if (total > kSampleMostBytes) break;
    auto name = winpath::file_name(candidates[i].path);
    if (!name) continue;
    // Files from many folders land in one flat folder, where equal names would meet.
    std::string destination = trash::unique_target_path(bridge, *name);
    TRY(copy_keeping_times(candidates[i].path, destination));
    copies.push_back({candidates[i].path, std::move(destination)});
  }

  std::size_t extra = 0;
  for (const Copied& copied : copies) {
    if (extra >= kSampleExtraDuplicates) break;
    if (media_kind_from_extension(copied.source) != MediaKind::photo) continue;
    auto name = winpath::file_name(copied.copy);
    if (!name) continue;
    TRY(copy_keeping_times(copied.copy,
                           trash::unique_target_path(bridge, fmt::format("copia de {}", *name))));
    ++extra;
  }
  return {};
}

RemovedTestCopy remove_test_copy() {
  const std::string folder = test_copy_dir();
  auto own = os().files().stat(folder, platform::Follow::NoLinks);
  if (!own) return {};
  if (own->is_name_surrogate()) {
    // A link standing for the test copy leads to someone's real files: only the link goes.
    (void)trash::remove_path(folder);
    return {};
  }
  if (!own->is_directory()) return {};
  const std::uint64_t before = trash::path_size(folder);
  const std::uint64_t stayed = trash::remove_tree_best_effort(folder);
  const std::uint64_t after =
      os().files().stat(folder, platform::Follow::NoLinks) ? trash::path_size(folder) : 0;
  RemovedTestCopy removed;
  // The sizes are unsigned: 500 before and 200 after gives 300, while a folder that grew meanwhile
  // reports 0 instead of wrapping around.
  removed.bytes_freed = after > before ? 0 : before - after;
  if (stayed > 0) removed.message = fmt::format(fmt::runtime(kTestCopyLeftInUse), stayed);
  return removed;
}

}  // namespace quib::organizer
