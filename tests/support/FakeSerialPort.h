// A serial port in memory: what the link writes is recorded, what the test queues is received.
// onWrite runs after every write (it may queue bytes, fail later writes, post events).
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "link/SerialPort.h"

class FakeSerialPort : public kw::SerialPort {
 public:
  bool Purge() override { return true; }
  bool GetState(kw::LineSettings& out) override { out = settings; return true; }
  bool SetState(const kw::LineSettings& in) override { settings = in; return true; }
  bool BytesWaiting(uint32_t& count) override {
    if (gone) return false;
    count = static_cast<uint32_t>(input.size());
    return true;
  }
  bool Read(uint8_t* buf, uint32_t count, uint32_t& got) override {
    got = 0;
    if (gone) return false;
    while (got < count && !input.empty()) {
      buf[got++] = input.front();
      input.pop_front();
    }
    return true;
  }
  // Takes every write whole (a port with room to spare) unless told to fail.
  bool WriteSome(const uint8_t* buf, uint32_t count, uint32_t& written) override {
    const int attempt = static_cast<int>(writes.size()) + failedWrites + 1;
    const bool ok = !gone && !(failFromWrite > 0 && attempt >= failFromWrite);
    written = ok ? count : 0;
    if (ok) {
      writes.emplace_back(buf, buf + count);
    } else {
      ++failedWrites;
    }
    if (onWrite) onWrite(*this);
    return ok;
  }
  bool OutputQueued(uint32_t& count) override {
    count = 0;
    return !gone;
  }
  kw::WaitHandle PollHandle() const override { return -1; }
  void CancelIo() override {}
  std::string Path() const override { return "/fake/port"; }

  void Queue(std::initializer_list<uint8_t> bytes) { input.insert(input.end(), bytes); }
  std::vector<uint8_t> AllWritten() const {
    std::vector<uint8_t> all;
    for (const auto& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }

  kw::LineSettings settings;
  std::deque<uint8_t> input;
  std::vector<std::vector<uint8_t>> writes;
  int failFromWrite = 0;  // 1-based: this write and every later one fail (0: none fails)
  int failedWrites = 0;
  bool gone = false;
  std::function<void(FakeSerialPort&)> onWrite;
};
