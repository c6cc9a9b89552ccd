#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "console.h"
#include "core/fs/unique_fd.h"

namespace tolva::cli {

std::vector<std::string> command_line_words(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void prepare_console() {}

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
