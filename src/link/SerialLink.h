// The serial link: a port that this object owns, opened in three steps, and the bytes on their
// way to it. Writes never wait: what the port does not take at once is kept, in order, until
// the port has room again.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "link/SerialPort.h"
#include "link/WriteKind.h"

namespace kw {

// The line settings of the link, applied over what was read from the port: 9600 baud, 8 data
// bits, no parity, 2 stop bits, no flow control, DTR off, RTS on.
void ApplyLinkSettings(LineSettings& s);

// How far opening a port got.
struct SerialOpenResult {
  OpenRefusal refusal = OpenRefusal::None;  // why the port itself could not be opened
  bool opened = false;     // opened exclusively and purged
  bool stateRead = false;  // its settings were read
  bool stateSet = false;   // the link's settings were applied: the link is usable
};

class SerialLink {
 public:
  // The three steps on the named port: open and purge, read the settings, apply the link's. A
  // port whose settings were refused is closed again so that it can be tried once more; the
  // link is returned only when every step succeeded.
  static std::unique_ptr<SerialLink> Open(const std::string& name, SerialOpenResult& result,
                                          const SerialPortOpener& opener = {});
  explicit SerialLink(std::unique_ptr<SerialPort> port);

  SerialPort& port() { return *port_; }
  WaitHandle PollHandle() const { return port_->PollHandle(); }
  WaitHandle OutputWaitHandle() const { return port_->OutputWaitHandle(); }

  // Queues bytes behind what is already on its way and writes what the port takes now. A
  // required write that the port refuses is repeated at once, up to the bound; once it is given
  // up, the rest of its sequence is dropped. False when this write failed (an image write, or a
  // required write given up); the link is then broken for image data.
  bool Send(const uint8_t* bytes, size_t n, WriteKind kind, WriteSequence sequence = 0);
  // Writes what is queued as far as the port takes it now. False when the port failed.
  bool Flush();
  // Bytes still queued here.
  size_t Pending() const { return pending_.size(); }
  // Bytes handed to Send since the link opened, and how many of them the port has taken.
  uint64_t Handed() const { return taken_ + pending_.size(); }
  uint64_t Taken() const { return taken_; }
  // Bytes taken by this link that have not yet left the port (queued here or in the port).
  uint32_t NotOnWire();

  // Bytes received and waiting; false when the port does not answer (gone).
  bool BytesWaiting(uint32_t& count) { return port_->BytesWaiting(count); }
  // Everything waiting, in order; false when the read fails.
  bool ReceiveAll(std::vector<uint8_t>& out);

 private:
  std::unique_ptr<SerialPort> port_;
  std::deque<uint8_t> pending_;
  uint64_t taken_ = 0;
  WriteSequence abandoned_ = 0;
};

}  // namespace kw
