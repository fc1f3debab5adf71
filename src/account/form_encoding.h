#pragma once
// The body of an HTML form ("application/x-www-form-urlencoded").
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambolin {

// One value as a form encodes it: ASCII letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%XX" with upper-case digits.
std::string form_encode(std::string_view value);

// "name=value" pairs joined with "&", in the order given.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace tambolin
