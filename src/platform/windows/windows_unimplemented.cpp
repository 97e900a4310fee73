// The facilities that the Windows build does not carry yet (Store packages, the task scheduler,
// toast notifications, the HTTPS client, the loopback listener and the credential store): every
// call fails as not implemented, with 120 (ERROR_CALL_NOT_IMPLEMENTED), or with E_NOTIMPL where
// the facility speaks HRESULTs.
#include <objbase.h>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

OsError not_implemented() { return win_error(ERROR_CALL_NOT_IMPLEMENTED); }
OsError not_implemented_hresult() { return hresult_error(E_NOTIMPL); }

class WindowsStorePackages final : public StorePackages {
 public:
  OsResult<std::vector<StorePackage>> find_packages() override {
    return fail(not_implemented_hresult());
  }
  OsResult<std::vector<PackageVolume>> package_volumes() override {
    return fail(not_implemented_hresult());
  }
  OsResult<std::int32_t> move_package_to_volume(std::string_view, std::string_view) override {
    return fail(not_implemented_hresult());
  }
};

class WindowsTaskScheduler final : public TaskScheduler {
 public:
  OsResult<std::unique_ptr<TaskFolder>> root_folder() override {
    return fail(not_implemented_hresult());
  }
};

class WindowsNotifications final : public Notifications {
 public:
  OsResult<void> show(std::string_view, std::string_view) override {
    return fail(not_implemented_hresult());
  }
};

// Fails before any status, so no callback runs.
class WindowsHttps final : public Https {
 public:
  OsResult<HttpsReply> send(const HttpsRequest&, const StatusFn&, const BodyPieceFn&) override {
    return fail(not_implemented());
  }
};

class WindowsLoopback final : public Loopback {
 public:
  OsResult<std::unique_ptr<LoopbackListener>> listen() override {
    return fail(not_implemented());
  }
};

class WindowsCredentials final : public Credentials {
 public:
  OsResult<std::string> read(std::string_view) override { return fail(not_implemented()); }
  OsResult<void> write(std::string_view, std::string_view) override {
    return fail(not_implemented());
  }
  OsResult<void> remove(std::string_view) override { return fail(not_implemented()); }
  OsResult<std::vector<CredentialEntry>> list() override { return fail(not_implemented()); }
};

}  // namespace

std::unique_ptr<TaskScheduler> make_task_scheduler() {
  return std::make_unique<WindowsTaskScheduler>();
}
std::unique_ptr<Notifications> make_notifications() {
  return std::make_unique<WindowsNotifications>();
}
std::unique_ptr<Https> make_https() { return std::make_unique<WindowsHttps>(); }
std::unique_ptr<Loopback> make_loopback() { return std::make_unique<WindowsLoopback>(); }
std::unique_ptr<Credentials> make_credentials() { return std::make_unique<WindowsCredentials>(); }
std::unique_ptr<StorePackages> make_store_packages() {
  return std::make_unique<WindowsStorePackages>();
}

}  // namespace quib::platform::windows
