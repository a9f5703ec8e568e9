// Runs a program as a child process with its standard error on a pipe or on a pseudo-terminal,
// collects standard output and standard error, and can act once standard error shows a text.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct CliProcessSpec {
  std::vector<std::string> args;  // without the program itself
  bool stderrOnTerminal = false;  // a raw pseudo-terminal instead of a pipe
  // Called once, with the child's pid, as soon as standard error contains triggerText.
  std::string triggerText;
  std::function<void(pid_t)> trigger;
  // At the trigger, before it runs, stop reading standard error and close its end: the child's
  // next write to it fails.
  bool closeStderrAtTrigger = false;
  // The same for standard output: a reader of the events that went away.
  bool closeStdoutAtTrigger = false;
  // At the trigger, before it runs, fill the pipe of standard output (or error) to the brim and
  // read nothing more from it until the child has ended: a reader that stopped reading. The
  // child's next write to it blocks.
  bool fillStdoutAtTrigger = false;
  bool fillStderrAtTrigger = false;
  // Standard streams (0, 1, 2) the child starts with closed, as a careless launcher leaves them.
  std::vector<int> closedStreams;
  std::chrono::milliseconds timeout{60000};  // then the child is killed
};

struct CliProcessResult {
  int exitCode = -1;  // 128 + signal when the child was ended by a signal
  std::string out;
  std::string err;
  double seconds = 0;
  bool timedOut = false;
};

CliProcessResult RunCliProcess(const std::string& program, const CliProcessSpec& spec);
