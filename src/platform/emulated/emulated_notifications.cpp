// The emulated PC's toast platform: the document is read as strictly as XmlDocument::LoadXml
// reads it, and a toast that Windows would show is written to log/notifications.jsonl as
// {at, aumid, xml}, where tests and `quib-pc notices` read it.
#include <nlohmann/json.hpp>

#include "base/time_text.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/strict_xml.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

constexpr std::string_view kNotificationsLog = "notifications.jsonl";
// The HRESULT of XmlDocument::LoadXml for a document that is not well-formed.
constexpr std::uint32_t kXmlParseError = 0xC00CE556;

class EmulatedNotifications final : public Notifications {
 public:
  explicit EmulatedNotifications(State& state) : state_(state) {}

  OsResult<void> show(std::string_view app_id, std::string_view toast_xml) override {
    TRY(check_fault(state_, "XmlDocument::LoadXml"));
    auto document = parse_strict_xml(toast_xml);
    if (!document || document->name != "toast") return fail(win_error(kXmlParseError));
    TRY(check_fault(state_, "CreateToastNotification"));
    TRY(check_fault(state_, "CreateToastNotifierWithId"));
    if (app_id.empty()) return fail(win_error(0x80070490));  // ERROR_NOT_FOUND
    TRY(check_fault(state_, "ToastNotifier::Show"));
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["at"] = format_rfc3339_utc(state_.clock->now());
    line["aumid"] = app_id;
    line["xml"] = toast_xml;
    append_log(state_.pc_dir, kNotificationsLog,
               line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return {};
  }

 private:
  State& state_;
};

}  // namespace

std::unique_ptr<Notifications> make_notifications(State& state) {
  return std::make_unique<EmulatedNotifications>(state);
}

}  // namespace quib::platform::emulated
