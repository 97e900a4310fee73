// The emulated Windows Search index over state/search_scope.json (see search_scope_state.h).
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/search_scope_state.h"
#include "platform/emulated/state_json.h"
#include "platform/emulated/win_errors.h"
#include "platform/search_index.h"

namespace quib::platform::emulated {
namespace {

using Json = nlohmann::json;

// The failure the document holds for `call`, if any.
OsResult<void> scope_failure(const Json& doc, std::string_view call) {
  // A document without a "failures" object, without an entry for the call, or with an "hresult"
  // that is not an integer counts as no failure, so the call goes ahead.
  auto failures = doc.find("failures");
  if (failures == doc.end() || !failures->is_object()) return {};
  auto entry = failures->find(call);
  if (entry == failures->end() || !entry->is_object()) return {};
  auto code = entry->find("hresult");
  if (code == entry->end() || !code->is_number_integer()) return {};
  // Going through a signed 64-bit value lets the document write the code either way: -2147024891
  // and 2147942405 both become 0x80070005.
  const auto hresult = static_cast<std::uint32_t>(code->get<std::int64_t>());
  auto message = entry->find("message");
  if (message != entry->end() && message->is_string()) {
    return fail(OsError::own(hresult, message->get<std::string>()));
  }
  return fail(win_error(hresult));
}

// Added rules wait in this object until save_all merges them into the document, so included() does
// not see them before that. Each call reads the document again under the mutex it shares with the
// index.
class EmulatedCrawlScope final : public CrawlScope {
 public:
  EmulatedCrawlScope(State& state, std::mutex& mutex) : state_(state), mutex_(mutex) {}

  OsResult<bool> included(std::string_view url) override {
    std::lock_guard lock(mutex_);
    const Json doc = read_state_document(state_.pc_dir, kSearchScopeFile);
    TRY(scope_failure(doc, "IncludedInCrawlScope"));
    std::size_t longest = 0;
    bool include = false;
    auto rules = doc.find("rules");
    if (rules == doc.end() || !rules->is_array()) return false;
    for (const Json& rule : *rules) {
      if (!rule.is_object() || !rule.contains("url") || !rule["url"].is_string()) continue;
      const std::string prefix = rule["url"].get<std::string>();
      if (prefix.size() < longest || !text::starts_with_ignoring_case(url, prefix)) continue;
      longest = prefix.size();
      include = rule.value("include", true);
    }
    return include;
  }

  OsResult<void> add_user_scope_rule(std::string_view url, bool include, bool override_children,
                                     std::uint32_t follow_flags) override {
    std::lock_guard lock(mutex_);
    TRY(scope_failure(read_state_document(state_.pc_dir, kSearchScopeFile), "AddUserScopeRule"));
    pending_.push_back(search_scope_rule(url, include, override_children, follow_flags));
    return {};
  }

  OsResult<void> save_all() override {
    std::lock_guard lock(mutex_);
    Json doc = read_state_document(state_.pc_dir, kSearchScopeFile);
    // A failure here returns before the pending rules are touched, so a later save_all can still
    // write them.
    TRY(scope_failure(doc, "SaveAll"));
    if (!doc.contains("rules") || !doc["rules"].is_array()) doc["rules"] = Json::array();
    // Rules are merged in the order they were added, so of two pending rules for one address the
    // last stays. A replaced rule moves to the end of the list.
    for (Json& rule : pending_) {
      // A rule for an address already listed replaces it, as the manager keeps one per address.
      Json kept = Json::array();
      for (Json& old : doc["rules"]) {
        // Addresses are compared exactly here, case included, unlike the prefix match in
        // included().
        if (!(old.is_object() && old.value("url", std::string()) == rule["url"])) kept.push_back(std::move(old));
      }
      kept.push_back(std::move(rule));
      doc["rules"] = std::move(kept);
    }
    pending_.clear();
    write_state_document(state_.pc_dir, kSearchScopeFile, doc);
    return {};
  }

 private:
  State& state_;
  // Owned by the EmulatedSearchIndex that opened this scope, which must therefore outlive it.
  std::mutex& mutex_;
  std::vector<Json> pending_;
};

class EmulatedSearchIndex final : public SearchIndex {
 public:
  explicit EmulatedSearchIndex(State& state) : state_(state) {}

  OsResult<std::unique_ptr<CrawlScope>> open_crawl_scope() override {
    {
      std::lock_guard lock(mutex_);
      const Json doc = read_state_document(state_.pc_dir, kSearchScopeFile);
      // Checked in this order, so the first call with a failure in the document decides the error
      // returned.
      for (std::string_view call : {"CoCreateInstance", "GetCatalog", "GetCrawlScopeManager"}) {
        TRY(scope_failure(doc, call));
      }
    }
    return std::unique_ptr<CrawlScope>(std::make_unique<EmulatedCrawlScope>(state_, mutex_));
  }

 private:
  State& state_;
  std::mutex mutex_;
};

}  // namespace

// included() reads only "url" and "include" of this layout; the other two fields are just stored.
Json search_scope_rule(std::string_view url, bool include, bool override_children,
                       std::uint32_t follow_flags) {
  Json rule = Json::object();
  rule["url"] = url;
  rule["include"] = include;
  rule["overrideChildren"] = override_children;
  rule["followFlags"] = follow_flags;
  return rule;
}

std::unique_ptr<SearchIndex> make_search_index(State& state) {
  return std::make_unique<EmulatedSearchIndex>(state);
}

}  // namespace quib::platform::emulated
