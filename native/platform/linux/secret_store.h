// The Linux key store: the Secret Service (GNOME Keyring, KWallet and others) through libsecret.
// Each account's key is one item of schema "com.tolva.uploader.ApiKey" with the attribute
// "account" = the account id, in the collection the "default" alias names.
#pragma once

#include <memory>

#include "core/keys.h"

namespace tolva {

// Connects to the session bus on first use, not here.
std::unique_ptr<KeyStore> make_platform_key_store();

}  // namespace tolva
