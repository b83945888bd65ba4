// RATEHI: locks the rate line of a door file at 38400 BAUD.
#include "hosts/program.h"

int main(int argc, char** argv) {
  return hosts::run_program(rewriter::kRateHi, argc, argv);
}
