#include "support/CliProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <climits>
#include <span>
#include <fcntl.h>
#include <string>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pseudo-terminal in raw mode, so that the bytes arrive as written (no "\n" -> "\r\n").
bool OpenRawPty(int& master, int& slave) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  char name[128] = {};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    CloseFd(master);
    return false;
  }
  slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
    CloseFd(slave);
    CloseFd(master);
    return false;
  }
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  return true;
}

// Writes into the pipe until it takes no more (a write of at most PIPE_BUF bytes into a pipe
// with room for it does not block).
void FillPipe(int writeEnd) {
  const std::string block(PIPE_BUF, 'x');
  for (;;) {
    pollfd p{writeEnd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return;
    if (::write(writeEnd, block.data(), block.size()) <= 0) return;
  }
}

}  // namespace

CliProcessResult RunCliProcess(const std::string& program, const CliProcessSpec& spec) {
  CliProcessResult result;
  int outPipe[2] = {-1, -1};
  int errRead = -1, errWrite = -1;
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (spec.stderrOnTerminal) {
    if (!OpenRawPty(errRead, errWrite)) return result;
  } else {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return result;
    errRead = errPipe[0];
    errWrite = errPipe[1];
  }

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  int closed[3];
  size_t closedCount = 0;
  for (const int fd : spec.closedStreams) {
    if (fd >= 0 && fd <= 2 && closedCount < 3) closed[closedCount++] = fd;
  }
  const std::span<const int> closedSpan(closed, closedCount);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on. Every other descriptor of the test (the
    // simulator's pseudo-terminal among them) is closed, so that a hang-up reaches the child.
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errWrite, STDERR_FILENO);
    ::close_range(3, ~0U, 0);
    for (const int fd : closedSpan) ::close(fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The test's own way into the pipes, to fill them (a pseudo-terminal is not filled).
  int outFill = spec.fillStdoutAtTrigger ? ::fcntl(outPipe[1], F_DUPFD_CLOEXEC, 3) : -1;
  int errFill = spec.fillStderrAtTrigger && !spec.stderrOnTerminal ? ::fcntl(errWrite, F_DUPFD_CLOEXEC, 3) : -1;
  CloseFd(outPipe[1]);
  CloseFd(errWrite);
  int outRead = outPipe[0];
  bool outHeld = false, errHeld = false;  // filled: not read until the child has ended
  if (pid < 0) {
    CloseFd(outRead);
    CloseFd(errRead);
    CloseFd(outFill);
    CloseFd(errFill);
    return result;
  }

  bool triggered = spec.triggerText.empty() || !spec.trigger;
  bool exited = false;
  int status = 0;
  while (outRead >= 0 || errRead >= 0 || !exited) {
    pollfd fds[2];
    int n = 0;
    if (exited) {
      outHeld = errHeld = false;
      CloseFd(outFill);
      CloseFd(errFill);
    }
    if (outRead >= 0 && !outHeld) fds[n++] = {outRead, POLLIN, 0};
    if (errRead >= 0 && !errHeld) fds[n++] = {errRead, POLLIN, 0};
    if (n > 0) {
      ::poll(fds, n, 20);
    } else {
      ::usleep(5000);
    }
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      int& fd = fds[i].fd == outRead ? outRead : errRead;
      std::string& sink = fds[i].fd == outRead ? result.out : result.err;
      if (got <= 0) {  // end of file; EIO on a pseudo-terminal whose slave is closed
        CloseFd(fd);
        continue;
      }
      sink.append(buf, static_cast<size_t>(got));
    }
    if (!triggered && result.err.find(spec.triggerText) != std::string::npos) {
      triggered = true;
      if (spec.closeStderrAtTrigger) CloseFd(errRead);
      if (spec.closeStdoutAtTrigger) CloseFd(outRead);
      if (outFill >= 0) {
        FillPipe(outFill);
        outHeld = true;
      }
      if (errFill >= 0) {
        FillPipe(errFill);
        errHeld = true;
      }
      CloseFd(outFill);
      CloseFd(errFill);
      spec.trigger(pid);
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (!exited && std::chrono::steady_clock::now() - start > spec.timeout) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
    }
  }
  CloseFd(outFill);
  CloseFd(errFill);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}
