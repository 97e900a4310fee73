// Toast notifications on Win32, through the Windows Runtime ABI: an XmlDocument loaded with the
// toast's text, a ToastNotification made of it, and the ToastNotifier of the application
// identity showing it. The interfaces are declared in win_winrt.h.
#include <windows.h>
#include <combaseapi.h>

#include <atomic>

#include "platform/windows/win_winrt.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

constexpr std::wstring_view kXmlDocumentClass = L"Windows.Data.Xml.Dom.XmlDocument";
constexpr std::wstring_view kToastNotificationClass = L"Windows.UI.Notifications.ToastNotification";
constexpr std::wstring_view kToastManagerClass =
    L"Windows.UI.Notifications.ToastNotificationManager";

// A process whose thread has no apartment (a command-line mode's main thread) is given the
// multithreaded one for the rest of its life, once: CoIncrementMTAUsage keeps it without making
// the calling thread join, so nothing has to be left again.
bool keep_multithreaded_apartment() {
  static std::atomic<bool> kept{false};
  if (kept.load()) return false;
  CO_MTA_USAGE_COOKIE cookie = nullptr;
  if (FAILED(CoIncrementMTAUsage(&cookie))) return false;
  kept.store(true);
  return true;
}

// The call again, once, after keeping the apartment when it failed for want of one.
template <typename Call>
OsResult<void> with_apartment(Call call) {
  auto done = call();
  if (!done && static_cast<HRESULT>(done.error().code) == CO_E_NOTINITIALIZED &&
      keep_multithreaded_apartment()) {
    done = call();
  }
  return done;
}

class WindowsNotifications final : public Notifications {
 public:
  OsResult<void> show(std::string_view app_id, std::string_view toast_xml) override {
    // The document: LoadXml refuses a text that is not well-formed XML.
    ComRef<IInspectable> instance;
    TRY(with_apartment([&] { return activate_instance(kXmlDocumentClass, instance.put()); }));
    ComRef<WinRtXmlDocumentIO> loader;
    TRY(com_checked(instance->QueryInterface(kIXmlDocumentIO, loader.put_void())));
    HString text;
    TRY(make_hstring(toast_xml, text));
    TRY(com_checked(loader->LoadXml(text.get())));
    ComRef<WinRtXmlDocument> document;
    TRY(com_checked(instance->QueryInterface(kIXmlDocument, document.put_void())));

    ComRef<WinRtToastNotificationFactory> factory;
    TRY(with_apartment([&] {
      return activation_factory(kToastNotificationClass, kIToastNotificationFactory,
                                factory.put_void());
    }));
    ComRef<WinRtToastNotification> toast;
    TRY(com_checked(factory->CreateToastNotification(document.get(), toast.put())));

    ComRef<WinRtToastNotificationManagerStatics> manager;
    TRY(with_apartment([&] {
      return activation_factory(kToastManagerClass, kIToastNotificationManagerStatics,
                                manager.put_void());
    }));
    HString identity;
    TRY(make_hstring(app_id, identity));
    ComRef<WinRtToastNotifier> notifier;
    TRY(com_checked(manager->CreateToastNotifierWithId(identity.get(), notifier.put())));
    return com_checked(notifier->Show(toast.get()));
  }
};

}  // namespace

std::unique_ptr<Notifications> make_notifications() {
  return std::make_unique<WindowsNotifications>();
}

}  // namespace quib::platform::windows
