// The Store package manager on Win32, through the Windows Runtime ABI: a
// Windows.Management.Deployment.PackageManager, the current user's main packages with the
// properties of each Package and its PackageId, the package volumes, and a move of a package to
// another volume. The interfaces are declared in win_winrt.h. The calling thread is in an
// apartment already (the callers join the multithreaded one).
#include <windows.h>

#include <functional>

#include "base/win_path.h"
#include "platform/windows/win_winrt.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

constexpr std::wstring_view kPackageManagerClass = L"Windows.Management.Deployment.PackageManager";
// A listing longer than this is no user's packages: it is refused rather than read on.
constexpr std::size_t kMaxPackages = 100'000;
constexpr std::size_t kMaxVolumes = 1'000;
// Listing the volumes is quick; a move copies a whole package and may take long.
constexpr DWORD kVolumesWait = 2 * 60 * 1000;
constexpr DWORD kMoveWait = 2 * 60 * 60 * 1000;
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): no volume has the store path of the move.
constexpr HRESULT kNoSuchVolume = static_cast<HRESULT>(0x80070490);
// E_BOUNDS, which mingw-w64 does not define: more packages or volumes than are ever read.
constexpr HRESULT kTooMany = static_cast<HRESULT>(0x8000000B);

// A property getter's value, absent when the call fails.
std::optional<std::string> text_of(const std::function<HRESULT(HSTRING*)>& get) {
  HString value;
  if (FAILED(get(value.put()))) return std::nullopt;
  return value.text();
}

std::optional<bool> flag_of(const std::function<HRESULT(boolean*)>& get) {
  boolean value = 0;
  if (FAILED(get(&value))) return std::nullopt;
  return value != 0;
}

template <typename I>
ComRef<I> query(IInspectable& object, REFIID iid) {
  ComRef<I> out;
  if (FAILED(object.QueryInterface(iid, out.put_void()))) out.reset();
  return out;
}

PackageIdentity identity_of(WinRtPackageId& id) {
  PackageIdentity out;
  out.family_name = text_of([&](HSTRING* v) { return id.get_FamilyName(v); });
  out.name = text_of([&](HSTRING* v) { return id.get_Name(v); });
  out.full_name = text_of([&](HSTRING* v) { return id.get_FullName(v); });
  WinRtPackageVersion version{};
  if (SUCCEEDED(id.get_Version(&version))) {
    out.version = PackageVersion{version.major, version.minor, version.build, version.revision};
  }
  return out;
}

std::optional<SignatureKind> signature_of(INT32 kind) {
  if (kind < 0 || kind > static_cast<INT32>(SignatureKind::System)) return std::nullopt;
  return static_cast<SignatureKind>(kind);
}

// Every property the package manager gives; one it cannot read (or an interface the package
// does not have, as on a Windows older than the property) is absent.
StorePackage package_of(WinRtPackage& package) {
  StorePackage out;
  ComRef<WinRtPackageId> id;
  if (SUCCEEDED(package.get_Id(id.put())) && id) out.id = identity_of(*id.get());
  out.is_framework = flag_of([&](boolean* v) { return package.get_IsFramework(v); });
  if (auto second = query<WinRtPackage2>(package, kIPackage2)) {
    out.display_name = text_of([&](HSTRING* v) { return second->get_DisplayName(v); });
    out.publisher_display_name =
        text_of([&](HSTRING* v) { return second->get_PublisherDisplayName(v); });
    ComRef<WinRtUri> logo;
    if (SUCCEEDED(second->get_Logo(logo.put())) && logo) {
      out.logo = text_of([&](HSTRING* v) { return logo->get_AbsoluteUri(v); });
    }
    out.is_resource_package = flag_of([&](boolean* v) { return second->get_IsResourcePackage(v); });
  }
  if (auto third = query<WinRtPackage3>(package, kIPackage3)) {
    INT64 ticks = 0;
    if (SUCCEEDED(third->get_InstalledDate(&ticks)) && ticks >= 0) {
      out.installed_date = static_cast<std::uint64_t>(ticks);
    }
  }
  if (auto fourth = query<WinRtPackage4>(package, kIPackage4)) {
    INT32 kind = 0;
    if (SUCCEEDED(fourth->get_SignatureKind(&kind))) out.signature_kind = signature_of(kind);
  }
  if (auto eighth = query<WinRtPackage8>(package, kIPackage8)) {
    out.installed_path = text_of([&](HSTRING* v) { return eighth->get_InstalledPath(v); });
  }
  return out;
}

template <typename I>
OsResult<ComRef<I>> package_manager(REFIID iid) {
  ComRef<IInspectable> manager;
  TRY(activate_instance(kPackageManagerClass, manager.put()));
  ComRef<I> out;
  TRY(com_checked(manager->QueryInterface(iid, out.put_void())));
  return out;
}

// The package volumes, in the package manager's order.
OsResult<std::vector<ComRef<WinRtPackageVolume>>> volume_objects() {
  auto manager = TRY(package_manager<WinRtPackageManager4>(kIPackageManager4));
  ComRef<WinRtAsyncOperation<WinRtVectorView<WinRtPackageVolume>>> operation;
  TRY(com_checked(manager->GetPackageVolumesAsync(operation.put())));
  TRY(wait_for_operation(*operation.get(), kVolumesWait));
  ComRef<WinRtVectorView<WinRtPackageVolume>> view;
  TRY(com_checked(operation->GetResults(view.put())));
  UINT32 size = 0;
  TRY(com_checked(view->get_Size(&size)));
  if (size > kMaxVolumes) return fail(com_failure(kTooMany));
  std::vector<ComRef<WinRtPackageVolume>> volumes(size);
  for (UINT32 i = 0; i < size; ++i) TRY(com_checked(view->GetAt(i, volumes[i].put())));
  return volumes;
}

class WindowsStorePackages final : public StorePackages {
 public:
  OsResult<std::vector<StorePackage>> find_packages() override {
    auto manager = TRY(package_manager<WinRtPackageManager2>(kIPackageManager2));
    // An empty user security identifier is the current user.
    ComRef<WinRtIterable<WinRtPackage>> packages;
    TRY(com_checked(
        manager->FindPackagesForUserWithPackageTypes(nullptr, kPackageTypesMain, packages.put())));
    ComRef<WinRtIterator<WinRtPackage>> at;
    TRY(com_checked(packages->First(at.put())));
    boolean more = 0;
    TRY(com_checked(at->get_HasCurrent(&more)));
    std::vector<StorePackage> out;
    while (more) {
      if (out.size() == kMaxPackages) return fail(com_failure(kTooMany));
      ComRef<WinRtPackage> package;
      TRY(com_checked(at->get_Current(package.put())));
      out.push_back(package_of(*package.get()));
      TRY(com_checked(at->MoveNext(&more)));
    }
    return out;
  }

  OsResult<std::vector<PackageVolume>> package_volumes() override {
    std::vector<PackageVolume> out;
    for (const auto& volume : TRY(volume_objects())) {
      out.push_back({text_of([&](HSTRING* v) { return volume->get_PackageStorePath(v); }),
                     flag_of([&](boolean* v) { return volume->get_IsOffline(v); })});
    }
    return out;
  }

  OsResult<std::int32_t> move_package_to_volume(std::string_view full_name,
                                                std::string_view package_store_path) override {
    ComRef<WinRtPackageVolume> target;
    for (auto& volume : TRY(volume_objects())) {
      auto path = text_of([&](HSTRING* v) { return volume->get_PackageStorePath(v); });
      if (path && winpath::same_path(*path, package_store_path)) {
        target = std::move(volume);
        break;
      }
    }
    if (!target) return fail(com_failure(kNoSuchVolume));
    auto manager = TRY(package_manager<WinRtPackageManager3>(kIPackageManager3));
    HString name;
    TRY(make_hstring(full_name, name));
    ComRef<WinRtDeploymentOperation> operation;
    TRY(com_checked(manager->MovePackageToVolumeAsync(name.get(), kDeploymentOptionsNone,
                                                      target.get(), operation.put())));
    TRY(wait_for_operation(*operation.get(), kMoveWait));
    ComRef<WinRtDeploymentResult> result;
    TRY(com_checked(operation->GetResults(result.put())));
    HRESULT extended = S_OK;
    TRY(com_checked(result->get_ExtendedErrorCode(&extended)));
    return static_cast<std::int32_t>(extended);
  }
};

}  // namespace

std::unique_ptr<StorePackages> make_store_packages() {
  return std::make_unique<WindowsStorePackages>();
}

}  // namespace quib::platform::windows
