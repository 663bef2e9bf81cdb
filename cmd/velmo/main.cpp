/*
 * Runs the arguments after argv[0]; an argc of 0 gives none.
 */
#include <string>
#include <vector>

#include "cmd/velmo/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return cmd::run(args);
}
