// What the removal runs of this folder share: the counts of a run with its first error, the
// refusal of a path outside the search scope, and the time text of a file.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/time_text.h"
#include "core/paths/guard.h"
#include "core/trash/journal.h"
#include "core/trash/restore.h"
#include "core/trash/trash_context.h"
#include "platform/files.h"

namespace quib::duplicates {

// Whether a failure wrote its own failed action, or was met before any action row.
enum class Recorded { No, Yes };

// The done and failed counts of one run, keeping the first failure's text, and the failures
// that left no action row, which the run's close counts among its errors.
struct RunCounts {
  trash::BulkResult result;
  trash::UnrecordedFailures unrecorded;
  void fail(std::string text, Recorded recorded = Recorded::No) {
    ++result.failed;
    if (!result.first_error) result.first_error = std::move(text);
    if (recorded == Recorded::No) ++unrecorded.count;
  }
  // A failure of the journalled file operations, recorded or not as they say.
  void fail(const CoreError& error) {
    fail(error.text(), trash::failed_before_action(error) ? Recorded::No : Recorded::Yes);
  }
  // Closes the run with every failure counted.
  Result<void> finish(trash::TrashContext& context, std::int64_t run) {
    unrecorded.first_error = result.first_error;
    return trash::finish_run(context, run, unrecorded);
  }
};

// "Quib no puede tocar «{path}»: está fuera de las carpetas que gestiona Quib.": the lists
// offer only files of the scope, so a caller naming any other file of the PC is refused before
// the file is read or moved.
inline std::string outside_scope_text(std::string_view path) {
  return CoreError::forbidden(std::string(path), std::string(paths::kReasonOutsideManaged)).text();
}

// "Quib no puede tocar «{path}»: solo está en la nube.": a placeholder is never read (that would
// download it) nor moved.
inline std::string cloud_only_text(std::string_view path) {
  return CoreError::forbidden(std::string(path), std::string(paths::kReasonCloudOnly)).text();
}

// A file time as RFC 3339 UTC with whole seconds.
inline std::string file_time_text(platform::FileTime at) {
  return format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::system_clock::duration>(at));
}

}  // namespace quib::duplicates
