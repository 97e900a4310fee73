// The space commands: the overview of what could be freed (the last duplicate report, the big
// and unused files, the leftovers waiting for approval), the two file lists alone, and sending
// the files the user chose from them to the trash.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

#include "commands/command.h"
#include "core/duplicates/big_files.h"
#include "core/programs/leftovers.h"

namespace quib::commands {

// {"path","bytes","safe","program","approved","needsAdmin","error"} in this order.
nlohmann::ordered_json leftover_json(const programs::Leftover& leftover);
// {"big":[…],"unused":[…]}, each file {"path","bytes","modified","accessed"}.
nlohmann::ordered_json big_files_json(const duplicates::BigFiles& files);

// {"duplicates","files","leftovers"}.
Answer space_overview(const AppPaths& paths);
// {"big","unused"}.
Answer big_files(const AppPaths& paths);
// The removal commands' common frame: under the maintenance lock (waited for), the database,
// the managed search scope (only paths inside it may go, whatever the caller names) and the
// trash opened, then `remove` over them, answering its BulkResult.
using ScopedRemoval = std::function<Result<trash::BulkResult>(trash::TrashContext&,
                                                              const duplicates::SearchScope&)>;
Answer remove_within_scope(const AppPaths& paths, const ScopedRemoval& remove);
// Under the maintenance lock (waited for): the files to the trash in one run; BulkResult.
Answer trash_files(const AppPaths& paths, std::span<const std::string> files);

Answer body_space_overview(const Call& call);
Answer body_big_files(const Call& call);
Answer body_trash_files(const Call& call);

}  // namespace quib::commands
