// Texts of the shared error kinds.
#include "base/core_error.h"

#include <gtest/gtest.h>

namespace quib {
namespace {

// Pins the exact texts that CoreError gives for its five kinds: the display text, the debug form,
// the cause and the kind tag. A CoreError either carries its own words (forbidden, not found,
// invalid) or wraps an OsError or SqliteError, whose text it then embeds. This shared sample is a
// system error, so its text ends with its code.
const OsError kDenied{5, "Acceso denegado."};

TEST(CoreErrorTest, DisplayTexts) {
  struct Case {
    CoreError error;
    std::string text;
  };
  // An error made with OsError::own shows no code: 183 is left out of its text. An SQLite error
  // without a message falls back to its extended code, 267 here, rather than the primary 11.
  const Case cases[] = {
      {CoreError::forbidden("C:\\Windows", "es una carpeta del sistema"),
       "Quib no puede tocar «C:\\Windows»: es una carpeta del sistema."},
      {CoreError::not_found("D:\\Fotos\\a.jpg"), "«D:\\Fotos\\a.jpg» ya no existe."},
      {CoreError::invalid("no se concedió el permiso de administrador"),
       "no se concedió el permiso de administrador"},
      {CoreError(kDenied), "Error del disco: Acceso denegado. (os error 5)."},
      {CoreError(OsError::own(183, "el destino ya existe")),
       "Error del disco: el destino ya existe."},
      {CoreError(SqliteError{5, 5, "database is locked"}),
       "Error de la base de datos: database is locked."},
      {CoreError(SqliteError{11, 267, std::nullopt}),
       "Error de la base de datos: código de error de SQLite 267."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    // The free function and the method must agree on every text.
    EXPECT_EQ(format_core_error(c.error), c.text);
  }
}

TEST(CoreErrorTest, OsAndSqliteTexts) {
  EXPECT_EQ(kDenied.text(), "Acceso denegado. (os error 5)");
  // An HRESULT that wraps a Windows error shows that error's code; other HRESULTs stay whole.
  const std::pair<std::uint32_t, const char*> hresults[] = {
      {0x80070005, "x (os error 5)"},           {0x80070490, "x (os error 1168)"},
      {0x80004005, "x (os error 2147500037)"}, {0xC00CE556, "x (os error 3222070614)"},
      {0x8007FFFF, "x (os error 65535)"},       {0x80080005, "x (os error 2148007941)"}};
  // Only codes of the form 0x8007xxxx are unwrapped, to their low 16 bits: 0x80070490 shows 0x490,
  // which is 1168. 0x80080005 has another facility, so it shows whole.
  for (const auto& [code, text] : hresults) EXPECT_EQ((OsError{code, "x"}).text(), text) << code;
  EXPECT_EQ((SqliteError{1, 1, "no such table: x"}).text(), "no such table: x");
  // With an extended code of 0, the primary code is shown instead.
  EXPECT_EQ((SqliteError{14, 0, std::nullopt}).text(), "código de error de SQLite 14");
}

TEST(CoreErrorTest, DebugForms) {
  EXPECT_EQ(CoreError::forbidden("C:\\Windows", "es \"x\"").debug(),
            "Forbidden { path: \"C:\\\\Windows\", reason: \"es \\\"x\\\"\" }");
  EXPECT_EQ(CoreError::not_found("D:\\a").debug(), "NotFound(\"D:\\\\a\")");
  EXPECT_EQ(CoreError::invalid("línea\nsiguiente").debug(), "Invalid(\"línea\\nsiguiente\")");
  EXPECT_EQ(CoreError(kDenied).debug(), "Io(Os { code: 5, message: \"Acceso denegado.\" })");
  EXPECT_EQ(CoreError(SqliteError{5, 517, "locked"}).debug(),
            "Db(SqliteFailure { primary: 5, extended: 517, message: Some(\"locked\") })");
  EXPECT_EQ(CoreError(SqliteError{5, 5, std::nullopt}).debug(),
            "Db(SqliteFailure { primary: 5, extended: 5, message: None })");
}

TEST(CoreErrorTest, CauseOnlyForCarriedErrors) {
  EXPECT_EQ(CoreError(kDenied).cause(), "Acceso denegado. (os error 5)");
  EXPECT_EQ(CoreError(SqliteError{5, 5, "locked"}).cause(), "locked");
  // The kinds that carry no underlying error have no cause, which differs from an empty text.
  EXPECT_EQ(CoreError::forbidden("C:\\", "x").cause(), std::nullopt);
  EXPECT_EQ(CoreError::not_found("C:\\a").cause(), std::nullopt);
  EXPECT_EQ(CoreError::invalid("x").cause(), std::nullopt);
}

TEST(CoreErrorTest, KindFollowsVariantOrder) {
  EXPECT_EQ(CoreError::forbidden("a", "b").kind(), CoreError::Kind::Forbidden);
  EXPECT_EQ(CoreError::not_found("a").kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(CoreError::invalid("a").kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(CoreError(kDenied).kind(), CoreError::Kind::Io);
  // Even a default SqliteError gives Db, because the kind depends on the type held and not on its
  // codes.
  EXPECT_EQ(CoreError(SqliteError{}).kind(), CoreError::Kind::Db);
}

}  // namespace
}  // namespace quib
