// The task-order mode's grammar and its inverse.
#include "base/cli_args.h"

#include <gtest/gtest.h>

namespace quib {
namespace {

// Checks that parse_task_args turns a --tareas command line into an order with its database path,
// or into a refusal text, and that build_task_args writes arguments that parse back to the same
// order. The parser's result has two layers: an empty outer value means the mode was not asked
// for, and the inner one holds either the invocation or the refusal. This path is the valid
// database that the tests share. The --limpieza-sistema flag has its own search, tested last.
constexpr const char* kDb = "C:\\Users\\ana\\AppData\\Roaming\\app.quib.desktop\\quib.db";

// Puts a program name first, because the parser takes the whole argument list while
// build_task_args returns one without it.
std::vector<std::string> argv(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "quib.exe");
  return rest;
}

TEST(TaskArgs, RefusalsAndOrders) {
  struct Case {
    std::vector<std::string> args;
    // A string_view here means a refusal with that exact text; a TaskOrder means that the
    // arguments are accepted.
    std::variant<std::string_view, TaskOrder> expected;
  };
  // An option that ends the list without its value counts as missing, and when user and hour are
  // both missing the user is reported. A user name of 256 characters passes and one of 257 does
  // not. Hours need no padding, so "4:5" gives 4 and 5; "+23:+59" passes too, while "-4:00" and
  // "24:00" are refused.
  const Case cases[] = {
      {{"--tareas", "borrar", "--db", kDb}, kTaskOrderUnknown},
      {{"--db", kDb, "--tareas"}, kTaskOrderUnknown},
      {{"--tareas", "devolver"}, kTaskDbMissing},
      {{"--tareas", "devolver", "--db"}, kTaskDbMissing},
      {{"--tareas", "devolver", "--db", "C:\\datos\\quib.db\\"}, kTaskDbInvalid},
      {{"--tareas", "devolver", "--db", "C:\\a\\..\\quib.db"}, kTaskDbInvalid},
      {{"--tareas", "devolver", "--db", "C:\\datos\\otra.db"}, kTaskDbInvalid},
      {{"--tareas", "devolver", "--db", "quib.db"}, kTaskDbInvalid},
      {{"--tareas", "devolver", "--db", kDb}, GiveBackOrder{}},
      {{"--tareas", "tomar", "--db", kDb, "--hora", "4:00"}, kTaskUserMissing},
      {{"--tareas", "tomar", "--db", kDb, "--usuario"}, kTaskUserMissing},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", "PC\\a\"b", "--hora", "4:00"},
       kTaskUserInvalid},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", std::string(257, 'u'), "--hora", "4:00"},
       kTaskUserInvalid},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", "PC\\ana"}, kTaskHourMissing},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", "PC\\ana", "--hora"}, kTaskHourMissing},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", "PC\\ana", "--hora", "24:00"},
       kTaskHourInvalid},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", "PC\\ana", "--hora", "0400"},
       kTaskHourInvalid},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", "PC\\ana", "--hora", "4:60"},
       kTaskHourInvalid},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", "PC\\ana", "--hora", "-4:00"},
       kTaskHourInvalid},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", "PC\\ana", "--hora", "4:"},
       kTaskHourInvalid},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", "PC\\ana", "--hora", "4:5"},
       TakeOverOrder{"PC\\ana", 4, 5}},
      {{"--tareas", "tomar", "--db", kDb, "--usuario", std::string(256, 'u'), "--hora", "+23:+59"},
       TakeOverOrder{std::string(256, 'u'), 23, 59}},
      {{"--tareas", "retirar", "--db", kDb}, kTaskFolderMissing},
      {{"--tareas", "retirar", "--db", kDb, "--guardar", "Copias"}, kTaskFolderInvalid},
      {{"--tareas", "retirar", "--db", kDb, "--guardar", "D:\\Copias\\..\\x"},
       kTaskFolderInvalid},
      {{"--tareas", "retirar", "--guardar", "D:\\Copias", "--db", kDb},
       RetireOrder{"D:\\Copias"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Cutting each argument to 20 bytes keeps the 257-character names from flooding the trace.
    for (const auto& a : c.args) shown += a.substr(0, 20) + " ";
    SCOPED_TRACE(shown);
    auto parsed = parse_task_args(argv(c.args));
    ASSERT_TRUE(parsed.has_value());
    if (const auto* refusal = std::get_if<std::string_view>(&c.expected)) {
      ASSERT_FALSE(*parsed);
      EXPECT_EQ(parsed->error(), *refusal);
    } else {
      // The streamed text is evaluated only when the assertion fails, which is when error() holds
      // something.
      ASSERT_TRUE(*parsed) << parsed->error();
      EXPECT_EQ((*parsed)->order, std::get<TaskOrder>(c.expected));
      EXPECT_EQ((*parsed)->db_path, kDb);
    }
  }
  // Without --tareas the outer value is empty, even with a valid --db: this is no refusal.
  EXPECT_FALSE(parse_task_args(argv({"--mantenimiento", "--db", kDb})).has_value());
}

// The elevated start passes build_task_args, and the elevated copy parses them back.
TEST(TaskArgs, BuiltArgumentsParseBack) {
  const TaskOrder orders[] = {TakeOverOrder{"PC\\A&B", 4, 5}, GiveBackOrder{},
                              RetireOrder{"D:\\Sistema viejo\\tareas"}};
  // The builder pads the hour to "04:05", though the parser would also take "4:5".
  EXPECT_EQ(build_task_args(orders[0], kDb),
            (std::vector<std::string>{"--tareas", "tomar", "--usuario", "PC\\A&B", "--hora",
                                      "04:05", "--db", kDb}));
  for (const TaskOrder& order : orders) {
    auto parsed = parse_task_args(argv(build_task_args(order, kDb)));
    ASSERT_TRUE(parsed && *parsed);
    EXPECT_EQ(**parsed, (TaskInvocation{order, kDb}));
  }
}

TEST(TaskArgs, SystemCleanFlagAnywhere) {
  EXPECT_TRUE(has_system_clean_arg({"--limpieza-sistema"}));
  EXPECT_TRUE(has_system_clean_arg({"quib.exe", "--db", "x", "--limpieza-sistema"}));
  // The flag matches only as a whole argument in its exact case.
  EXPECT_FALSE(has_system_clean_arg({"quib.exe", "--LIMPIEZA-SISTEMA", "--limpieza-sistema=1"}));
}

}  // namespace
}  // namespace quib
