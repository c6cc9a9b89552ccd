#include "answer.h"

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "../json.h"

namespace tolva {
namespace {

// A JSON value as parsed, with every member of an object kept in order, repeats included: the
// reader needs to see a key that comes twice, which a JSON object value would fold into one.
// (Members are a struct of their own rather than std::pair: clang rejects a pair that holds the
// still incomplete Node.)
struct Member;
struct Node {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  std::string text;             // string value
  std::vector<Member> members;  // object
  std::vector<Node> items;      // array
};
struct Member {
  std::string name;
  Node value;
};

// Nesting deeper than any JSON the program reads makes the answer unreadable. No real answer comes
// near it, and it bounds the recursion with which a tree of nodes is destroyed.
constexpr std::size_t kMaxDepth = kMaxJsonDepth;

class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(Node{}); }
  bool boolean(bool) override { return add(Node{Node::Kind::boolean, {}, {}, {}}); }
  bool number_integer(number_integer_t) override { return add(number()); }
  bool number_unsigned(number_unsigned_t) override { return add(number()); }
  bool number_float(number_float_t, const string_t&) override { return add(number()); }
  bool string(string_t& value) override {
    return add(Node{Node::Kind::string, std::move(value), {}, {}});
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::object); }
  bool key(string_t& name) override {
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<Node> take() {
    if (!done_ || !stack_.empty()) return std::nullopt;
    return std::move(root_);
  }

 private:
  static Node number() { return Node{Node::Kind::number, {}, {}, {}}; }

  bool add(Node node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      done_ = true;
      return true;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::object) {
      parent.members.push_back(Member{std::move(pending_key_), std::move(node)});
      pending_key_.clear();
    } else {
      parent.items.push_back(std::move(node));
    }
    return true;
  }

  bool open(Node::Kind kind) {
    if (stack_.size() >= kMaxDepth) return false;
    Node node;
    node.kind = kind;
    Node* placed;
    if (stack_.empty()) {
      root_ = std::move(node);
      placed = &root_;
    } else {
      Node& parent = *stack_.back();
      if (parent.kind == Node::Kind::object) {
        parent.members.push_back(Member{std::move(pending_key_), std::move(node)});
        pending_key_.clear();
        placed = &parent.members.back().value;
      } else {
        parent.items.push_back(std::move(node));
        placed = &parent.items.back();
      }
    }
    stack_.push_back(placed);
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }

  Node root_;
  std::vector<Node*> stack_;  // parents stay put: only the innermost container grows
  std::string pending_key_;
  bool done_ = false;
};

// One record's fields by name; a null pointer where the key is missing. Nothing when the value is
// neither an object nor an array of exactly `names.size()` elements, or a field is named twice.
template <std::size_t N>
std::optional<std::array<const Node*, N>> fields(const Node& value,
                                                 const std::array<const char*, N>& names) {
  std::array<const Node*, N> out;
  out.fill(nullptr);
  if (value.kind == Node::Kind::array) {
    if (value.items.size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) out[i] = &value.items[i];
    return out;
  }
  if (value.kind != Node::Kind::object) return std::nullopt;
  std::array<bool, N> seen{};
  for (const auto& [name, member] : value.members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (name != names[i]) continue;
      if (seen[i]) return std::nullopt;
      seen[i] = true;
      out[i] = &member;
    }
  }
  return out;
}

// Missing or null: both mean absent for what is not required.
bool is_null(const Node* n) {
  return !n || n->kind == Node::Kind::null;
}

// A required string: present and a string.
std::optional<std::string> required_string(const Node* n) {
  if (!n || n->kind != Node::Kind::string) return std::nullopt;
  return n->text;
}

// An optional string: null or missing is absent (inner nullopt); any other non-string fails.
std::optional<std::optional<std::string>> optional_string(const Node* n) {
  if (is_null(n)) return std::optional<std::string>{};
  if (n->kind != Node::Kind::string) return std::nullopt;
  return std::optional<std::string>{n->text};
}

// A size variant: absent when null, or when its url is null (the service's "no variant" form).
std::optional<std::optional<CheveretoSizeInfo>> read_size_info(const Node* n) {
  if (is_null(n)) return std::optional<CheveretoSizeInfo>{};
  auto f = fields<1>(*n, {"url"});
  if (!f) return std::nullopt;
  const Node* url_node = (*f)[0];
  if (url_node && url_node->kind == Node::Kind::null) return std::optional<CheveretoSizeInfo>{};
  auto url = required_string((*f)[0]);
  if (!url) return std::nullopt;
  return std::optional<CheveretoSizeInfo>{CheveretoSizeInfo{std::move(*url)}};
}

std::optional<std::optional<CheveretoImage>> read_image(const Node* n) {
  if (is_null(n)) return std::optional<CheveretoImage>{};
  auto f = fields<5>(*n, {"url", "url_viewer", "id_encoded", "medium", "thumb"});
  if (!f) return std::nullopt;
  auto url = required_string((*f)[0]);
  auto url_viewer = optional_string((*f)[1]);
  auto id_encoded = optional_string((*f)[2]);
  auto medium = read_size_info((*f)[3]);
  auto thumb = read_size_info((*f)[4]);
  if (!url || !url_viewer || !id_encoded || !medium || !thumb) return std::nullopt;
  return std::optional<CheveretoImage>{CheveretoImage{std::move(*url), std::move(*url_viewer),
                                                      std::move(*id_encoded), std::move(*medium),
                                                      std::move(*thumb)}};
}

std::optional<std::optional<CheveretoError>> read_error(const Node* n) {
  if (is_null(n)) return std::optional<CheveretoError>{};
  auto f = fields<1>(*n, {"message"});
  if (!f) return std::nullopt;
  auto message = required_string((*f)[0]);
  if (!message) return std::nullopt;
  return std::optional<CheveretoError>{CheveretoError{std::move(*message)}};
}

}  // namespace

std::optional<CheveretoResponse> read_answer(std::string_view text) {
  TreeBuilder builder;
  bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                                /*strict=*/true);
  if (!parsed) return std::nullopt;
  auto root = builder.take();
  if (!root) return std::nullopt;
  auto f = fields<2>(*root, {"image", "error"});
  if (!f) return std::nullopt;
  auto image = read_image((*f)[0]);
  auto error = read_error((*f)[1]);
  if (!image || !error) return std::nullopt;
  return CheveretoResponse{std::move(*image), std::move(*error)};
}

}  // namespace tolva
