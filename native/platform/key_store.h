// The platform's key store behind the core's KeyStore interface: the Secret Service on Linux
// (linux/secret_store.cpp), the Credential Manager on Windows (windows/credential_store.cpp).
#pragma once

#include <memory>

#include "core/keys.h"

namespace tolva {

// Reaches the system's store on first use, not here.
std::unique_ptr<KeyStore> make_platform_key_store();

}  // namespace tolva
