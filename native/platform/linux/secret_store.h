// The Linux key store: the Secret Service (GNOME Keyring, KWallet and others) through libsecret.
// Each account's key is one item of schema "com.tolva.uploader.ApiKey" with the attribute
// "account" = the account id, in the collection the "default" alias names.
#pragma once

// make_platform_key_store() (platform/key_store.h) connects to the session bus on first use.
#include "platform/key_store.h"
