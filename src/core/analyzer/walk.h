// The parallel drive walk: every folder of the fixed drives listed as one job on a pool of
// worker threads, all drives at once, each subfolder and file classified and sent to the run's
// single writer through a bounded channel. The walk never touches the database.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/analyzer/channel.h"
#include "core/analyzer/classify.h"
#include "platform/files.h"

namespace quib::analyzer {

// The walk's messages fill a channel of this many slots.
inline constexpr std::size_t kWalkChannelCapacity = 16'384;

inline constexpr std::string_view kPoolFailed = "no se pudieron crear los hilos del análisis: {}";
inline constexpr std::string_view kWalkJobFailed =
    "el recorrido de las carpetas se detuvo por un fallo";

// One walked drive: its root ("C:\") and letter text ("C:"). Its position in the run's list is
// its root index.
struct AnalysisRoot {
  std::string path;
  std::string letter;
};

struct WalkedFile {
  std::optional<std::uint64_t> modified;  // seconds since 1970 UTC; absent before 1970
  std::optional<std::uint64_t> accessed;
  std::string path;
  std::uint32_t root_index = 0;
  std::uint64_t size = 0;
  // What the file adds to the totals: its size, but 0 for a cloud placeholder and for an entry
  // with two or more hard links in an Albums or ComponentStore folder.
  std::uint64_t counted_bytes = 0;
  bool in_cloud = false;
  std::optional<RecoverableBucket> bucket;
  FileCategory category = FileCategory::Otros;
  // walked_path_key(path), worked out by the walking thread rather than the index's writer.
  std::optional<std::uint64_t> key;
};

// A folder opened for listing, sent before any of its entries.
struct WalkFolder {
  std::string path;
  FolderClass kind;
};
// A folder that could not be opened for listing; its subtree is not walked.
struct WalkUnreadable {
  std::string path;
};
// A folder whose listing stopped part-way on a read error, sent after the entries read.
struct WalkCutShort {
  std::string path;
};

using WalkMessage = std::variant<WalkFolder, WalkedFile, WalkUnreadable, WalkCutShort>;
using WalkSender = Sender<WalkMessage>;
using WalkReceiver = Receiver<WalkMessage>;

// min(16, max(4, 2 × n)) for n logical processors, a report of 0 counting as 4.
unsigned analysis_worker_count(unsigned processors);

// What every job of one walk shares.
struct WalkContext {
  WalkSender* sender = nullptr;
  const ClassifyContext* classify = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  platform::FileTime reference{};  // the system time when the pool was built
  // Hands a subfolder's job to the pool.
  std::function<void(std::string folder, FolderClass kind, std::uint32_t root_index)> spawn;
};

// Lists one folder: returns at once when the run is cancelled; sends WalkUnreadable when the
// folder cannot be opened, else WalkFolder, then one WalkedFile per file and one spawned job per
// subfolder (name-surrogate links are neither followed nor counted), and WalkCutShort when the
// listing stopped part-way. Stops listing when a send fails (the writer has gone).
void walk_directory_job(const std::string& folder, FolderClass kind, std::uint32_t root_index,
                        const WalkContext& context);

// Walks every root on `workers` threads named "quib-analisis-{}" (from 0) at below-normal
// priority, and drops `sender` at its end. Nothing when the walk ended normally (also when it
// was cancelled); else the failure text: kPoolFailed when the threads could not be made,
// kWalkJobFailed when a job failed unexpectedly (after every other job ended).
std::optional<std::string> build_analysis_pool(std::span<const AnalysisRoot> roots,
                                               const ClassifyContext& classify,
                                               const std::atomic<bool>& cancel, unsigned workers,
                                               WalkSender sender);

}  // namespace quib::analyzer
