#include "core/Fields.h"

namespace kel {

void SplitFields(char separator, std::string_view text, t_tranches& tokens) {
  tokens.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      tokens.emplace_back(text.substr(start));
      return;
    }
    tokens.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string JoinFields(const t_tranches& tokens, std::size_t first, std::size_t last, char separator) {
  std::string out;
  for (std::size_t i = first; i < last && i < tokens.size(); ++i) {
    if (i != first) out += separator;
    out += tokens[i];
  }
  return out;
}

}  // namespace kel
