// RATEHI: locks the rate line of a door file at 38400 BAUD.
#include "hosts/program.h"

int main() { return rewriter::run_program(rewriter::kRateHi); }
