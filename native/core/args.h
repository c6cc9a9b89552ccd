// Decoding of one command's JSON argument object. Keys are matched exactly; keys nobody asks for
// are ignored. Every failure carries the full text the caller shows:
//   invalid args `{key}` for command `{command}`: {reason}
// or, for the arguments of a shell operation (ArgSubject::operation), in that call's own words:
//   invalid args `{key}` for operation `{operation}`: {reason}
// where a missing key reads "missing" and a wrong type "expected {what}, found {type}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"
#include "result.h"

namespace tolva {

// What is called, which decides how its failure texts read (see above).
enum class ArgSubject { command, operation };

class ArgDecoder {
 public:
  ArgDecoder(std::string_view command, const Json& args, ArgSubject subject = ArgSubject::command)
      : command_(command), args_(args), subject_(subject) {}

  Result<std::string> string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // true or false; `otherwise` for JSON null or a missing key.
  Result<bool> optional_boolean(std::string_view key, bool otherwise) const;
  // A string, or nothing for JSON null or a missing key.
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::vector<std::string>> string_list(std::string_view key) const;
  // A whole number written without fraction or exponent, 0 to 2^64-1.
  Result<std::uint64_t> whole_number(std::string_view key) const;

  // The raw member, or nullptr when it is missing.
  const Json* find(std::string_view key) const;
  // The member, or the missing-key failure.
  Result<const Json*> require(std::string_view key) const;

  Error missing(std::string_view key) const;
  Error wrong_type(std::string_view key, const Json& found, std::string_view expected) const;
  Error invalid(std::string_view key, std::string_view reason) const;

  // The name of what is called: the command's, or the operation's.
  const std::string& command() const { return command_; }
  const Json& args() const { return args_; }

 private:
  bool for_operation() const { return subject_ == ArgSubject::operation; }

  std::string command_;
  const Json& args_;
  ArgSubject subject_;
};

// Assigns each decoded value to its target in the fixed decoding order, or keeps the first
// failure; later calls do nothing once one failed.
class ArgSequence {
 public:
  template <class T, class U>
  void take(Result<T> decoded, U& target) {
    if (error_) return;
    if (!decoded) {
      error_ = std::move(decoded).take_error();
      return;
    }
    target = std::move(decoded).value();
  }
  bool failed() const { return error_.has_value(); }
  Error error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

}  // namespace tolva
