// Protected storage of account API keys, one key per account, filed under the account's id.
//
// Each platform provides one implementation over its own credential storage: the Secret Service
// on Linux; on Windows the current user's credential store, where an account's key would be one
// generic credential whose target name carries the account id and whose blob is the key. The
// rules below are what every implementation keeps:
//   - account ids and keys are UTF-8 text without NUL characters;
//   - `get` of an account without a stored key is a success with no value, not a failure;
//   - `set` replaces an earlier key of the same account;
//   - `remove` of an account without a stored key succeeds;
//   - failures carry the platform's own description, and never the key itself;
//   - calls may block (a daemon round trip, an unlock prompt) and may come from several threads
//     at once, so callers keep them off the window's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace tolva {

class KeyStore {
 public:
  virtual ~KeyStore() = default;

  virtual Result<std::optional<std::string>> get(std::string_view account_id) = 0;
  virtual Result<void> set(std::string_view account_id, std::string_view api_key) = 0;
  virtual Result<void> remove(std::string_view account_id) = 0;
};

}  // namespace tolva
