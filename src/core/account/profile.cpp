// The profile row and the user document.
#include "core/account/profile.h"

#include <nlohmann/json.hpp>

#include "base/time_text.h"
#include "core/account/credentials.h"
#include "core/account/identity.h"
#include "core/json/json_out.h"
#include "core/settings/settings_store.h"
#include "core/version.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::account {

namespace {

using Json = nlohmann::ordered_json;

std::string db_text(const SqliteError& error) { return db::format_db_error(error); }

// Wraps a text in the document store's typed form, so that "Ana" becomes {"stringValue": "Ana"}.
Json string_value(std::string_view text) { return Json{{"stringValue", std::string(text)}}; }

}  // namespace

// The ordered JSON type keeps keys as they are inserted, so the order of these assignments is the
// order in the stored text.
Json profile_json(const Profile& profile) {
  Json out = Json::object();
  out["uid"] = profile.uid;
  out["email"] = profile.email;
  out["name"] = profile.name;
  out["photo"] = profile.photo ? Json(*profile.photo) : Json(nullptr);
  out["sharing"] = profile.sharing;
  return out;
}

std::optional<Profile> parse_profile(std::string_view text) {
  auto doc = json::JsonDoc::parse(text);
  if (!doc || !doc->root().is_object()) return std::nullopt;
  const auto& root = doc->root();
  // A missing key and a value of another type both come back as nothing, so the one check below
  // covers both for the three texts. An empty text still counts as present.
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = root.find(key);
    if (it == root.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto uid = text_of("uid");
  auto email = text_of("email");
  auto name = text_of("name");
  auto sharing = root.find("sharing");
  if (!uid || !email || !name || sharing == root.end() || !sharing->is_boolean()) {
    return std::nullopt;
  }
  Profile profile{std::move(*uid), std::move(*email), std::move(*name), std::nullopt,
                  sharing->get<bool>()};
  // Only a missing or null photo means none. A photo of any other type, such as a number, makes
  // the whole profile unreadable instead of being dropped.
  if (auto photo = root.find("photo"); photo != root.end() && !photo->is_null()) {
    if (!photo->is_string()) return std::nullopt;
    profile.photo = photo->get<std::string>();
  }
  return profile;
}

std::optional<Profile> load_profile(db::Database& db) {
  auto stored = settings::read_setting(db, kProfileKey);
  // Two levels are checked: the read itself, then whether it found a value. Both end as nothing,
  // so callers cannot tell a failed database from a signed-out user.
  if (!stored || !*stored) return std::nullopt;
  return parse_profile(**stored);
}

Result<void, std::string> save_profile(db::Database& db, const Profile& profile) {
  auto saved = settings::set_setting(db, kProfileKey, json::write_compact(profile_json(profile)));
  if (!saved) return tl::make_unexpected(db_text(saved.error()));
  return {};
}

Json build_user_document(const Profile& profile, std::string_view version, std::string_view time) {
  Json fields = Json::object();
  fields["correo"] = string_value(profile.email);
  fields["nombre"] = string_value(profile.name);
  fields["versionQuib"] = string_value(version);
  fields["compartirDatos"] = Json{{"booleanValue", profile.sharing}};
  // The time goes in as the text received; the caller must already have it in RFC 3339 form, as
  // patch_user_document does.
  fields["ultimaVez"] = Json{{"timestampValue", std::string(time)}};
  Json document = Json::object();
  document["fields"] = std::move(fields);
  return document;
}

Result<void, std::string> patch_user_document(const Deployment& deployment,
                                              std::string_view project_id,
                                              std::string_view id_token, const Profile& profile) {
  const std::string now = format_rfc3339_utc(os().clock().now());
  // Both variable parts are encoded so that each stays a single path segment: a uid "a/b" would go
  // out as "a%2Fb" and not name a deeper document.
  const std::string url = deployment.endpoints.firestore + "/v1/projects/" +
                          percent_encode(project_id) + "/databases/(default)/documents/usuarios/" +
                          percent_encode(profile.uid);
  TRY(account_call(deployment, url, platform::HttpsMethod::Patch, BodyKind::Json,
                   json::write_compact(build_user_document(profile, core::kProductVersion, now)),
                   id_token));
  return {};
}

Result<Profile, std::string> set_profile_sharing(db::Database& db, bool on) {
  auto profile = load_profile(db);
  if (!profile) return tl::make_unexpected(std::string(kNotSignedIn));
  profile->sharing = on;
  // From here on the new choice is stored. A later failure of the refresh or the upload returns an
  // error but does not undo it, so the local row and the remote document can differ until a later
  // upload.
  TRY(save_profile(db, *profile));
  const Deployment deployment = current_deployment();
  const Config config = parse_accounts_config(deployment.config_text);
  // With accounts off, or without a stored credential just below, the local save is the whole job
  // and the call succeeds without touching the network.
  if (!accounts_available(config)) return *profile;
  auto refresh = read_credential(kAccountCredential);
  if (!refresh) return *profile;
  // The stored credential is the refresh token, which cannot serve as the bearer itself; each
  // upload first trades it for an id token.
  auto id_token = TRY(refresh_id_token(deployment, config.firebaseApiKey, *refresh));
  TRY(patch_user_document(deployment, config.firebaseProjectId, id_token, *profile));
  return *profile;
}

Result<void, std::string> sign_out(db::Database& db) {
  // The result is not looked at, so a credential that cannot be deleted does not keep the profile
  // row from going. The row is what load_profile reads, and without it set_profile_sharing answers
  // kNotSignedIn.
  delete_credential(kAccountCredential);
  auto stmt = db.prepare("DELETE FROM ajustes WHERE clave = ?1");
  if (!stmt) return tl::make_unexpected(db_text(stmt.error()));
  if (auto bound = stmt->bind(1, kProfileKey); !bound) return tl::make_unexpected(db_text(bound.error()));
  // Deleting a row that is not there is no error in SQLite, so signing out twice succeeds.
  if (auto done = stmt->step(); !done) return tl::make_unexpected(db_text(done.error()));
  return {};
}

}  // namespace quib::account
