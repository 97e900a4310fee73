// The HSTRING, activation and waiting helpers of the Windows Runtime calls.
#include "platform/windows/win_winrt.h"

#include <limits>

namespace quib::platform::windows {

OsResult<void> make_hstring(std::string_view utf8, HString& out) {
  const std::wstring text = wide(utf8);
  if (text.size() > std::numeric_limits<UINT32>::max()) return fail(com_failure(E_INVALIDARG));
  const HRESULT hr = WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), out.put());
  if (FAILED(hr)) return fail(com_failure(hr));
  return {};
}

namespace {

OsResult<void> class_name(std::wstring_view runtime_class, HString& out) {
  const HRESULT hr = WindowsCreateString(runtime_class.data(),
                                         static_cast<UINT32>(runtime_class.size()), out.put());
  if (FAILED(hr)) return fail(com_failure(hr));
  return {};
}

}  // namespace

OsResult<void> activation_factory(std::wstring_view runtime_class, REFIID iid, void** factory) {
  HString name;
  TRY(class_name(runtime_class, name));
  const HRESULT hr = RoGetActivationFactory(name.get(), iid, factory);
  if (FAILED(hr)) return fail(com_failure(hr));
  return {};
}

OsResult<void> activate_instance(std::wstring_view runtime_class, IInspectable** instance) {
  HString name;
  TRY(class_name(runtime_class, name));
  const HRESULT hr = RoActivateInstance(name.get(), instance);
  if (FAILED(hr)) return fail(com_failure(hr));
  return {};
}

// The operations give no event to wait on without a completion handler of their own generic
// interface, whose IID is derived from its type arguments; polling IAsyncInfo's status needs
// only IAsyncInfo. The pause grows from 1 ms to 50 ms, so a quick operation is seen at once and
// a long one costs next to nothing.
OsResult<void> wait_for_operation(IInspectable& operation, DWORD limit) {
  ComRef<IAsyncInfo> info;
  HRESULT hr = operation.QueryInterface(__uuidof(IAsyncInfo), info.put_void());
  if (FAILED(hr)) return fail(com_failure(hr));
  const ULONGLONG start = GetTickCount64();
  DWORD pause = 1;
  for (;;) {
    AsyncStatus status = Started;
    hr = info->get_Status(&status);
    if (FAILED(hr)) return fail(com_failure(hr));
    if (status == Completed) return {};
    if (status == Canceled) return fail(com_failure(E_ABORT));
    if (status == Error) {
      HRESULT code = E_FAIL;
      hr = info->get_ErrorCode(&code);
      return fail(com_failure(FAILED(hr) ? hr : code));
    }
    if (GetTickCount64() - start >= limit) {
      (void)info->Cancel();
      return fail(com_failure(HRESULT_FROM_WIN32(ERROR_TIMEOUT)));
    }
    Sleep(pause);
    pause = pause < 50 ? pause * 2 : 50;
  }
}

}  // namespace quib::platform::windows
