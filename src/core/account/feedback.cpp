// The feedback queue and its sender.
#include "core/account/feedback.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/text.h"
#include "base/time_text.h"
#include "core/account/config.h"
#include "core/account/credentials.h"
#include "core/account/identity.h"
#include "core/account/profile.h"
#include "core/account/redaction.h"
#include "core/json/json_out.h"
#include "core/named_locks.h"
#include "core/tool_runners.h"
#include "core/version.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::account {

namespace {

using Json = nlohmann::ordered_json;

// The comparison with these lists is exact, so "Idea" or an empty kind is refused. An accepted
// value is stored and sent exactly as it came.
constexpr std::array<std::string_view, 2> kKinds{"idea", "problema"};
constexpr std::array<std::string_view, 6> kAreas{"otra",      "copia",     "avisos",
                                                 "espacio",   "programas", "organizacion"};
// Stands in for a null area when a stored row is read back. It is also one of kAreas, so such a
// row is sent with an area that a new message could carry.
constexpr std::string_view kDefaultArea = "otra";
constexpr std::size_t kRecentRuns = 5;
// For a start written as RFC 3339 text this keeps the date, hour and minute:
// "2025-03-04T10:15:30Z" becomes "2025-03-04T10:15".
constexpr std::size_t kStartChars = 16;
// Another sender holds the queue for at most this long before this one gives up.
constexpr std::chrono::seconds kSenderWait{120};
// "cmd /C ver" prints one line at once; these bounds only guard against a hung tool.
constexpr std::chrono::seconds kVerTimeLimit{10};
constexpr std::size_t kVerOutputLimit = 65'536;

// N is deduced from the array, so the list of two kinds and the list of six areas share one test.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  for (auto item : list) {
    if (item == value) return true;
  }
  return false;
}

std::string db_text(const SqliteError& error) { return db::format_db_error(error); }

// The document store wants each value wrapped in its type: "idea" becomes {"stringValue": "idea"}.
Json string_value(std::string_view text) { return Json{{"stringValue", std::string(text)}}; }

// The identity the queue goes out under.
struct Sender {
  std::string uid;
  // Empty for an anonymous identity; it still goes into the document, as an empty correo.
  std::string email;
  // The bearer token of each post. It has to belong to the same identity as uid.
  std::string id_token;
};

// Reads the whole queue into memory, so the SELECT is finished before mark_sent updates the same
// table row by row. An empty queue is a success with an empty vector.
Result<std::vector<PendingFeedback>, std::string> read_pending(db::Database& db) {
  auto stmt = db.prepare(
      "SELECT id, fecha, tipo, area, texto, diagnostico FROM propuestas "
      "WHERE enviada_en IS NULL ORDER BY id");
  if (!stmt) return tl::make_unexpected(db_text(stmt.error()));
  std::vector<PendingFeedback> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return tl::make_unexpected(db_text(more.error()));
    if (!*more) break;
    PendingFeedback row;
    auto id = stmt->column_int64(0);
    auto fecha = stmt->column_text(1);
    auto tipo = stmt->column_text(2);
    auto area = stmt->column_optional_text(3);
    auto texto = stmt->column_text(4);
    auto diagnostico = stmt->column_optional_text(5);
    // All six columns are read before any is used. This loop then looks for the first one that
    // failed, in column order, so the dereferences below it are valid.
    for (const SqliteError* error :
         {id ? nullptr : &id.error(), fecha ? nullptr : &fecha.error(),
          tipo ? nullptr : &tipo.error(), area ? nullptr : &area.error(),
          texto ? nullptr : &texto.error(), diagnostico ? nullptr : &diagnostico.error()}) {
      if (error != nullptr) return tl::make_unexpected(db_text(*error));
    }
    row.id = *id;
    row.fecha = std::move(*fecha);
    row.tipo = std::move(*tipo);
    row.area = area->value_or(std::string(kDefaultArea));
    row.texto = std::move(*texto);
    row.diagnostico = std::move(*diagnostico);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The anonymous identity's stored token traded for {user_id, id_token}; nothing on any failure.
std::optional<Sender> refresh_anonymous(const Deployment& deployment, const Config& config,
                                        std::string_view refresh) {
  std::string body = form_encode({{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
  const std::string url =
      deployment.endpoints.secure_token + "/v1/token?key=" + percent_encode(config.firebaseApiKey);
  auto reply = account_call(deployment, url, platform::HttpsMethod::Post, BodyKind::Form,
                            std::move(body));
  // Whatever goes wrong here is dropped rather than reported, because choose_sender still has the
  // sign-up to fall back on.
  if (!reply) return std::nullopt;
  auto doc = read_json_body(reply->body);
  if (!doc || !doc->root().is_object()) return std::nullopt;
  const auto& root = doc->root();
  // This service names its members id_token and user_id, while the sign-up answers with idToken
  // and localId. Both are required: one authorizes the posts and the other is the uid written in
  // the document.
  auto id_token = root.find("id_token");
  auto user_id = root.find("user_id");
  if (id_token == root.end() || !id_token->is_string() || user_id == root.end() ||
      !user_id->is_string()) {
    return std::nullopt;
  }
  return Sender{user_id->get<std::string>(), "", id_token->get<std::string>()};
}

// A new anonymous identity; its refresh token replaces the stored one when the reply has one.
Result<Sender, std::string> sign_up_anonymous(const Deployment& deployment, const Config& config) {
  const std::string url = deployment.endpoints.identity +
                          "/v1/accounts:signUp?key=" + percent_encode(config.firebaseApiKey);
  // returnSecureToken asks the service for an ID token and a refresh token along with the new
  // user. A transport failure or a status outside 2xx leaves through TRY with its text.
  auto reply = TRY(account_call(deployment, url, platform::HttpsMethod::Post, BodyKind::Json,
                                json::write_compact(nlohmann::json{{"returnSecureToken", true}})));
  auto doc = TRY(read_json_body(reply.body));
  const auto& root = doc.root();
  // The object test sits inside the helper, so a reply that is an array or a plain value reads as
  // having no members and ends in the error below.
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (!root.is_object()) return std::nullopt;
    auto it = root.find(key);
    if (it == root.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id_token = text_of("idToken");
  auto local_id = text_of("localId");
  // This check comes before the credential is written, so an incomplete answer does not replace
  // the stored token.
  if (!id_token || !local_id) return tl::make_unexpected(std::string(kNoAccountServiceAnswer));
  // A failed write is ignored because the ID token in hand is enough for this send. The next send
  // then tries whatever token the store still holds, or signs up again.
  if (auto refresh = text_of("refreshToken")) (void)write_credential(kAnonymousCredential, *refresh);
  return Sender{std::move(*local_id), "", std::move(*id_token)};
}

// Tries the identities in order: the signed-in account, the stored anonymous identity, then a new
// anonymous one. Only the first and the last can fail the call.
Result<Sender, std::string> choose_sender(db::Database& db, const Deployment& deployment,
                                          const Config& config) {
  // The account is used when both its profile row and its credential are there. With either
  // missing, the message goes out anonymously.
  if (auto profile = load_profile(db)) {
    if (auto refresh = read_credential(kAccountCredential)) {
      // A failure here ends the choice instead of falling through. Otherwise a signed-in person's
      // messages would go out under an anonymous uid with an empty correo; this way they stay
      // pending for a later send.
      auto id_token = TRY(refresh_id_token(deployment, config.firebaseApiKey, *refresh));
      return Sender{profile->uid, profile->email, std::move(id_token)};
    }
  }
  if (auto refresh = read_credential(kAnonymousCredential)) {
    if (auto sender = refresh_anonymous(deployment, config, *refresh)) return std::move(*sender);
  }
  return sign_up_anonymous(deployment, config);
}

// Filling enviada_en is what takes a row out of read_pending's query and makes is_marked_sent
// true. An id that matches no row still counts as success, since an UPDATE of zero rows is not an
// error.
Result<void, std::string> mark_sent(db::Database& db, std::int64_t id) {
  auto stmt = db.prepare("UPDATE propuestas SET enviada_en = ?1 WHERE id = ?2");
  if (!stmt) return tl::make_unexpected(db_text(stmt.error()));
  const std::string now = format_rfc3339_utc(os().clock().now());
  if (auto bound = stmt->bind(1, now); !bound) return tl::make_unexpected(db_text(bound.error()));
  if (auto bound = stmt->bind(2, id); !bound) return tl::make_unexpected(db_text(bound.error()));
  if (auto done = stmt->step(); !done) return tl::make_unexpected(db_text(done.error()));
  return {};
}

// Whether the row `id` is marked sent; false when that cannot be read.
bool is_marked_sent(db::Database& db, std::int64_t id) {
  // IS NOT NULL yields 1 or 0, so the column reads as an integer even while the row is pending. An
  // id without a row gives no result row, which reads as not sent.
  auto stmt = db.prepare("SELECT enviada_en IS NOT NULL FROM propuestas WHERE id = ?1");
  if (!stmt || !stmt->bind(1, id)) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto marked = stmt->column_int64(0);
  return marked && *marked == 1;
}

// The Windows version line of "cmd /C ver", or nothing.
std::string windows_version() {
  platform::RunOptions options;
  options.time_limit = kVerTimeLimit;
  options.output_limit = kVerOutputLimit;
  auto run = os().processes().run(core::system32_path("cmd.exe"), {"/C", "ver"}, options);
  if (!run) return std::string(kDiagnosticsNoWindows);
  // The tool may write in the console's code page, where the ó of a Spanish "Versión" is not valid
  // UTF-8. Such bytes are replaced before the text reaches the database and the JSON, and the trim
  // removes the line breaks that ver prints around its line.
  std::string version = text::trim_unicode_whitespace(text::replace_invalid_utf8(run->out));
  if (version.empty()) return std::string(kDiagnosticsNoWindows);
  return version;
}

// The lines of the newest failed runs, or nothing when none can be read.
std::optional<std::vector<std::string>> failed_run_lines(db::Database& db) {
  auto stmt = db.prepare(
      "SELECT inicio, descripcion, primer_error FROM ejecuciones WHERE errores > 0 "
      "ORDER BY id DESC LIMIT ?1");
  if (!stmt) return std::nullopt;
  if (!stmt->bind(1, static_cast<std::int64_t>(kRecentRuns))) return std::nullopt;
  std::vector<std::string> lines;
  for (;;) {
    auto more = stmt->step();
    // An error halfway discards the lines already collected: the caller gets the complete list or
    // none.
    if (!more) return std::nullopt;
    if (!*more) break;
    auto inicio = stmt->column_text(0);
    auto descripcion = stmt->column_text(1);
    auto primer_error = stmt->column_optional_text(2);
    if (!inicio || !descripcion || !primer_error) return std::nullopt;
    // The description names files too ("Mover «C:\…»"): it leaves the PC redacted like the
    // error.
    lines.push_back(fmt::format("{} {}: {}", text::take_chars(*inicio, kStartChars),
                                redact_personal_text(*descripcion),
                                redact_personal_text(primer_error->value_or(""))));
  }
  // An empty list is turned into nothing so that the diagnostics don't end in a heading with no
  // lines under it.
  if (lines.empty()) return std::nullopt;
  return lines;
}

}  // namespace

// The message is checked, stored and only then sent, so without a network it waits in the table
// and a later send picks it up.
Result<FeedbackResult, std::string> submit_feedback(db::Database& db, const Feedback& feedback) {
  const std::string text = text::trim_unicode_whitespace(feedback.text);
  if (text.empty()) return tl::make_unexpected(std::string(kFeedbackBlank));
  // The limit applies to the trimmed text and counts characters, not bytes: 2,000 letters ñ take
  // 4,000 bytes in UTF-8 and pass, while 2,001 letters are refused.
  if (text::char_count(text) > kFeedbackMaxChars) {
    return tl::make_unexpected(std::string(kFeedbackTooLong));
  }
  if (!one_of(kKinds, feedback.kind) || !one_of(kAreas, feedback.area)) {
    return tl::make_unexpected(std::string(kFeedbackUnknownKind));
  }
  std::optional<std::string> diagnostics;
  // Built now and stored with the message, so the diagnostics describe the moment of writing even
  // when the message leaves days later.
  if (feedback.diagnostics) diagnostics = build_feedback_diagnostics(db);
  const std::string now = format_rfc3339_utc(os().clock().now());
  auto stmt = db.prepare(
      "INSERT INTO propuestas (fecha, tipo, area, texto, diagnostico) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return tl::make_unexpected(db_text(stmt.error()));
  // The lambda gives TRY a function that returns database errors, so a failure of any bind or of
  // the step is turned into text in one place.
  auto insert = [&]() -> db::SqlResult<void> {
    TRY(stmt->bind(1, now));
    TRY(stmt->bind(2, feedback.kind));
    TRY(stmt->bind(3, feedback.area));
    TRY(stmt->bind(4, text));
    if (diagnostics) {
      TRY(stmt->bind(5, *diagnostics));
    } else {
      TRY(stmt->bind_null(5));
    }
    TRY(stmt->step());
    return {};
  };
  if (auto inserted = insert(); !inserted) return tl::make_unexpected(db_text(inserted.error()));
  // Read before anything else uses the connection, because the value belongs to its latest insert
  // and another insert would change it.
  const std::int64_t id = db.last_insert_rowid();
  // Another sender (a message sent or a sign-in finishing at the same time) may post this row
  // while this one waits for the queue: whether this message went out is read from its row.
  (void)send_pending_feedback(db);
  return FeedbackResult{is_marked_sent(db, id)};
}

std::string build_feedback_diagnostics(db::Database& db) {
  std::string out = fmt::format(fmt::runtime(kDiagnosticsFirstLine), core::kProductVersion,
                                windows_version());
  auto lines = failed_run_lines(db);
  if (!lines) return out;
  out += kDiagnosticsHeading;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    // The break goes between lines, so the text has none at its end.
    if (i > 0) out += '\n';
    out += (*lines)[i];
  }
  return out;
}

Result<std::int64_t, std::string> send_pending_feedback(db::Database& db) {
  // One copy serves the whole send. A set_deployment in the meantime cannot mix the addresses of
  // one deployment with the key of another.
  const Deployment deployment = current_deployment();
  const Config config = parse_accounts_config(deployment.config_text);
  // A second sender (a message sent while a sign-in finishes) would read the same pending rows
  // and post them again: the queue has one sender at a time.
  auto lock = core::wait_named_mutex(core::kFeedbackMutex, core::WaitOptions{
                                                               std::chrono::milliseconds(500),
                                                               kSenderWait, {}});
  // Not getting the queue is no error: the rows stay pending and the sender that holds it may be
  // posting them.
  if (!lock) return 0;
  auto pending = TRY(read_pending(db));
  if (!accounts_available(config) || pending.empty()) return 0;
  // Chosen after the test for an empty queue, so that no token is refreshed and no identity
  // created when there is nothing to send.
  auto sender = TRY(choose_sender(db, deployment, config));
  // A POST to a collection creates a new document with an id of the store's choosing. Posting a
  // row twice would therefore leave two documents, which is why each row is marked as soon as it
  // is accepted.
  const std::string url = deployment.endpoints.firestore + "/v1/projects/" +
                          percent_encode(config.firebaseProjectId) +
                          "/databases/(default)/documents/propuestas";
  std::int64_t sent = 0;
  // The first failure ends the loop. With three rows pending and the second refused, the first
  // stays marked, the second and third stay pending, and the caller gets the error text instead of
  // a count.
  for (const auto& message : pending) {
    // The store's 2xx is its acceptance: the row is marked then, whatever becomes of the
    // reply's body, or the next send would post the message again.
    TRY(account_call(deployment, url, platform::HttpsMethod::Post, BodyKind::Json,
                     json::write_compact(build_feedback_document(sender.uid, sender.email, message,
                                                                 core::kProductVersion)),
                     sender.id_token, ReplyNeed::Status));
    TRY(mark_sent(db, message.id));
    ++sent;
  }
  return sent;
}

Json build_feedback_document(std::string_view uid, std::string_view email,
                             const PendingFeedback& message, std::string_view version) {
  Json fields = Json::object();
  fields["uid"] = string_value(uid);
  fields["correo"] = string_value(email);
  fields["tipo"] = string_value(message.tipo);
  fields["area"] = string_value(message.area);
  fields["texto"] = string_value(message.texto);
  // A message without diagnostics sends an empty text, so each document carries the same eight
  // fields.
  fields["diagnostico"] = string_value(message.diagnostico.value_or(""));
  // The version is the one that sends, which may be newer than the one the message was written in.
  fields["versionQuib"] = string_value(version);
  // timestampValue takes RFC 3339 text, the format in which submit_feedback stored the date.
  fields["fecha"] = Json{{"timestampValue", message.fecha}};
  Json document = Json::object();
  document["fields"] = std::move(fields);
  return document;
}

}  // namespace quib::account
