// The WebView2 runtime's COM interfaces, declared by hand: mingw-w64 has no header for them, and
// the program calls only a few of their methods. Each interface keeps every slot up to the
// last one called, in the runtime's order; a slot the program never calls is a placeholder of
// the same size (a pointer in the table), so the offsets stay those of the runtime's tables.
//
// Where each declaration was checked (two public declarations each, found independently of
// each other; the letters name them):
//   A = a copy of the SDK's WebView2.h (version 1.0.2903.40) in the Windhawk mod
//       "shutout-taskbar": whole MIDL_INTERFACE declarations;
//   B = a Go host written without the SDK: its IID table and slot constants (every handler's
//       Invoke at 3, the environment's CreateCoreWebView2Controller at 3);
//   C = a Pascal unit whose declarations note their slots ("slots 0..22, need 1, 3, …"):
//       the controller and the settings;
//   D = C++Builder declarations of a Delphi WebView2 type library: the event arguments;
//   E = a VBA binding: the view's event slots (44 and 45 for new windows);
//   F = a Python ctypes binding: ICoreWebView2's IID and its slot numbers;
//   G = a C# binding declaring ICoreWebView2 up to Navigate (two placeholders before it);
//   H = a Pascal unit with whole declarations of the environment and the navigation arguments;
//   I = a second Go host: the navigation handler's IID, the arguments' slots 3 and 8, the
//       view's slot 7;
//   J = the SDK's WebView2.idl (version 1.0.1018-prerelease) in an index of the Windows App
//       SDK's packages: the controller's methods in their order;
//   K = the native part of a Java toolkit's WebView2 browser (Eclipse SWT): its own options
//       object, with the options' IID and whole declaration;
//   L = a Dolphin Smalltalk wrapper generated from the runtime's type library: the options'
//       IID and their methods with their table numbers (counted from 1 there);
//   M = a Go binding of the whole SDK (xcgui's edge package): its tables as structs, the
//       controller's and the options'.
// One Python sample gives ICoreWebView2 as {76ECEACB-0462-4D94-AC83-423E6A8A9B9F}: it agrees
// with no other declaration; the ID below is A's and F's.
//
//   Interface                                        IID       slots called
//   …CreateCoreWebView2EnvironmentCompletedHandler   A, B      Invoke 3: A, B
//   ICoreWebView2Environment                         A, H      3: A, B, H
//   …CreateCoreWebView2ControllerCompletedHandler    A, B      Invoke 3: A, B
//   ICoreWebView2Controller                          A, C      4, 6, 24, 25: A, C; 12: J, M
//   ICoreWebView2                                    A, F      3: A, F; 5: A, G; 7: A, I; 44: A, E
//   ICoreWebView2Settings                            A, C      12, 14: A, C
//   ICoreWebView2NavigationStartingEventHandler      B, I      Invoke 3: B, I
//   ICoreWebView2NavigationStartingEventArgs         D, H      3, 8: D, H, I
//   ICoreWebView2NewWindowRequestedEventHandler      A, B      Invoke 3: A, B
//   ICoreWebView2NewWindowRequestedEventArgs         A, D      3, 6: A, D
//   ICoreWebView2EnvironmentOptions (ours)           K, L, M   3 to 10: K, L, M
//
// The entry point of EmbeddedBrowserWebView.dll, which Microsoft's loader calls:
//   HRESULT CreateWebViewEnvironmentWithOptionsInternal(bool, int runtime_kind, PCWSTR
//   user_data_folder, IUnknown* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)
// called with true, 0 (the installed runtime) and an options object of ours. Its parameter
// list was found in one public host only (a C++ toolkit's copy of a loader-free WebView2
// start), so it is the least certain part of this file. Whether the runtime takes null options
// the public hosts do not agree (one reports the whole creation refused with E_INVALIDARG when
// no target version is given), so an options object with the version found is always passed.
//
// These declarations have run against the test rig's stand-in runtime only, which uses these
// same declarations: their agreement with the real runtime is proven only by a run on Windows.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace quib::host::webview2 {

// COM interfaces are released, never deleted: they have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct EventToken {
  std::int64_t value;
};

// A table slot the program never calls.
using Unused = void*;

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// COREWEBVIEW2_MOVE_FOCUS_REASON, a 32-bit enumeration: the programmatic reason only.
enum MoveFocusReason : std::int32_t { kMoveFocusProgrammatic = 0 };

// {2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5}
inline constexpr IID kIidEnvironmentOptions = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// Implemented by the program, read by the runtime: each text is allocated with CoTaskMemAlloc
// (the runtime frees it), a null text is an option left unset.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;      // 3
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;      // 4
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;                        // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;                        // 6
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE
  get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE
  put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;  // 10
};

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
inline constexpr IID kIidEnvironmentCompleted = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* result) = 0;
};

// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
inline constexpr IID kIidControllerCompleted = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* result) = 0;
};

// {b96d755e-0319-4e92-a296-23436f46a1fc}
inline constexpr IID kIidEnvironment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
struct ICoreWebView2Environment : IUnknown {
  // Slot 3.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
inline constexpr IID kIidController = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;   // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;      // 5
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;       // 6
  // Slots 7 to 11: zoom, SetBoundsAndZoomFactor.
  virtual HRESULT STDMETHODCALLTYPE unused_7(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_8(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_9(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_10(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_11(Unused) = 0;
  // Moves the keyboard focus into the page (to the element that had it last).
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;  // 12
  // Slots 13 to 23: focus and accelerator-key events, parent window; 24: Close.
  virtual HRESULT STDMETHODCALLTYPE unused_13(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_14(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_15(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_16(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_17(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_18(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_19(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_20(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_21(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_22(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_23(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                 // 24
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;  // 25
};

// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
inline constexpr IID kIidSettings = {
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
struct ICoreWebView2Settings : IUnknown {
  // Slots 3 to 10: script, web messages, script dialogs, status bar; 11: get_AreDevToolsEnabled.
  virtual HRESULT STDMETHODCALLTYPE unused_3(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_4(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_5(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_6(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_7(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_8(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_9(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_10(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_11(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE unused_13(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;  // 14
};

// {5b495469-e119-438a-9b18-7604f25f2e49}
inline constexpr IID kIidNavigationStartingArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  // The address, allocated with CoTaskMemAlloc (the caller frees it).
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  // Slots 4 to 7: user initiated, redirected, request headers, get_Cancel.
  virtual HRESULT STDMETHODCALLTYPE unused_4(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_5(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_6(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_7(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
};

// {9adbe429-f36d-432b-9ddc-f8881fbd76e3}
inline constexpr IID kIidNavigationStartingHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// {34acb11c-fc37-4418-9132-f9c21d1eafb9}
inline constexpr IID kIidNewWindowArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  // Slots 4 and 5: put_NewWindow, get_NewWindow.
  virtual HRESULT STDMETHODCALLTYPE unused_4(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_5(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
};

// {d4c185fe-c81c-4989-97af-2d3fa7ab5651}
inline constexpr IID kIidNewWindowHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// {76eceacb-0462-4d94-ac83-423a6793775e}
inline constexpr IID kIidWebView = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE unused_4(Unused) = 0;                                // get_Source
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
  virtual HRESULT STDMETHODCALLTYPE unused_6(Unused) = 0;  // NavigateToString
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) = 0;  // 7
  // Slots 8 to 43: the other events, scripts, messages, history, the developer tools, Stop.
  virtual HRESULT STDMETHODCALLTYPE unused_8(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_9(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_10(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_11(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_12(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_13(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_14(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_15(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_16(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_17(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_18(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_19(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_20(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_21(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_22(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_23(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_24(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_25(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_26(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_27(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_28(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_29(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_30(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_31(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_32(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_33(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_34(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_35(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_36(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_37(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_38(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_39(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_40(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_41(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_42(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_43(Unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventToken* token) = 0;  // 44
};

#pragma GCC diagnostic pop

// The runtime's entry point, exported by EmbeddedBrowserWebView.dll.
inline constexpr const char* kEntryPoint = "CreateWebViewEnvironmentWithOptionsInternal";
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace quib::host::webview2
