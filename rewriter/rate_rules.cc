#include "rewriter/rate_rules.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace rewriter {
namespace {

// The switch below knows the keys by their first bytes.
static_assert(kRateKeys[0] == "300 BAUD" && kRateKeys[1] == "1200 BAUD" &&
              kRateKeys[2] == "2400 BAUD" && kRateKeys[3] == "9600 BAUD" &&
              kRateKeys[4] == "19200 BAUD");

using Word = std::uintptr_t;

// The bytes of key from at, as a word loaded from memory holds them.
constexpr Word key_word(std::string_view key, std::size_t at) {
  Word word = 0;
  for (std::size_t i = 0; i < sizeof(Word); ++i) {
    word |= static_cast<Word>(static_cast<unsigned char>(key[at + i]))
            << (8 * (std::endian::native == std::endian::little
                         ? i
                         : sizeof(Word) - 1 - i));
  }
  return word;
}

// Whether text begins with the key of index k: whole words of the key
// compared as constants, then its last bytes, where a call of the C
// library's memcmp would cost more than the comparison.
template <std::size_t k>
bool begins_with_key(std::string_view text) {
  constexpr std::string_view key = kRateKeys[k];
  constexpr std::size_t kWords = key.size() / sizeof(Word);
  static_assert(kWords <= 2);
  constexpr Word kFirst = key_word(key, 0);
  constexpr Word kSecond = kWords > 1 ? key_word(key, sizeof(Word)) : 0;
  if (text.size() < key.size()) return false;
  Word word;
  std::memcpy(&word, text.data(), sizeof word);
  if (word != kFirst) return false;
  if constexpr (kWords > 1) {
    std::memcpy(&word, text.data() + sizeof(Word), sizeof word);
    if (word != kSecond) return false;
  }
  for (std::size_t i = kWords * sizeof(Word); i < key.size(); ++i) {
    if (text[i] != key[i]) return false;
  }
  return true;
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

void rewrite_line(std::string_view text, DoorStream& out,
                  const DeliverableSettings& settings, LineProgress& progress) {
  if (progress.at_line_start) {
    progress.replacing = begins_with_rate_key(text);
    if (progress.replacing) write_text(out, settings.forced_rate_line);
  }
  if (!progress.replacing) write_text(out, text);
  progress.at_line_start = text.ends_with('\n');
}

}  // namespace rewriter
