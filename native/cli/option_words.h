// The words after a subcommand (upload, history), read the same way for each: options up to a
// "--", every word after it an operand; before it, a word that starts with "-" is an option (a
// lone "-" is an operand). An option's value follows "=" (--size=thumb) or is the next word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolva::cli {

class OptionWords {
 public:
  explicit OptionWords(const std::vector<std::string>& words) : words_(words) {}

  // Moves to the next option, collecting the operands on the way; false once none is left.
  bool next() {
    while (at_ < words_.size()) {
      const std::string& word = words_[at_++];
      if (word == "--") {
        operands.insert(operands.end(), words_.begin() + static_cast<long>(at_), words_.end());
        at_ = words_.size();
        return false;
      }
      if (word.size() < 2 || word[0] != '-') {
        operands.push_back(word);
        continue;
      }
      name_ = word;
      inline_value_.reset();
      if (auto eq = word.find('='); word.starts_with("--") && eq != std::string::npos) {
        name_ = word.substr(0, eq);
        inline_value_ = word.substr(eq + 1);
      }
      return true;
    }
    return false;
  }

  // The option's name alone, for messages: what follows "=" may be a key.
  const std::string& name() const { return name_; }
  bool has_inline_value() const { return inline_value_.has_value(); }

  // The option's value into `value`; the problem when it has none.
  std::optional<std::string> value(std::string& value) {
    if (inline_value_) {
      value = *inline_value_;
      return std::nullopt;
    }
    if (at_ >= words_.size()) return name_ + " needs a value";
    value = words_[at_++];
    return std::nullopt;
  }

  std::vector<std::string> operands;

 private:
  const std::vector<std::string>& words_;
  std::size_t at_ = 0;
  std::string name_;
  std::optional<std::string> inline_value_;
};

}  // namespace tolva::cli
