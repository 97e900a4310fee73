// The test copy: a small disposable library with its own input folder, filled with a sample of
// the real library's photos and videos, where the organizer works while the program is in test
// mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quib::organizer {

inline constexpr std::uint64_t kSampleLargestFile = 41'943'040;  // 40 MiB
inline constexpr std::size_t kSampleMostFiles = 300;
inline constexpr std::uint64_t kSampleMostBytes = 629'145'600;  // 600 MiB
inline constexpr std::size_t kSampleExtraDuplicates = 3;
inline constexpr std::string_view kTestCopyLeftInUse =
    "No se pudo quitar del todo la copia de prueba de Quib: quedan {} elementos en uso.";

struct SampleCandidate {
  std::string path;
  std::uint64_t size = 0;
};

// Replaces whatever is at `test_folder` (a link: only the link) by a new test copy: an input
// folder "Puente iPhone" holding a spread sample of the photos and videos of `library_root`'s
// kind folders and copies of the first three sampled photos named "copia de …", and an empty
// library. The first disk failure is returned; what was made stays.
Result<void> make_test_copy(std::string_view test_folder, std::string_view library_root);
// Appends the photos and videos of 1 byte to 40 MiB below `folder` (links not followed).
void collect_sample_candidates(std::string_view folder, std::vector<SampleCandidate>& out);
// Copies the file and gives the copy the source's creation time.
Result<void> copy_keeping_times(std::string_view source, std::string_view destination);

struct RemovedTestCopy {
  std::uint64_t bytes_freed = 0;
  std::optional<std::string> message;
};
// Removes the test copy as far as possible; entries in use stay and are counted in the message.
// A test copy folder that is a link goes as the link (0 bytes): what it leads to stays.
RemovedTestCopy remove_test_copy();

}  // namespace quib::organizer
