/*
 * Keeps each account's API key as a generic credential, read, written and deleted through the
 * Win32 credential calls. All three operations build the target name first, so an id with a NUL or
 * invalid UTF-8 fails before Windows is asked. A credential that does not exist is no failure: get
 * answers an empty optional and remove succeeds.
 */
#include "credential_store.h"

#include <windows.h>
// clang-format off: wincred.h builds on windows.h
#include <wincred.h>
// clang-format on

#include <memory>
#include <optional>
#include <string>

#include "core/c_handle.h"
#include "core/fs/win32.h"

namespace tolva {
namespace {

// Windows reads the target name up to its first NUL, so "a\0b" would name the same credential as
// "a".
bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The target name of an account's credential.
Result<std::wstring> target_of(std::string_view account_id) {
  if (has_nul(account_id)) return fail("account id contains a NUL character");
  auto wide = fs::widen(std::string(kCredentialPrefix) + std::string(account_id));
  if (!wide) return fail("account id is not UTF-8 text");
  return std::move(*wide);
}

class CredentialStore final : public KeyStore {
 public:
  Result<std::optional<std::string>> get(std::string_view account_id) override {
    auto target = target_of(account_id);
    if (!target) return std::move(target).take_error();
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
      return fail(fs::win32_error_text(code));
    }
    // CredReadW allocated the buffer; it is freed on return, after the key has been copied out.
    CHandle<CREDENTIALW, CredFree> credential(raw);
    const char* blob = reinterpret_cast<const char*>(credential->CredentialBlob);
    // The blob has no terminator, so its size sets the length. A null blob gives an empty key, not
    // an absent one.
    return std::optional<std::string>{std::string(blob, blob ? credential->CredentialBlobSize : 0)};
  }

  Result<void> set(std::string_view account_id, std::string_view api_key) override {
    auto target = target_of(account_id);
    if (!target) return std::move(target).take_error();
    if (has_nul(api_key)) return fail("API key contains a NUL character");
    // The account id is known to be UTF-8 text by now.
    std::wstring user = fs::widen(account_id).value_or(std::wstring());
    // CREDENTIALW takes writable pointers, and this copy can be wiped below without touching the
    // caller's text.
    std::string key(api_key);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target->data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(key.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(key.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // Replaces the credential if the target already has one.
    bool stored = CredWriteW(&credential, 0) != 0;
    // Read before the wipe, so no later call can replace the code.
    DWORD code = stored ? 0 : GetLastError();
    // Runs whether or not the write succeeded; unlike memset, it is not optimised away.
    SecureZeroMemory(key.data(), key.size());
    if (!stored) return fail(fs::win32_error_text(code));
    return {};
  }

  Result<void> remove(std::string_view account_id) override {
    auto target = target_of(account_id);
    if (!target) return std::move(target).take_error();
    if (!CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) {
      DWORD code = GetLastError();
      if (code != ERROR_NOT_FOUND) return fail(fs::win32_error_text(code));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<KeyStore> make_platform_key_store() {
  return std::make_unique<CredentialStore>();
}

}  // namespace tolva
