#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "console.h"
#include "core/fs/unique_fd.h"

namespace tolva::cli {

std::vector<std::string> command_line_words(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void prepare_console() {}

namespace {

// The clr_eol string of a compiled terminfo entry (term(5): the legacy and the extended-number
// formats), or nothing when the entry has no such capability or is not one.
std::optional<std::string> clear_to_end_of_line(const std::string& entry) {
  constexpr std::size_t kClrEol = 6;  // its index among the string capabilities
  auto u16 = [&](std::size_t at) -> std::optional<std::uint16_t> {
    if (at + 2 > entry.size()) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(entry[at]) |
                                      (static_cast<unsigned char>(entry[at + 1]) << 8));
  };
  auto magic = u16(0);
  if (!magic || (*magic != 0432 && *magic != 01036)) return std::nullopt;
  const std::size_t number_size = *magic == 01036 ? 4 : 2;
  std::size_t header[5];
  for (std::size_t i = 0; i < 5; ++i) {
    auto v = u16(2 + 2 * i);
    if (!v || *v >= 0x8000) return std::nullopt;
    header[i] = *v;
  }
  const auto [names, bools, numbers, strings, table_size] = header;
  std::size_t at = 12 + names + bools;
  at += at % 2;  // the numbers start on an even byte
  at += numbers * number_size;
  if (strings <= kClrEol) return std::nullopt;
  auto offset = u16(at + 2 * kClrEol);
  const std::size_t table = at + 2 * strings;
  if (!offset || *offset >= 0x8000 || *offset >= table_size || table + table_size > entry.size())
    return std::nullopt;  // absent (-1), cancelled (-2) or out of the table
  const char* start = entry.data() + table + *offset;
  const void* end = std::memchr(start, '\0', table_size - *offset);
  if (!end || end == start) return std::nullopt;
  return std::string(start, static_cast<const char*>(end));
}

// The compiled terminfo entry for `term`, looked up where ncurses looks; empty when none is found.
std::string terminfo_entry(const std::string& term) {
  std::vector<std::string> dirs;
  if (const char* d = std::getenv("TERMINFO"); d && *d) dirs.push_back(d);
  if (const char* home = std::getenv("HOME"); home && *home)
    dirs.push_back(std::string(home) + "/.terminfo");
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                           "/usr/lib/terminfo"};
  if (const char* list = std::getenv("TERMINFO_DIRS"); list && *list) {
    std::string all = list;
    for (std::size_t at = 0; at <= all.size();) {
      std::size_t end = std::min(all.find(':', at), all.size());
      if (end == at)
        dirs.insert(dirs.end(), system.begin(), system.end());  // an empty entry: the defaults
      else
        dirs.push_back(all.substr(at, end - at));
      at = end + 1;
    }
  }
  dirs.insert(dirs.end(), system.begin(), system.end());
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
  for (const std::string& dir : dirs) {
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      std::ifstream in(dir + "/" + sub + "/" + term, std::ios::binary);
      if (!in) continue;
      std::string entry;
      entry.resize(1 << 16);  // far beyond any entry
      in.read(entry.data(), static_cast<std::streamsize>(entry.size()));
      entry.resize(static_cast<std::size_t>(in.gcount()));
      if (!entry.empty()) return entry;
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> progress_line_eraser() {
  if (!isatty(STDERR_FILENO)) return std::nullopt;
  const char* term = std::getenv("TERM");
  // A name with a slash would reach outside the database's folders.
  if (!term || !*term || std::strcmp(term, "dumb") == 0 || std::strchr(term, '/') ||
      std::strcmp(term, "..") == 0 || std::strcmp(term, ".") == 0)
    return std::nullopt;
  std::string entry = terminfo_entry(term);
  if (entry.empty()) return std::nullopt;
  return clear_to_end_of_line(entry);
}

// SIGINT as a byte on a pipe that a thread of its own waits for: a signal handler may do little
// more than write(). The handler is set for one signal only (SA_RESETHAND), so a second Ctrl+C
// ends the program.
struct InterruptWatch::State {
  inline static volatile int write_fd = -1;
  fs::UniqueFd read_end, write_end;
  struct sigaction previous = {};
  bool installed = false;
  std::thread watcher;
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : state_(std::make_unique<State>()) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  state_->read_end.reset(ends[0]);
  state_->write_end.reset(ends[1]);
  State::write_fd = ends[1];
  struct sigaction action = {};
  action.sa_handler = [](int) {
    char interrupt = 'i';
    [[maybe_unused]] auto n = ::write(State::write_fd, &interrupt, 1);
  };
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  state_->installed = sigaction(SIGINT, &action, &state_->previous) == 0;
  state_->watcher =
      std::thread([read = state_->read_end.get(), on_interrupt = std::move(on_interrupt)] {
        char byte = 0;
        ssize_t n;
        do {
          n = ::read(read, &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1 && byte == 'i') on_interrupt();
      });
}

InterruptWatch::~InterruptWatch() {
  stop();
  if (state_->installed) sigaction(SIGINT, &state_->previous, nullptr);
  State::write_fd = -1;
}

void InterruptWatch::stop() {
  if (!state_->watcher.joinable()) return;
  char done = 's';
  [[maybe_unused]] auto n = ::write(state_->write_end.get(), &done, 1);
  state_->watcher.join();
}

}  // namespace tolva::cli
