#include <windows.h>
// clang-format off: shellapi.h builds on windows.h
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "console.h"
#include "core/c_handle.h"
#include "core/fs/win32.h"

namespace tolva::cli {
std::vector<std::string> command_line_words(int argc, char** argv) {
  int count = 0;
  CHandle<wchar_t*, LocalFree> words(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!words) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) {
    // A word with an unpaired surrogate cannot be a UTF-8 name; it is kept in the ANSI form.
    auto text = fs::narrow(words.get()[i]);
    out.push_back(text ? std::move(*text) : (i < argc ? std::string(argv[i]) : std::string()));
  }
  return out;
}

void prepare_console() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

std::optional<std::string> progress_line_eraser() {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
  // A console that takes virtual terminal sequences (Windows 10 and later); not a file, a pipe
  // or an older console.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == INVALID_HANDLE_VALUE || err == nullptr || !GetConsoleMode(err, &mode))
    return std::nullopt;
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
      !SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return std::nullopt;
  return "\033[K";
}

// The console calls its control handlers on a thread of its own. The first Ctrl+C (or
// Ctrl+Break) is taken; the second is left to the default handler, which ends the program.
struct InterruptWatch::State {
  std::function<void()> on_interrupt;
  std::atomic<bool> seen{false};
  std::mutex running;
  bool stopped = false;
};

namespace {

std::atomic<InterruptWatch::State*> watching{nullptr};

}  // namespace

static BOOL WINAPI on_console_control(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  InterruptWatch::State* state = watching.load();
  if (state == nullptr || state->seen.exchange(true)) return FALSE;
  std::lock_guard<std::mutex> lock(state->running);
  if (!state->stopped) state->on_interrupt();
  return TRUE;
}

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : state_(std::make_unique<State>()) {
  state_->on_interrupt = std::move(on_interrupt);
  watching.store(state_.get());
  SetConsoleCtrlHandler(on_console_control, TRUE);
}

InterruptWatch::~InterruptWatch() {
  stop();
  SetConsoleCtrlHandler(on_console_control, FALSE);
  watching.store(nullptr);
}

void InterruptWatch::stop() {
  std::lock_guard<std::mutex> lock(state_->running);
  state_->stopped = true;
}

}  // namespace tolva::cli
