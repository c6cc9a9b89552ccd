// SHA-256 through the platform's maintained, processor-accelerated implementation: libcrypto's
// EVP interface on Linux (sha256_libcrypto.cpp), the system's CNG on Windows (sha256_win32.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva {

// One digest, fed in pieces of any size. Used by one thread at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t size);
  // The digest as 64 lower-case hex digits, or nothing when the library failed (it could not
  // set the digest up: out of memory, no provider); the object is spent afterwards.
  std::optional<std::string> hex_digest();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The digest of `bytes`, as Sha256::hex_digest gives it.
std::optional<std::string> sha256_hex(std::string_view bytes);

// 64 lower-case hex digits of a 32-byte digest.
std::string digest_hex(const unsigned char (&digest)[32]);

}  // namespace tolva
