// The Task Scheduler on Win32: Task Scheduler 2.0's ITaskService (CLSID_TaskScheduler, an
// in-process server) connected to the local computer as the current user, its root folder "\"
// and the folder's registered tasks. mingw-w64's taskschd.h declares the interfaces.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <taskschd.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/windows/win_com.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

// The calling thread in the multithreaded apartment for as long as the root folder or a task
// opened through it lives; left again only when this joined it (a thread already in another
// apartment goes on in that one). The folder and its tasks are used and destroyed on the thread
// that opened the folder.
class Apartment {
 public:
  Apartment() : joined_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~Apartment() {
    if (joined_) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  bool joined_;
};

// Owns one BSTR; freed when destroyed.
class Bstr {
 public:
  explicit Bstr(std::string_view utf8) {
    const std::wstring text = wide(utf8);
    b_ = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  Bstr() = default;
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  BSTR* put() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::string text() const { return narrow(std::wstring_view(b_, SysStringLen(b_))); }

 private:
  BSTR b_ = nullptr;
};

// Owns a VARIANT; cleared when destroyed. Empty unless given a text.
struct Variant {
  Variant() { VariantInit(&v); }
  explicit Variant(std::string_view utf8) : Variant() {
    const std::wstring text = wide(utf8);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT v;
};

// A text that SysAllocStringLen could not copy is out of memory, never an empty argument.
OsResult<void> allocated(const Bstr& text) {
  if (text.get() == nullptr) return fail(com_failure(E_OUTOFMEMORY));
  return {};
}

class WindowsRegisteredTask final : public RegisteredTask {
 public:
  WindowsRegisteredTask(std::shared_ptr<Apartment> apartment, ComRef<IRegisteredTask> task)
      : task_(std::move(task)), apartment_(std::move(apartment)) {}

  OsResult<std::string> xml() override {
    Bstr text;
    TRY(com_checked(task_->get_Xml(text.put())));
    return text.text();
  }

  OsResult<void> set_enabled(bool enabled) override {
    return com_checked(task_->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE));
  }

 private:
  // Released before the apartment is left.
  ComRef<IRegisteredTask> task_;
  std::shared_ptr<Apartment> apartment_;
};

class WindowsTaskFolder final : public TaskFolder {
 public:
  WindowsTaskFolder(std::shared_ptr<Apartment> apartment, ComRef<ITaskFolder> folder)
      : folder_(std::move(folder)), apartment_(std::move(apartment)) {}

  // With a user the task runs under that account with its interactive token; without one as
  // the system account, which needs no password either.
  OsResult<void> register_task(std::string_view name, std::string_view xml,
                               std::optional<std::string_view> user) override {
    const Bstr path(name);
    const Bstr definition(xml);
    TRY(allocated(path));
    TRY(allocated(definition));
    Variant account(user.value_or("SYSTEM"));
    if (account.v.bstrVal == nullptr) return fail(com_failure(E_OUTOFMEMORY));
    Variant password;
    Variant sddl;
    const TASK_LOGON_TYPE logon = user ? TASK_LOGON_INTERACTIVE_TOKEN : TASK_LOGON_SERVICE_ACCOUNT;
    ComRef<IRegisteredTask> registered;
    return com_checked(folder_->RegisterTask(path.get(), definition.get(), TASK_CREATE_OR_UPDATE,
                                         account.v, password.v, logon, sddl.v,
                                         registered.put()));
  }

  OsResult<std::unique_ptr<RegisteredTask>> get_task(std::string_view name) override {
    const Bstr path(name);
    TRY(allocated(path));
    ComRef<IRegisteredTask> task;
    TRY(com_checked(folder_->GetTask(path.get(), task.put())));
    return std::unique_ptr<RegisteredTask>(
        std::make_unique<WindowsRegisteredTask>(apartment_, std::move(task)));
  }

  OsResult<void> delete_task(std::string_view name) override {
    const Bstr path(name);
    TRY(allocated(path));
    return com_checked(folder_->DeleteTask(path.get(), 0));
  }

 private:
  ComRef<ITaskFolder> folder_;
  std::shared_ptr<Apartment> apartment_;
};

class WindowsTaskScheduler final : public TaskScheduler {
 public:
  OsResult<std::unique_ptr<TaskFolder>> root_folder() override {
    auto apartment = std::make_shared<Apartment>();
    ComRef<ITaskService> service;
    TRY(com_checked(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                 __uuidof(ITaskService), service.put_void())));
    // Empty server, user, domain and password: the local computer as the current user.
    Variant server;
    Variant user;
    Variant domain;
    Variant password;
    TRY(com_checked(service->Connect(server.v, user.v, domain.v, password.v)));
    const Bstr root("\\");
    TRY(allocated(root));
    ComRef<ITaskFolder> folder;
    TRY(com_checked(service->GetFolder(root.get(), folder.put())));
    return std::unique_ptr<TaskFolder>(
        std::make_unique<WindowsTaskFolder>(std::move(apartment), std::move(folder)));
  }
};

}  // namespace

std::unique_ptr<TaskScheduler> make_task_scheduler() {
  return std::make_unique<WindowsTaskScheduler>();
}

}  // namespace quib::platform::windows
