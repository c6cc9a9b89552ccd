// What decides whether a stored success may be given again instead of an upload: who sent it
// (the service host, the account and a one-way fingerprint of the API key) and how the link was
// made (guest or account, location handling, album and every upload option the form carried),
// and until when an expiring link is surely still there. Pure: no history, no network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "upload_options.h"

namespace tolva {

// The key's fingerprint: 64 lower-case hex digits of SHA-256 over a fixed label and the key. The
// key cannot be had back from it; the same key always gives the same fingerprint, so the window
// and tolva-cli recognise each other's uploads. Nothing when the system's SHA-256 failed.
std::optional<std::string> api_key_fingerprint(std::string_view key);

// The account id of an account upload that names none (or names the guest's id, which an account
// cannot take): the API address as requested, without a user name, password or query, and the
// first 16 digits of the key's fingerprint, "ADDRESS#key-FFFFFFFFFFFFFFFF". The same address and
// key give the same id, from either front end.
std::string unnamed_account_id(std::string_view request_url, std::string_view key_fingerprint);

// How the service was asked to make the link, as one canonical text (a JSON object, members in a
// fixed order): equal texts for requests that make the same kind of link. `album_id` is the album
// as sent (none when no album_id field went out).
std::string made_descriptor(bool guest, bool keep_location,
                            const std::optional<std::string>& album_id,
                            const UploadOptions& options);

// The time by which a link asked to expire after `expiration` may be gone, for a request whose
// sending began at `sent_at`: the service counts from when it received the image, which is no
// earlier, and a month or a year is taken at its shortest (28 and 365 days). None: no expiry.
std::optional<std::int64_t> expiry_deadline(const std::optional<std::string>& expiration,
                                            std::int64_t sent_at);

// Whether `address` is an absolute http or https URL with a host: only such an image address is
// a link worth giving again.
bool is_link_address(const std::optional<std::string>& address);

}  // namespace tolva
