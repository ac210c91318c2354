/*
 * Matches labels and addresses against wildcard patterns in two steps: compiling splits the text
 * at its stars, matching then places the resulting pieces in order. An empty piece list marks a
 * pattern that was never compiled, and it matches nothing.
 */
#include "config/permissions/label_pattern.hpp"

#include <cstddef>

namespace qv {

namespace {

// `piece` fits `text` at `at` ('?' fits any byte).
bool fits_at(std::string_view piece, std::string_view text, std::size_t at) {
  // The first test must precede the subtraction, which would wrap around if `at` lay past the end.
  if (at > text.size() || text.size() - at < piece.size()) return false;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] != '?' && piece[i] != text[at + i]) return false;
  }
  return true;
}

}  // namespace

LabelPattern compile_label_pattern(std::string_view text) {
  LabelPattern pattern;
  pattern.text = std::string(text);
  std::size_t start = 0;
  for (;;) {
    const std::size_t star = text.find('*', start);
    // n stars give n + 1 pieces, some possibly empty: "a*" becomes "a" and "".
    pattern.pieces.emplace_back(text.substr(start, star == std::string_view::npos ? star : star - start));
    if (star == std::string_view::npos) break;
    pattern.has_star = true;
    start = star + 1;
  }
  return pattern;
}

bool pattern_matches(const LabelPattern& pattern, std::string_view text) {
  const auto& pieces = pattern.pieces;
  if (pieces.empty()) return false;  // never compiled
  if (!pattern.has_star) return pieces.front().size() == text.size() && fits_at(pieces.front(), text, 0);

  const std::string_view first = pieces.front();
  const std::string_view last = pieces.back();
  // Keeps the two ends from sharing bytes: "ab*ba" needs four, so "aba" fails.
  if (text.size() < first.size() + last.size()) return false;
  if (!fits_at(first, text, 0) || !fits_at(last, text, text.size() - last.size())) return false;

  // The pieces between the first and the last star, each at its leftmost place after the one before.
  std::size_t at = first.size();
  const std::size_t end = text.size() - last.size();
  // Taking the leftmost place leaves the most room for later pieces, so no backtracking is needed.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    while (at + piece.size() <= end && !fits_at(piece, text, at)) ++at;
    if (at + piece.size() > end) return false;
    at += piece.size();
  }
  return true;
}

}  // namespace qv
