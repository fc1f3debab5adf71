#include "account/normalised_email.h"

#include "core/unicode_trim.h"

namespace tambolin {

std::string normalise_email(std::string_view typed) {
  std::string email(trim_unicode_space(typed));
  // Only ASCII bytes are touched, so multi-byte UTF-8 sequences pass through whole.
  for (char& c : email) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return email;
}

}  // namespace tambolin
