// The page's commands for account API keys, over the platform's key store:
//   key_store_get    {accountId}          -> the key, or null when none is stored
//   key_store_set    {accountId, apiKey}  -> null
//   key_store_delete {accountId}          -> null, also when no key was stored
// All three run on the blocking pool. A key is never logged or put into a failure text.
#pragma once

#include "../commands.h"
#include "../keys.h"

namespace tolva {

// `store` must outlive every call made through `table`.
void install_key_commands(CommandTable& table, KeyStore& store);

}  // namespace tolva
