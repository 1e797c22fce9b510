/*
 * Splits a line into fields while reusing the strings already in the vector, and joins a range of
 * fields back together; SplitFields is SplitFieldsAfter with nothing kept.
 */
#include "core/Fields.h"

namespace kel {

void SplitFields(char separator, std::string_view text, t_tranches& tokens) {
  SplitFieldsAfter(separator, text, tokens, 0);
}

void SplitFieldsAfter(char separator, std::string_view text, t_tranches& tokens, std::size_t keep) {
  if (tokens.size() < keep) tokens.resize(keep);
  std::size_t count = keep;
  const auto put = [&](std::string_view piece) {
    if (count < tokens.size()) {
      // Cheaper than assign, which allows for a piece that overlaps the string.
      tokens[count].clear();
      tokens[count].append(piece.data(), piece.size());
    } else {
      tokens.emplace_back(piece);
    }
    ++count;
  };
  std::size_t start = 0;
  // Each separator ends one piece, and the piece after the last separator is always put. So "a::"
  // gives "a", "", "" and an empty text gives one empty piece.
  for (std::size_t end = text.find(separator); end != std::string_view::npos; end = text.find(separator, start)) {
    put(text.substr(start, end - start));
    start = end + 1;
  }
  put(text.substr(start));
  // Drops the strings left over from an earlier, longer split.
  tokens.resize(count);
}

std::string JoinFields(const t_tranches& tokens, std::size_t first, std::size_t last, char separator) {
  std::string out;
  // A last past the end is clamped to tokens.size().
  for (std::size_t i = first; i < last && i < tokens.size(); ++i) {
    if (i != first) out += separator;
    out += tokens[i];
  }
  return out;
}

}  // namespace kel
