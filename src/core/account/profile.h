// The signed-in account's local record (the settings row cuenta_perfil), its user document in
// the cloud document store, the sharing switch and signing out.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/account/config.h"
#include "db/database.h"

namespace quib::account {

inline constexpr std::string_view kProfileKey = "cuenta_perfil";
inline constexpr std::string_view kNotSignedIn = "No has entrado con ninguna cuenta.";

struct Profile {
  std::string uid;
  std::string email;
  std::string name;
  std::optional<std::string> photo;
  bool sharing = false;
  bool operator==(const Profile&) const = default;
};

// {"uid", "email", "name", "photo" (null when none), "sharing"}, in this order: the stored form
// and the profile of every reply.
nlohmann::ordered_json profile_json(const Profile& profile);
// The stored form read back: uid, email, name (texts) and sharing (a boolean) required, photo
// missing or null for none, other keys ignored; nothing otherwise.
std::optional<Profile> parse_profile(std::string_view text);

// The stored profile; nothing when none is stored, it does not read, or the database fails.
std::optional<Profile> load_profile(db::Database& db);
// Stores the profile in cuenta_perfil; a failure is the database error's text.
Result<void, std::string> save_profile(db::Database& db, const Profile& profile);

// {"fields": {correo, nombre, versionQuib, compartirDatos, ultimaVez}} in the store's typed
// values; neither the uid nor the picture.
nlohmann::ordered_json build_user_document(const Profile& profile, std::string_view version,
                                           std::string_view time);
// PATCH {firestore}/v1/projects/{project}/databases/(default)/documents/usuarios/{uid} with the
// bearer id token and the user document of now; the account service's text on failure.
Result<void, std::string> patch_user_document(const Deployment& deployment,
                                              std::string_view project_id,
                                              std::string_view id_token, const Profile& profile);

// Saves the switch first, then (accounts available and the account's credential there) writes
// the user document with a fresh id token. "No has entrado con ninguna cuenta." without a
// profile; the refresh's or the store's text after the local save.
Result<Profile, std::string> set_profile_sharing(db::Database& db, bool on);
// Deletes the account's credential (whatever comes of it) and the cuenta_perfil row; the
// anonymous identity stays.
Result<void, std::string> sign_out(db::Database& db);

}  // namespace quib::account
