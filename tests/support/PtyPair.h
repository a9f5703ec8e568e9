// A pseudo-terminal pair standing in for a serial port: the test keeps the master side, the code
// under test opens the slave path. The slave is left in raw mode, so bytes pass unchanged and
// are queued at once.
#pragma once

#include <chrono>
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

  // Writes all bytes to the master side; false on error.
  bool WriteMaster(const std::vector<uint8_t>& bytes);
  // Reads from the master side until count bytes arrived or the time is up.
  std::vector<uint8_t> ReadMaster(std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Closes the master side: the slave is hung up, as when a USB adapter is pulled.
  void CloseMaster();

 private:
  int master_ = -1;
  std::string slavePath_;
};

// A child process that leads a session of its own with the given terminal as its controlling
// terminal, as a shell does with its terminal. It waits until destroyed.
class SessionLeader {
 public:
  explicit SessionLeader(const std::string& tty);
  ~SessionLeader();
  SessionLeader(const SessionLeader&) = delete;
  SessionLeader& operator=(const SessionLeader&) = delete;
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};
