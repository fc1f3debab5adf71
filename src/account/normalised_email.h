#pragma once
// The one form in which an account's e-mail names the session, the saved session and every
// per-account file.
#include <string>
#include <string_view>

namespace tambolin {

// Unicode white space trimmed at both ends, then "A".."Z" lower-cased; every other character,
// also a capital letter outside ASCII such as "Ñ", stays as typed.
std::string normalise_email(std::string_view typed);

}  // namespace tambolin
