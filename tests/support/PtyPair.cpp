/*
 * Opens a pseudo-terminal master, opens its slave once to make it raw, then keeps only the master;
 * on any failure master_ stays -1 and ok() is false. Writes loop until every byte is out, and
 * reads poll against one deadline. SessionLeader forks a child that takes the terminal as its
 * controlling terminal and reports readiness over a pipe.
 */
#include "support/PtyPair.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair() {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  char name[128] = {};
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
    ::close(fd);
    return;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    ::close(fd);
    return;
  }
  termios t{};
  // The slave is opened only to set raw mode, so it is closed again whether or not that worked.
  const bool raw = ::tcgetattr(slave, &t) == 0 && (::cfmakeraw(&t), ::tcsetattr(slave, TCSANOW, &t) == 0);
  ::close(slave);
  if (!raw) {
    ::close(fd);
    return;
  }
  master_ = fd;
  slavePath_ = name;
}

PtyPair::~PtyPair() { CloseMaster(); }

void PtyPair::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

bool PtyPair::WriteMaster(const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<uint8_t> PtyPair::ReadMaster(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (out.size() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t buf[512];
    // No more than the bytes still wanted are read, so asking for 3 never consumes a fourth
    // already queued.
    const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

SessionLeader::SessionLeader(const std::string& tty) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_ = ::fork();
  // The child's new session has no terminal, so opening the tty and TIOCSCTTY make it the
  // controlling one; any failure exits before the ready byte is written.
  if (pid_ == 0) {
    ::close(ready[0]);
    if (::setsid() < 0) ::_exit(1);
    const int fd = ::open(tty.c_str(), O_RDWR);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(1);
    const char ok = 'k';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  // If the child exits early, read sees end of file and started_ stays false.
  started_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1;
  ::close(ready[0]);
}

SessionLeader::~SessionLeader() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}
