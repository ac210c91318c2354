// Wildcard patterns over labels and addresses: "*" stands for any run of bytes, "?" for any one byte,
// every other byte for itself (case-sensitive). A pattern matches only a whole text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct LabelPattern {
  std::string text;
  // Compiled form: the text split at its stars. A text matches when it begins with the first piece,
  // ends with the last, and holds the pieces between in order; without a star it equals the one piece.
  std::vector<std::string> pieces;
  bool has_star = false;
};

LabelPattern compile_label_pattern(std::string_view text);

bool pattern_matches(const LabelPattern& pattern, std::string_view text);

}  // namespace qv
