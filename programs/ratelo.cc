// RATELO: locks the rate line of a door file at 9600 BAUD.
#include "hosts/program.h"

int main(int argc, char** argv) {
  return hosts::run_program(rewriter::kRateLo, argc, argv);
}
