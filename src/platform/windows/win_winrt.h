// Internal to the Win32 backend: the Windows Runtime interfaces that toast notifications and the
// Store package manager call, which mingw-w64 carries no header for (it has IInspectable,
// IAsyncInfo, HSTRING and the Ro* activation calls, and declares none of
// Windows.Data.Xml.Dom, Windows.UI.Notifications, Windows.ApplicationModel or
// Windows.Management.Deployment), and the HSTRING and activation helpers they share.
//
// Each interface lists its methods in the order of its vtable, after IInspectable's
// (QueryInterface, AddRef, Release, then GetIids, GetRuntimeClassName, GetTrustLevel), up to the
// last one called here; the methods before it that are not called keep their slot with
// placeholder parameters of the same size. Only interfaces that are reached by QueryInterface or
// an activation factory need their IID; the others come typed out of a call.
//
// Where the IIDs and the method orders come from: these interfaces are all "exclusive to" their
// runtime class, so Microsoft's reference pages document the classes (XmlDocument,
// ToastNotification, ToastNotificationManager, ToastNotifier, PackageManager, Package, PackageId,
// PackageVolume, DeploymentResult, Uri) and their members but give no page, and so no IID, for
// the interfaces themselves. The IIDs and the vtable orders are those of the Windows SDK's
// metadata (Windows.winmd: its Windows.Foundation.Metadata.Guid attribute on each interface, and
// the interface's method order), as the SDK's generated C++/WinRT headers
// (winrt/impl/Windows.<namespace>.0.h, guid_v and abi<>) state them. Each was checked there and
// against a second, independent projection of the same metadata; none of them could be run here
// (Wine 8.0 registers none of these classes), so they are unconfirmed on a real Windows.
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <asyncinfo.h>
#include <roapi.h>
#include <winstring.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/windows/win_com.h"

namespace quib::platform::windows {

// ---- HSTRING -----------------------------------------------------------------------------

// Owns one HSTRING (an empty one is the null handle); deleted when destroyed.
class HString {
 public:
  HString() = default;
  ~HString() { reset(); }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HSTRING get() const { return h_; }
  HSTRING* put() {
    reset();
    return &h_;
  }
  void reset() {
    if (h_ != nullptr) WindowsDeleteString(h_);
    h_ = nullptr;
  }
  // The text as UTF-8 (an ill-formed UTF-16 text is converted as everywhere else).
  std::string text() const {
    UINT32 length = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(h_, &length);
    return narrow(std::wstring_view(raw, length));
  }

 private:
  HSTRING h_ = nullptr;
};

// A new HSTRING holding the UTF-8 text; fails with the HRESULT of WindowsCreateString (or
// E_INVALIDARG for a text longer than an HSTRING holds).
OsResult<void> make_hstring(std::string_view utf8, HString& out);

// ---- Activation --------------------------------------------------------------------------

// RoGetActivationFactory of the runtime class for the interface `iid`.
OsResult<void> activation_factory(std::wstring_view runtime_class, REFIID iid, void** factory);
// RoActivateInstance of the runtime class (its default constructor).
OsResult<void> activate_instance(std::wstring_view runtime_class, IInspectable** instance);

// The first method after IInspectable's of an interface whose other methods are not called.
using Unused = void*;

// COM interfaces are released, never deleted: they have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// ---- Windows.Foundation ------------------------------------------------------------------

// Windows.Foundation.Collections.IIterator<T>, IIterable<T> and IVectorView<T>, and
// Windows.Foundation.IAsyncOperation<T> and IAsyncOperationWithProgress<T, P>, for a T that is
// a runtime class (its default interface here). The instances are never asked for by IID.
template <typename T>
struct WinRtIterator : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Current(T** current) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrent(boolean* has_current) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(boolean* has_current) = 0;
};

template <typename T>
struct WinRtIterable : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE First(WinRtIterator<T>** first) = 0;
};

template <typename T>
struct WinRtVectorView : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
};

template <typename T>
struct WinRtAsyncOperation : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(T** results) = 0;
};

template <typename T>
struct WinRtAsyncOperationWithProgress : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Progress(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Progress(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Completed(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(T** results) = 0;
};

// Windows.Foundation.IUriRuntimeClass, the default interface of Windows.Foundation.Uri.
struct WinRtUri : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_AbsoluteUri(HSTRING* value) = 0;
};

// Waits for an asynchronous operation (through its IAsyncInfo) to end, at most `limit`
// milliseconds: success when it completed; its ErrorCode when it failed; E_ABORT when it was
// cancelled; HRESULT_FROM_WIN32(ERROR_TIMEOUT) when it ran out of time, after cancelling it.
OsResult<void> wait_for_operation(IInspectable& operation, DWORD limit);

// ---- Windows.Data.Xml.Dom ----------------------------------------------------------------

// Windows.Data.Xml.Dom.IXmlDocument, the default interface of XmlDocument: passed on, never
// called. IID F7F3A506-1E87-42D6-BCFB-B8C809FA5494.
struct WinRtXmlDocument : IInspectable {};
inline constexpr IID kIXmlDocument{
    0xF7F3A506, 0x1E87, 0x42D6, {0xBC, 0xFB, 0xB8, 0xC8, 0x09, 0xFA, 0x54, 0x94}};

// Windows.Data.Xml.Dom.IXmlDocumentIO (XmlDocument.LoadXml). IID
// 6CD0E74E-EE65-4489-9EBF-CA43E87BA637.
struct WinRtXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
inline constexpr IID kIXmlDocumentIO{
    0x6CD0E74E, 0xEE65, 0x4489, {0x9E, 0xBF, 0xCA, 0x43, 0xE8, 0x7B, 0xA6, 0x37}};

// ---- Windows.UI.Notifications ------------------------------------------------------------

// IToastNotification, the default interface of ToastNotification: passed on, never called.
struct WinRtToastNotification : IInspectable {};

// IToastNotificationFactory, the activation factory of ToastNotification
// (its constructor ToastNotification(XmlDocument)). IID 04124B20-82C6-4229-B109-FD9ED4662B53.
struct WinRtToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(WinRtXmlDocument* content,
                                                            WinRtToastNotification** toast) = 0;
};
inline constexpr IID kIToastNotificationFactory{
    0x04124B20, 0x82C6, 0x4229, {0xB1, 0x09, 0xFD, 0x9E, 0xD4, 0x66, 0x2B, 0x53}};

// IToastNotifier, the default interface of ToastNotifier (ToastNotifier.Show).
struct WinRtToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(WinRtToastNotification* notification) = 0;
};

// IToastNotificationManagerStatics, the static members of ToastNotificationManager
// (CreateToastNotifier(), then CreateToastNotifier(String applicationId)). IID
// 50AC103F-D235-4598-BBEF-98FE4D1A3AD4.
struct WinRtToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(WinRtToastNotifier** notifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id,
                                                              WinRtToastNotifier** notifier) = 0;
};
inline constexpr IID kIToastNotificationManagerStatics{
    0x50AC103F, 0xD235, 0x4598, {0xBB, 0xEF, 0x98, 0xFE, 0x4D, 0x1A, 0x3A, 0xD4}};

// ---- Windows.ApplicationModel ------------------------------------------------------------

// Windows.ApplicationModel.PackageVersion.
struct WinRtPackageVersion {
  UINT16 major;
  UINT16 minor;
  UINT16 build;
  UINT16 revision;
};

// IPackageId, the default interface of PackageId.
struct WinRtPackageId : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Version(WinRtPackageVersion* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Architecture(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceId(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Publisher(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PublisherId(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FamilyName(HSTRING* value) = 0;
};

// IPackage, the default interface of Package (Id, InstalledLocation, IsFramework).
struct WinRtPackage : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(WinRtPackageId** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InstalledLocation(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsFramework(boolean* value) = 0;
};

// IPackage2 (DisplayName, PublisherDisplayName, Description, Logo, IsResourcePackage). IID
// A6612FB6-7688-4ACE-95FB-359538E7AA01.
struct WinRtPackage2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PublisherDisplayName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Description(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Logo(WinRtUri** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsResourcePackage(boolean* value) = 0;
};
inline constexpr IID kIPackage2{
    0xA6612FB6, 0x7688, 0x4ACE, {0x95, 0xFB, 0x35, 0x95, 0x38, 0xE7, 0xAA, 0x01}};

// IPackage3 (Status, InstalledDate: a Windows.Foundation.DateTime, 100-ns ticks since
// 1601-01-01 UTC). IID 5F738B61-F86A-4917-93D1-F1EE9D3B35D9.
struct WinRtPackage3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Status(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InstalledDate(INT64* value) = 0;
};
inline constexpr IID kIPackage3{
    0x5F738B61, 0xF86A, 0x4917, {0x93, 0xD1, 0xF1, 0xEE, 0x9D, 0x3B, 0x35, 0xD9}};

// IPackage4 (SignatureKind, a PackageSignatureKind). IID 65AED1AE-B95B-450C-882B-6255187F397E.
struct WinRtPackage4 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_SignatureKind(INT32* value) = 0;
};
inline constexpr IID kIPackage4{
    0x65AED1AE, 0xB95B, 0x450C, {0x88, 0x2B, 0x62, 0x55, 0x18, 0x7F, 0x39, 0x7E}};

// IPackage8 (EffectiveExternalLocation, MachineExternalLocation, UserExternalLocation, then
// InstalledPath). IID 2C584F7B-CE2A-4BE6-A093-77CFBB2A7EA1.
struct WinRtPackage8 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_EffectiveExternalLocation(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MachineExternalLocation(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UserExternalLocation(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InstalledPath(HSTRING* value) = 0;
};
inline constexpr IID kIPackage8{
    0x2C584F7B, 0xCE2A, 0x4BE6, {0xA0, 0x93, 0x77, 0xCF, 0xBB, 0x2A, 0x7E, 0xA1}};

// ---- Windows.Management.Deployment -------------------------------------------------------

// IPackageVolume, the default interface of PackageVolume.
struct WinRtPackageVolume : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsOffline(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSystemVolume(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MountPoint(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PackageStorePath(HSTRING* value) = 0;
};

// IDeploymentResult, the default interface of DeploymentResult.
struct WinRtDeploymentResult : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_ErrorText(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ActivityId(GUID* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExtendedErrorCode(HRESULT* value) = 0;
};

using WinRtDeploymentOperation = WinRtAsyncOperationWithProgress<WinRtDeploymentResult>;

// IPackageManager2: RemovePackageWithOptionsAsync, StagePackageWithOptionsAsync,
// RegisterPackageByFullNameAsync, FindPackagesWithPackageTypes, then
// FindPackagesForUserWithPackageTypes(userSecurityId, packageTypes). IID
// F7AAD08D-0840-46F2-B5D8-CAD47693A095.
struct WinRtPackageManager2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RemovePackageWithOptionsAsync(Unused, INT32, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE StagePackageWithOptionsAsync(Unused, Unused, UINT32,
                                                                 Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterPackageByFullNameAsync(Unused, Unused, UINT32,
                                                                   Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPackagesWithPackageTypes(UINT32, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPackagesForUserWithPackageTypes(
      HSTRING user_security_id, UINT32 package_types, WinRtIterable<WinRtPackage>** packages) = 0;
};
inline constexpr IID kIPackageManager2{
    0xF7AAD08D, 0x0840, 0x46F2, {0xB5, 0xD8, 0xCA, 0xD4, 0x76, 0x93, 0xA0, 0x95}};
// PackageTypes.Main, and DeploymentOptions.None.
inline constexpr UINT32 kPackageTypesMain = 1;
inline constexpr UINT32 kDeploymentOptionsNone = 0;

// IPackageManager3: AddPackageVolumeAsync, AddPackageToVolumeAsync, ClearPackageStatus,
// RegisterPackageWithAppDataVolumeAsync, FindPackageVolumeByName, FindPackageVolumes,
// GetDefaultPackageVolume, then MovePackageToVolumeAsync. IID
// DAAD9948-36F1-41A7-9188-BC263E0DCB72.
struct WinRtPackageManager3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE AddPackageVolumeAsync(Unused, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddPackageToVolumeAsync(Unused, Unused, UINT32, Unused,
                                                            Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearPackageStatus(Unused, UINT32) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterPackageWithAppDataVolumeAsync(Unused, Unused, UINT32,
                                                                          Unused, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPackageVolumeByName(Unused, Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPackageVolumes(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultPackageVolume(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE MovePackageToVolumeAsync(HSTRING package_full_name,
                                                             UINT32 deployment_options,
                                                             WinRtPackageVolume* target_volume,
                                                             WinRtDeploymentOperation** operation) = 0;
};
inline constexpr IID kIPackageManager3{
    0xDAAD9948, 0x36F1, 0x41A7, {0x91, 0x88, 0xBC, 0x26, 0x3E, 0x0D, 0xCB, 0x72}};

// IPackageManager4: GetPackageVolumesAsync. IID 3C719963-BAB6-46BF-8FF7-DA4719230AE6.
struct WinRtPackageManager4 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetPackageVolumesAsync(
      WinRtAsyncOperation<WinRtVectorView<WinRtPackageVolume>>** operation) = 0;
};
inline constexpr IID kIPackageManager4{
    0x3C719963, 0xBAB6, 0x46BF, {0x8F, 0xF7, 0xDA, 0x47, 0x19, 0x23, 0x0A, 0xE6}};

#pragma GCC diagnostic pop

}  // namespace quib::platform::windows
