// What every platform's SHA-256 shares.
#include "sha256.h"

namespace tolva {

std::optional<std::string> sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.hex_digest();
}

std::string digest_hex(const unsigned char (&digest)[32]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char byte : digest) {
    // The high four bits go first, so byte 0x0A gives "0a"; with two digits for each byte, 32
    // bytes fill the reserved 64 exactly.
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

}  // namespace tolva
