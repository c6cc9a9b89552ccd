// SHA-256 with libcrypto's EVP interface: OpenSSL picks the processor's SHA extensions (or its
// vector code) at run time. libcurl loads the same library for TLS.
#include <openssl/evp.h>

#include "../c_handle.h"
#include "sha256.h"

namespace tolva {

struct Sha256::State {
  CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx.reset(EVP_MD_CTX_new());
  state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (state_ && state_->ok && size > 0)
    state_->ok = EVP_DigestUpdate(state_->ctx.get(), data, size) == 1;
}

std::optional<std::string> Sha256::hex_digest() {
  if (!state_ || !state_->ok) return std::nullopt;
  state_->ok = false;  // spent
  unsigned char digest[32];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), digest, &length) != 1 || length != sizeof digest)
    return std::nullopt;
  return digest_hex(digest);
}

}  // namespace tolva
