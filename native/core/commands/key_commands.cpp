/*
 * Adds three key store commands to the table, each a thin adapter around one call on the store. A
 * call decodes its arguments first and reaches the store only once they have passed, so a refused
 * argument changes nothing there. Decoder failures go back as they are, while store failures are
 * reworded under one error code.
 */
#include "key_commands.h"

#include <string>
#include <utility>

#include "../args.h"

namespace tolva {
namespace {

constexpr const char* kStoreErrorLeadIn = "Key store error: ";

// Text handed to the key store: a C string underneath on every platform, so an embedded NUL
// would silently cut it short.
Result<std::string> store_text(const ArgDecoder& d, std::string_view key) {
  auto text = d.string(key);
  if (!text) return text;
  if (text->find('\0') != std::string::npos)
    return d.invalid(key, "invalid value: string with a NUL character");
  return text;
}

Result<std::string> account_id(const ArgDecoder& d) {
  auto id = store_text(d, "accountId");
  if (!id) return id;
  // Only the id must have text; an empty apiKey passes store_text and goes to the store.
  if (id->empty())
    return d.invalid("accountId", "invalid value: empty string, expected an account id");
  return id;
}

// Keeps just the message of the store's own error; its code gives way to keys_failed, whichever
// command failed.
Error store_error(std::string message) {
  return fail(ErrorCode::keys_failed, kStoreErrorLeadIn + std::move(message));
}

}  // namespace

void install_key_commands(CommandTable& table, KeyStore& store) {
  table.add_blocking("key_store_get", [&store](const Json& raw) -> Result<Json> {
    ArgDecoder d("key_store_get", raw);
    auto id = account_id(d);
    if (!id) return std::move(id).take_error();
    auto key = store.get(*id);
    if (!key) return store_error(std::move(key).take_error().message);
    // The outer result says whether the store could be read, the inner optional whether a key is
    // there.
    if (!key->has_value()) return Json(nullptr);
    return Json(std::move(**key));
  });

  table.add_blocking("key_store_set", [&store](const Json& raw) -> Result<Json> {
    ArgDecoder d("key_store_set", raw);
    auto id = account_id(d);
    if (!id) return std::move(id).take_error();
    auto key = store_text(d, "apiKey");
    if (!key) return std::move(key).take_error();
    auto stored = store.set(*id, *key);
    if (!stored) return store_error(std::move(stored).take_error().message);
    return Json(nullptr);
  });

  table.add_blocking("key_store_delete", [&store](const Json& raw) -> Result<Json> {
    ArgDecoder d("key_store_delete", raw);
    auto id = account_id(d);
    if (!id) return std::move(id).take_error();
    auto removed = store.remove(*id);
    if (!removed) return store_error(std::move(removed).take_error().message);
    return Json(nullptr);
  });
}

}  // namespace tolva
