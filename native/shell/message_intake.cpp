// The page's messages as they arrive: parsed where they arrive, or away from the main thread when
// they are large, and run in the order they came either way.
#include <deque>
#include <memory>
#include <optional>

#include "page_message.h"
#include "shell.h"

namespace tolva::shell {

// Messages waiting for their turn: the front one is being parsed away from the main thread, and
// those behind it have arrived since.
struct Shell::Intake {
  struct Parse {
    std::optional<Result<PageMessage>> message;  // set on the main thread
  };
  struct Entry {
    std::shared_ptr<Parse> parse;  // the parse task holds this part, never the reply
    Reply reply;
  };
  std::deque<Entry> line;
};

std::shared_ptr<Shell::Intake> Shell::make_intake() {
  return std::make_shared<Intake>();
}

namespace {

// Parsing takes about 40 ms per MiB: below this size a message is parsed where it arrives.
constexpr std::size_t kParseAwayFrom = 128 * 1024;

}  // namespace

void Shell::handle_page_message(std::string_view text, Reply reply) {
  const bool large = text.size() >= kParseAwayFrom;
  if (!large && intake_->line.empty())
    return run_message(parse_page_message(text), std::move(reply));

  auto parse = std::make_shared<Intake::Parse>();
  intake_->line.push_back(Intake::Entry{parse, std::move(reply)});
  if (!large) {
    parse->message.emplace(parse_page_message(text));  // runs when the line reaches it
    return;
  }
  Runtime& rt = commands_.runtime();
  std::weak_ptr<Intake> intake = intake_;
  Shell* self = this;
  rt.spawn_blocking([&rt, intake, self, parse, text = std::string(text)] {
    auto parsed = std::make_shared<Result<PageMessage>>(parse_page_message(text));
    rt.post_main([intake, self, parse, parsed] {
      if (intake.expired()) return;  // the shell is gone
      parse->message.emplace(std::move(*parsed));
      self->run_parsed_messages();
    });
  });
}

void Shell::run_parsed_messages() {
  auto& line = intake_->line;
  while (!line.empty() && line.front().parse->message) {
    Intake::Entry entry = std::move(line.front());
    line.pop_front();
    run_message(std::move(*entry.parse->message), std::move(entry.reply));
  }
}

}  // namespace tolva::shell
