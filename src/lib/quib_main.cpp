// quib: the product's entry.
#include "lib/main.h"
#include "lib/start_app.h"

// Runs main_entry with start_app as its front end, which ignores the arguments.
int main(int argc, char** argv) {
  return quib::app::main_entry(
      argc, argv, [](const std::vector<std::string>&) { return quib::app::start_app(); });
}
