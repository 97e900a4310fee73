// The duplicates commands: a search over the index, the total of the last search, removal of
// the copies the user chose, and a search from the space screen that removes what needs no
// decision when the program acts on the real folders.
#pragma once

#include <span>

#include "commands/command.h"
#include "core/duplicates/removal.h"

namespace quib::commands {

// A RemoveRequest from {"keep","remove"} or [keep, remove].
Read<duplicates::RemoveRequest> read_remove_request(const JsonIn& in);

// The DuplicateReport of a search now; not stored (the search's summary is). No lock.
Answer duplicates_find(const AppPaths& paths);
// The total of the stored summary, or null.
Answer duplicates_summary(const AppPaths& paths);
// Under the maintenance lock (waited for): the chosen copies to the trash; BulkResult.
Answer duplicates_remove(const AppPaths& paths,
                         std::span<const duplicates::RemoveRequest> requests);
// Under the maintenance lock: in test mode a search whose report is stored; on the real folders
// the summary is forgotten and the automatic pass runs at once. Then the space overview.
Answer space_search_duplicates(const AppPaths& paths);

Answer body_duplicates_find(const Call& call);
Answer body_duplicates_summary(const Call& call);
Answer body_duplicates_remove(const Call& call);
Answer body_space_search_duplicates(const Call& call);

}  // namespace quib::commands
