// The Windows Search index as the organizer uses it: the crawl scope of the catalog
// "SystemIndex", asked whether a folder's address is covered and given new user scope rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace quib::platform {

// FF_INDEXCOMPLEXURLS, the follow flag of a user scope rule that indexes the folder's contents.
inline constexpr std::uint32_t kFollowIndexComplexUrls = 1;

// ISearchCrawlScopeManager of the catalog, alive for one sequence of calls on one thread.
// Every failure is the failing call's HRESULT (the code) with the description the failing
// object reports, or else the system's message for that HRESULT.
class CrawlScope {
 public:
  virtual ~CrawlScope() = default;
  // IncludedInCrawlScope of an address such as "file:///D:\Fotos\Imágenes\".
  virtual OsResult<bool> included(std::string_view url) = 0;
  // AddUserScopeRule: kept by the manager until save_all.
  virtual OsResult<void> add_user_scope_rule(std::string_view url, bool include,
                                             bool override_children,
                                             std::uint32_t follow_flags) = 0;
  // SaveAll: the rules added so far become part of the index's scope.
  virtual OsResult<void> save_all() = 0;
};

class SearchIndex {
 public:
  virtual ~SearchIndex() = default;
  // CoCreateInstance of CLSID_CSearchManager (local server) for ISearchManager, its catalog
  // "SystemIndex" (GetCatalog) and that catalog's crawl scope manager (GetCrawlScopeManager);
  // the objects of the steps before a failing one are released. The caller has joined the
  // multithreaded apartment.
  virtual OsResult<std::unique_ptr<CrawlScope>> open_crawl_scope() = 0;
};

}  // namespace quib::platform
