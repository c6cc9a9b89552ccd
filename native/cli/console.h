// The terminal as tolva-cli meets it: console_posix.cpp and console_win32.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolva::cli {

// The words after the program's name, as UTF-8 text. POSIX: argv as it is. Windows: the wide-
// character command line, so that names outside the ANSI code page come through.
std::vector<std::string> command_line_words(int argc, char** argv);

// Makes standard input, output and error carry the program's bytes unchanged. Windows: no CR
// added before LF or taken from CR LF, and a console shows the UTF-8 text as UTF-8.
void prepare_console();

// Ctrl+C while it lives: `on_interrupt` runs, on a thread of its own, at the first one, and the
// program goes on; a second Ctrl+C ends the program at once, as it would without a watch. One
// watch at a time.
// What erases standard error's line from the cursor to its end, when standard error is a terminal
// that can redraw a line in place (tolva-cli's progress line); nothing when it is not a terminal
// or is one that cannot, or might not: POSIX: TERM unset, empty or "dumb", a type the terminfo
// database does not know, or one without the clr_eol capability (the sequence is that
// capability's). Windows: a console that takes virtual terminal sequences.
std::optional<std::string> progress_line_eraser();

class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> on_interrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // No `on_interrupt` after this returns (one that has begun has ended).
  void stop();

  struct State;  // each platform's own

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tolva::cli
