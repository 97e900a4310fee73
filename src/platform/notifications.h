// Windows toast notifications: a toast XML document shown through ToastNotificationManager under
// an application identity.
#pragma once

#include <string_view>

#include "base/result.h"

namespace quib::platform {

class Notifications {
 public:
  virtual ~Notifications() = default;
  // XmlDocument::LoadXml of the toast document, ToastNotification from it,
  // ToastNotificationManager::CreateToastNotifierWithId(app_id) and Show. Returns once Windows
  // accepted the toast; nothing waits for the user. The first failing call ends it with its
  // HRESULT (a document that is not well-formed XML fails in LoadXml).
  virtual OsResult<void> show(std::string_view app_id, std::string_view toast_xml) = 0;
};

}  // namespace quib::platform
