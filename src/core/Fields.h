#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kel {

/// Ordered pieces of a text; a packet is token 0 handle, token 1 address, then the fields.
using t_tranches = std::vector<std::string>;

/// Replaces `tokens` by the pieces of `text` between each `separator`; empty pieces are kept.
void SplitFields(char separator, std::string_view text, t_tranches& tokens);

/// Keeps the first `keep` tokens and replaces the rest by the pieces of `text`, as SplitFields.
/// The strings already in `tokens` are reused, so splitting line after line allocates nothing;
/// `text` must therefore not lie inside `tokens`.
void SplitFieldsAfter(char separator, std::string_view text, t_tranches& tokens, std::size_t keep);

/// Joins tokens [first, last) with `separator`; the inverse of SplitFields.
std::string JoinFields(const t_tranches& tokens, std::size_t first, std::size_t last, char separator = ':');

}  // namespace kel
