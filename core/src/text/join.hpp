#pragma once
// Texts shown as one: warnings, error lists.

#include <string>
#include <vector>

namespace kestrune {

[[nodiscard]] std::string join(const std::vector<std::string>& parts, const std::string& sep);

// As a sentence names several things: "a", "a and b", "a, b and c".
[[nodiscard]] std::string join_list(const std::vector<std::string>& parts);

}  // namespace kestrune
