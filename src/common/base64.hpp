#pragma once
// Base64 with the standard alphabet and padding (RFC 4648 §4), as stored in our files.
//
//   base64_encode("ab")    → "YWI="
//   base64_decode("YWI=")  → "ab"; absent for anything that is not strict Base64

#include <optional>
#include <string>
#include <string_view>

namespace belnox {

std::string base64_encode(std::string_view bytes);
// Strict: length a multiple of four, only the alphabet, "=" only as the final padding,
// no blanks or line breaks. Absent otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace belnox
