// Result values used at every module boundary: a value or a failure, never an exception. A failure
// is a text (shown unchanged wherever failures are shown as text) and a code with parameters, by
// which the front ends tell failures apart and say them in the user's words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolva {

// What went wrong, for a program to decide on. Each code has a stable name (error_code_name) that
// travels in answers as `errorCode`; the names are a contract with the page and tolva-cli's
// callers: never rename one, only add.
enum class ErrorCode {
  other,                    // "other": not classified; the text alone tells
  internal,                 // "internal": a fault of the program (an exception, out of memory)
  args_invalid,             // "args.invalid": a call's arguments could not be decoded
  command_unknown,          // "command.unknown"
  op_not_permitted,         // "op.notPermitted"
  op_not_available,         // "op.notAvailable"
  file_missing,             // "file.missing": no such file (or a folder on its way is missing)
  file_not_regular,         // "file.notRegular": a folder, a device, a pipe
  file_too_large,           // "file.tooLarge" {limit}: larger than the program sends
  file_unreadable,          // "file.unreadable": it exists but could not be read
  file_not_image,           // "file.notImage": its name is not one of an image
  file_changed,             // "file.changedWhileSent": its length changed while it was sent
  location_not_removed,     // "location.notRemoved": location data could not be removed safely
  export_failed,            // "export.failed": a TXT or Excel file could not be written
  keys_failed,              // "keys.failed": the key store refused or is not there
  history_unavailable,      // "history.unavailable": the upload history is not kept
  settings_guest,           // "settings.guest": guest upload is not configured
  address_not_allowed,      // "address.notAllowed" {host?}: the API URL is not one of the service's
  source_refused,           // "source.refused": an image address that is not uploaded from
  proxy_settings,           // "proxy.settings": the desktop's proxy settings cannot be used
  proxy_resolve,            // "proxy.resolve": the proxy's name did not resolve
  proxy_refused,            // "proxy.refused": the proxy refused the request
  network_resolve,          // "network.resolve" {host}: the service's name did not resolve
  network_connect,          // "network.connect" {host}: no connection could be made
  network_tls,              // "network.tls" {host}: the secure connection failed
  network_timeout_connect,  // "network.timeout.connect" {host}
  network_timeout_stall,    // "network.timeout.stall": the request stopped moving while sent
  network_timeout_total,    // "network.timeout.total": the answer took too long
  network_reset,            // "network.reset": the connection broke off
  network_other,            // "network.other": another transfer failure
  redirect_refused,         // "redirect.refused": a redirect that is not followed
  http_status,       // "http.status" {status}: a failing status with no message of the service
  answer_not_json,   // "answer.notJson" {status}
  answer_too_large,  // "answer.tooLarge": the answer was larger than is read
  service_error,     // "answer.serviceError" {message, status}: the service's own message
  service_busy,      // "service.busy" {attempts, status, message?}: busy after every try
  cancelled,         // "cancelled"
};

// The stable name of a code; error_code_from_name is its inverse (nothing for an unknown name).
std::string_view error_code_name(ErrorCode code);
bool error_code_from_name(std::string_view name, ErrorCode& code);
// Every code, in declaration order (for tables and tests).
const std::vector<ErrorCode>& all_error_codes();

// One parameter of a failure: a number or a text.
struct ErrorParam {
  std::string name;
  std::variant<std::int64_t, std::string> value;
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::other;
  std::vector<ErrorParam> params;

  Error with(std::string name, std::int64_t number) && {
    params.push_back({std::move(name), number});
    return std::move(*this);
  }
  Error with(std::string name, std::string text) && {
    params.push_back({std::move(name), std::move(text)});
    return std::move(*this);
  }
};

inline Error fail(std::string message) {
  return Error{std::move(message), ErrorCode::other, {}};
}
inline Error fail(ErrorCode code, std::string message) {
  return Error{std::move(message), code, {}};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  ErrorCode error_code() const { return std::get<1>(state_).code; }
  const Error& failure() const { return std::get<1>(state_); }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  ErrorCode error_code() const { return error_.code; }
  const Error& failure() const { return error_; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace tolva
