// RATELO: locks the rate line of a door file at 9600 BAUD.
#include "hosts/program.h"

int main() { return rewriter::run_program(rewriter::kRateLo); }
