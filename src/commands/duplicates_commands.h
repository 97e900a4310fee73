// The duplicates commands: a search over the index, the total of the last search, removal of
// the copies the user chose, and a search from the space screen that removes what needs no
// decision when the program acts on the real folders.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "commands/command.h"
#include "core/duplicates/removal.h"

namespace quib::commands {

// The paths one duplicates_remove call may name, kept copies included: each is read whole.
inline constexpr std::size_t kMaxRemovePaths = 10'000;
inline constexpr std::string_view kTooManyCopies =
    "Son demasiadas copias de una vez: como mucho 10000 por petición.";

// A RemoveRequest from {"keep","remove"} or [keep, remove].
Read<duplicates::RemoveRequest> read_remove_request(const JsonIn& in);

// The DuplicateReport of a search now; not stored (the search's summary is). No lock.
Answer duplicates_find(const AppPaths& paths);
// The total of the stored summary, or null.
Answer duplicates_summary(const AppPaths& paths);
// Under the maintenance lock (waited for): the chosen copies to the trash; BulkResult. A call
// naming more than kMaxRemovePaths paths is refused with kTooManyCopies before anything is done.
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
