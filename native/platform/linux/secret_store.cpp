#include "secret_store.h"

#include <libsecret/secret.h>

#include <mutex>
#include <string>

#include "core/c_handle.h"

namespace tolva {
namespace {

using ErrorPtr = CHandle<GError, g_error_free>;
// Wipes the secret's memory before freeing it.
using PasswordPtr = CHandle<gchar, secret_password_free>;

constexpr const char* kAccountAttribute = "account";

const SecretSchema* api_key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.tolva.uploader.ApiKey";
    s.flags = SECRET_SCHEMA_NONE;  // items of other schemas never match
    s.attributes[0] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

std::string message_of(const ErrorPtr& error, const char* otherwise) {
  return error && error->message ? std::string(error->message) : std::string(otherwise);
}

// libsecret only takes C strings; ids and keys with a NUL would be cut short.
bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  Result<std::optional<std::string>> get(std::string_view account_id) override {
    if (has_nul(account_id)) return fail("account id contains a NUL character");
    const std::string id(account_id);
    std::lock_guard lock(mutex_);
    GError* raw = nullptr;
    PasswordPtr password(secret_password_lookup_sync(api_key_schema(), nullptr, &raw,
                                                     kAccountAttribute, id.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error) return fail(message_of(error, "lookup failed"));
    if (!password) return std::optional<std::string>{};
    return std::optional<std::string>{std::string(password.get())};
  }

  Result<void> set(std::string_view account_id, std::string_view api_key) override {
    if (has_nul(account_id)) return fail("account id contains a NUL character");
    if (has_nul(api_key)) return fail("API key contains a NUL character");
    const std::string id(account_id);
    const std::string key(api_key);
    const std::string label = "Tolva Uploader API key (" + id + ")";
    std::lock_guard lock(mutex_);
    GError* raw = nullptr;
    gboolean stored = secret_password_store_sync(api_key_schema(), SECRET_COLLECTION_DEFAULT,
                                                 label.c_str(), key.c_str(), nullptr, &raw,
                                                 kAccountAttribute, id.c_str(), nullptr);
    ErrorPtr error(raw);
    if (!stored || error) return fail(message_of(error, "the key was not stored"));
    return {};
  }

  Result<void> remove(std::string_view account_id) override {
    if (has_nul(account_id)) return fail("account id contains a NUL character");
    const std::string id(account_id);
    std::lock_guard lock(mutex_);
    GError* raw = nullptr;
    // FALSE without an error means there was nothing to remove, which is success here.
    secret_password_clear_sync(api_key_schema(), nullptr, &raw, kAccountAttribute, id.c_str(),
                               nullptr);
    ErrorPtr error(raw);
    if (error) return fail(message_of(error, "removal failed"));
    return {};
  }

 private:
  // One call at a time: the calls come from several blocking-pool threads, and serialising
  // them keeps libsecret's shared service proxy out of concurrent set-up.
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<KeyStore> make_platform_key_store() {
  return std::make_unique<SecretServiceKeyStore>();
}

}  // namespace tolva
