// SHA-256 with the system's CNG (bcrypt.dll): Windows uses the processor's SHA extensions where
// it has them.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "../c_handle.h"
#include "sha256.h"

namespace tolva {
namespace {

// The algorithm provider, opened once for the process (a handle CNG lets threads share).
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
               ? h
               : nullptr;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  CHandle<void, BCryptDestroyHash> hash;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE provider = sha256_provider();
  BCRYPT_HASH_HANDLE h = nullptr;
  // With no hash object buffer given, CNG allocates and frees it itself (Windows 7 and later).
  if (provider && BCRYPT_SUCCESS(BCryptCreateHash(provider, &h, nullptr, 0, nullptr, 0, 0))) {
    state_->hash.reset(h);
    state_->ok = true;
  }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  auto* p = static_cast<unsigned char*>(const_cast<void*>(data));  // CNG does not write to it
  while (state_ && state_->ok && size > 0) {
    ULONG n = static_cast<ULONG>(size < (ULONG{1} << 30) ? size : (ULONG{1} << 30));
    state_->ok = BCRYPT_SUCCESS(
        BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_->hash.get()), p, n, 0));
    p += n;
    size -= n;
  }
}

std::optional<std::string> Sha256::hex_digest() {
  if (!state_ || !state_->ok) return std::nullopt;
  state_->ok = false;  // spent
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_->hash.get()), digest,
                                       sizeof digest, 0)))
    return std::nullopt;
  return digest_hex(digest);
}

}  // namespace tolva
