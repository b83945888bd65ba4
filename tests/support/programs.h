// The three programs, as every suite knows them.
#ifndef TESTS_PROGRAMS_H_
#define TESTS_PROGRAMS_H_

#include "rewriter/rate_rules.h"

namespace tests {

struct TestedProgram {
  const char* name;
  const rewriter::DeliverableSettings& settings;
  const char* forced;  // the rate line as it stands in the output
  const char* path;    // the built program
};

inline const TestedProgram kPrograms[] = {
    {"RATEHI", rewriter::kRateHi, "38400 BAUD,N,8,1\r\n", RATEHI_PATH},
    {"RATEMID", rewriter::kRateMid, "19200 BAUD,N,8,1\r\n", RATEMID_PATH},
    {"RATELO", rewriter::kRateLo, "9600 BAUD,N,8,1\r\n", RATELO_PATH},
};
inline const TestedProgram& kRateHiProgram = kPrograms[0];
inline const TestedProgram& kRateMidProgram = kPrograms[1];
inline const TestedProgram& kRateLoProgram = kPrograms[2];

}  // namespace tests

#endif  // TESTS_PROGRAMS_H_
