// Runs tolva-cli as a child process and captures what it prints.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolva::testing_support {

struct CliRun {
  int status = -1;
  std::string out;
};

// `command` is a shell command line; TOLVA_CLI names the binary under test.
inline CliRun run_shell(const std::string& command) {
  CliRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

struct TerminalRun {
  int status = -1;
  std::string out, err;
};

// Runs `command` (a shell command line) with standard output, standard error or both on a
// pseudo-terminal of its own (raw mode: the bytes arrive as written, no CR added), the other on a
// pipe, and standard input from /dev/null.
inline TerminalRun run_with_terminal(const std::string& command, bool out_terminal,
                                     bool err_terminal) {
  TerminalRun run;
  int masters[2] = {-1, -1}, slaves[2] = {-1, -1};
  const bool terminal[2] = {out_terminal, err_terminal};
  for (int i = 0; i < 2; ++i) {
    if (terminal[i]) {
      if (openpty(&masters[i], &slaves[i], nullptr, nullptr, nullptr) != 0) std::abort();
      termios mode;
      tcgetattr(slaves[i], &mode);
      cfmakeraw(&mode);
      tcsetattr(slaves[i], TCSANOW, &mode);
    } else {
      int ends[2];
      if (pipe(ends) != 0) std::abort();
      masters[i] = ends[0];
      slaves[i] = ends[1];
    }
  }
  pid_t child = fork();
  if (child == 0) {
    dup2(slaves[0], STDOUT_FILENO);
    dup2(slaves[1], STDERR_FILENO);
    FILE* none = std::fopen("/dev/null", "r");
    if (none) dup2(fileno(none), STDIN_FILENO);
    for (int i = 0; i < 2; ++i) close(masters[i]), close(slaves[i]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int fd : slaves) close(fd);
  std::string* into[2] = {&run.out, &run.err};
  bool open_end[2] = {true, true};
  while (open_end[0] || open_end[1]) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) fds[i] = pollfd{open_end[i] ? masters[i] : -1, POLLIN, 0};
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (!open_end[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      std::array<char, 4096> buffer;
      ssize_t n = read(masters[i], buffer.data(), buffer.size());
      if (n > 0)
        into[i]->append(buffer.data(), static_cast<std::size_t>(n));
      else
        open_end[i] = false;  // 0 at a pipe's end, EIO once a terminal's last writer is gone
    }
  }
  for (int fd : masters) close(fd);
  int raw = 0;
  waitpid(child, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace tolva::testing_support
