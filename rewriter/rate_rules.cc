#include "rewriter/rate_rules.h"

#include <cstring>

namespace rewriter {
namespace {

// The switch below knows the keys by their first bytes.
static_assert(kRateKeys[0] == "300 BAUD" && kRateKeys[1] == "1200 BAUD" &&
              kRateKeys[2] == "2400 BAUD" && kRateKeys[3] == "9600 BAUD" &&
              kRateKeys[4] == "19200 BAUD");

// Whether `text` begins with the key of index `k`. The key's length is a
// constant, so the comparison is made in place, with no call.
template <std::size_t k>
bool begins_with_key(std::string_view text) {
  constexpr std::string_view key = kRateKeys[k];
  return text.size() >= key.size() &&
         std::memcmp(text.data(), key.data(), key.size()) == 0;
}

}  // namespace

bool begins_with_rate_key(std::string_view text) {
  // Most lines begin with a letter, and the first bytes of a key rule out
  // the others cheaply.
  if (text.size() < 2) return false;
  switch (text[0]) {
    case '3':
      return begins_with_key<0>(text);
    case '1':
      return text[1] == '2' ? begins_with_key<1>(text)
                            : begins_with_key<4>(text);
    case '2':
      return begins_with_key<2>(text);
    case '9':
      return begins_with_key<3>(text);
    default:
      return false;
  }
}

}  // namespace rewriter
