// The Windows key store: the current user's Credential Manager. Each account's key is one generic
// credential whose target name is kCredentialPrefix followed by the account id, whose user name
// is the account id and whose blob is the key's UTF-8 bytes, kept on this machine
// (CRED_PERSIST_LOCAL_MACHINE: it does not roam with the profile).
#pragma once

#include <string_view>

#include "platform/key_store.h"

namespace tolva {

inline constexpr std::string_view kCredentialPrefix = "Tolva Uploader/";

}  // namespace tolva
