// The Windows Search index on Win32: ISearchManager (CLSID_CSearchManager, a local server), its
// catalog "SystemIndex" (ISearchCatalogManager) and that catalog's ISearchCrawlScopeManager.
//
// mingw-w64 carries no header for these interfaces, so they are declared here: each with every
// method before the last one this file calls, in the order of the interface's vtable, unused
// ones with placeholder parameters of the same size.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>

#include "platform/windows/win_com.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

// CLSID_CSearchManager and IID_ISearchManager (the catalog and the scope manager come from
// their parents' calls, which need no IID).
constexpr CLSID kSearchManagerClass{
    0x7D096C5F, 0xAC08, 0x4F1F, {0xBE, 0xB7, 0x5C, 0x22, 0xC5, 0x17, 0xCE, 0x39}};
constexpr IID kISearchManager{
    0xAB310581, 0xAC80, 0x11D1, {0x8D, 0xF3, 0x00, 0xC0, 0x4F, 0xB6, 0xEF, 0x69}};

using Unused = void*;

// COM interfaces are released, never deleted: they have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct ISearchCrawlScopeManager : IUnknown {
  // IUnknown takes vtable slots 0 to 2, so this method is slot 3. A call goes by slot and not by
  // name: removing, adding or moving a line here would send every later call to the wrong
  // function.
  virtual HRESULT STDMETHODCALLTYPE AddDefaultScopeRule(LPCWSTR, BOOL, DWORD) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddRoot(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveRoot(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumerateRoots(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHierarchicalScope(LPCWSTR, BOOL, BOOL, BOOL) = 0;
  // Slot 8, called by add_user_scope_rule. Its parameters are named because it is really called,
  // so their types must match the system's exactly.
  virtual HRESULT STDMETHODCALLTYPE AddUserScopeRule(LPCWSTR url, BOOL include,
                                                     BOOL override_children,
                                                     DWORD follow_flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScopeRule(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumerateScopeRules(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasParentScopeRule(LPCWSTR, BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE HasChildScopeRule(LPCWSTR, BOOL*) = 0;
  // Slot 13, called by included; the answer comes back through the pointer, apart from the
  // HRESULT.
  virtual HRESULT STDMETHODCALLTYPE IncludedInCrawlScope(LPCWSTR url, BOOL* included) = 0;
  virtual HRESULT STDMETHODCALLTYPE IncludedInCrawlScopeEx(LPCWSTR, BOOL*, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE RevertToDefaultScopes() = 0;
  // Slot 16, the last one called. The declaration can end here because the object is made by the
  // system and only used through this type.
  virtual HRESULT STDMETHODCALLTYPE SaveAll() = 0;
};

struct ISearchCatalogManager : IUnknown {
  // Slots 3 to 27 are here only to hold their places, so that GetCrawlScopeManager lands on slot
  // 28.
  virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParameter(LPCWSTR, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetParameter(LPCWSTR, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCatalogStatus(Unused, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reindex() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReindexMatchingURLs(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReindexSearchRoot(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ConnectTimeout(DWORD) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConnectTimeout(DWORD*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DataTimeout(DWORD) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DataTimeout(DWORD*) = 0;
  virtual HRESULT STDMETHODCALLTYPE NumberOfItems(LONG*) = 0;
  virtual HRESULT STDMETHODCALLTYPE NumberOfItemsToIndex(LONG*, LONG*, LONG*) = 0;
  virtual HRESULT STDMETHODCALLTYPE URLBeingIndexed(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetURLIndexingState(LPCWSTR, DWORD*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPersistentItemsChangedSink(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterViewForNotification(LPCWSTR, Unused, DWORD*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemsChangedSink(Unused, REFIID, void**, GUID*, GUID*,
                                                        DWORD*) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterViewForNotification(DWORD) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetExtensionClusion(LPCWSTR, BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumerateExcludedExtensions(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetQueryHelper(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DiacriticSensitivity(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DiacriticSensitivity(BOOL*) = 0;
  // The one method of this interface that is called. It hands back a new reference, which the
  // caller must release.
  virtual HRESULT STDMETHODCALLTYPE GetCrawlScopeManager(ISearchCrawlScopeManager** manager) = 0;
};

struct ISearchManager : IUnknown {
  // The seven methods from here on fill slots 3 to 9 and put GetCatalog on slot 10.
  virtual HRESULT STDMETHODCALLTYPE GetIndexerVersionStr(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIndexerVersion(DWORD*, DWORD*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParameter(LPCWSTR, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetParameter(LPCWSTR, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProxyName(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BypassList(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProxy(int, BOOL, DWORD, LPCWSTR, LPCWSTR) = 0;
  // Looks a catalog up by name and hands back a reference that the caller must release.
  virtual HRESULT STDMETHODCALLTYPE GetCatalog(LPCWSTR name, ISearchCatalogManager** catalog) = 0;
};
#pragma GCC diagnostic pop

// Wraps the scope manager of one catalog. Rules added through it are pending until save_all
// commits them, so a caller adds its rules first and saves once at the end. Each method turns a
// failed HRESULT into an error result.
class WindowsCrawlScope final : public CrawlScope {
 public:
  // Takes over the caller's reference by moving it, so the reference lives as long as this object.
  explicit WindowsCrawlScope(ComRef<ISearchCrawlScopeManager> manager)
      : manager_(std::move(manager)) {}

  OsResult<bool> included(std::string_view url) override {
    const std::wstring text = wide(url);
    // The COM call writes a 4-byte BOOL, so it needs a BOOL variable of its own and can't write
    // into a bool.
    BOOL inside = FALSE;
    const HRESULT hr = manager_->IncludedInCrawlScope(text.c_str(), &inside);
    if (FAILED(hr)) return fail(com_failure(hr));
    // Any nonzero BOOL counts as true, so the test is against FALSE and not against TRUE.
    return inside != FALSE;
  }

  // Adds a rule that takes in or leaves out a URL. The follow flags go to the system unchanged, so
  // a value it does not accept comes back as its error.
  OsResult<void> add_user_scope_rule(std::string_view url, bool include, bool override_children,
                                     std::uint32_t follow_flags) override {
    // Kept in a variable so that the pointer given to the call stays valid until it returns.
    const std::wstring text = wide(url);
    const HRESULT hr = manager_->AddUserScopeRule(text.c_str(), include ? TRUE : FALSE,
                                                  override_children ? TRUE : FALSE, follow_flags);
    if (FAILED(hr)) return fail(com_failure(hr));
    return {};
  }

  // Without this call, rules added through this object are not committed to the index.
  OsResult<void> save_all() override {
    const HRESULT hr = manager_->SaveAll();
    if (FAILED(hr)) return fail(com_failure(hr));
    return {};
  }

 private:
  // The only reference kept from the chain of calls that leads here. A COM reference keeps its
  // object alive by itself, so the search manager and the catalog need not be held.
  ComRef<ISearchCrawlScopeManager> manager_;
};

// Has no state of its own: each call connects to the search service again and gives an independent
// scope object.
class WindowsSearchIndex final : public SearchIndex {
 public:
  // Goes from the search manager to its catalog and from there to the scope manager; each step
  // needs the object from the one before, and the first failure ends the walk with its HRESULT.
  // COM must already be initialized on the calling thread, or CoCreateInstance fails with
  // CO_E_NOTINITIALIZED.
  OsResult<std::unique_ptr<CrawlScope>> open_crawl_scope() override {
    ComRef<ISearchManager> manager;
    // The manager lives in another process, so only a local server is asked for, and the calls on
    // it cross a process boundary. They can therefore fail at any time, for instance when that
    // process ends, which is why every HRESULT is checked.
    HRESULT hr = CoCreateInstance(kSearchManagerClass, nullptr, CLSCTX_LOCAL_SERVER,
                                  kISearchManager, manager.put_void());
    if (FAILED(hr)) return fail(com_failure(hr));
    ComRef<ISearchCatalogManager> catalog;
    hr = manager->GetCatalog(L"SystemIndex", catalog.put());
    if (FAILED(hr)) return fail(com_failure(hr));
    ComRef<ISearchCrawlScopeManager> scope;
    hr = catalog->GetCrawlScopeManager(scope.put());
    if (FAILED(hr)) return fail(com_failure(hr));
    // The pointer is converted to the base class first, so the result is built from exactly the
    // type it holds.
    return std::unique_ptr<CrawlScope>(std::make_unique<WindowsCrawlScope>(std::move(scope)));
  }
};

}  // namespace

// Making the object does not touch COM; a search service that can't be reached shows up only in
// open_crawl_scope.
std::unique_ptr<SearchIndex> make_search_index() { return std::make_unique<WindowsSearchIndex>(); }

}  // namespace quib::platform::windows
