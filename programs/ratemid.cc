// RATEMID: locks the rate line of a door file at 19200 BAUD.
#include "hosts/program.h"

int main(int argc, char** argv) {
  return hosts::run_program(rewriter::kRateMid, argc, argv);
}
