#include "link/SerialLink.h"

#include <algorithm>

namespace kw {

void ApplyLinkSettings(LineSettings& s) {
  s.baudRate = 9600;
  s.byteSize = 8;
  s.parity = 0;
  s.stopBits = 2;
  s.binary = true;
  s.outxCtsFlow = false;
  s.outxDsrFlow = false;
  s.dtrControl = DtrControl::Disable;
  s.dsrSensitivity = false;
  s.txContinueOnXoff = true;
  s.outX = false;
  s.inX = false;
  s.discardNull = false;
  s.rtsControl = RtsControl::Enable;
  s.abortOnError = false;
}

std::unique_ptr<SerialLink> SerialLink::Open(const std::string& name, SerialOpenResult& result,
                                             const SerialPortOpener& opener) {
  result = {};
  // One open: a port is never opened to look at it and then again for use, so that a program
  // that takes the port in between is reported as what it is.
  std::unique_ptr<SerialPort> port = opener ? opener(name) : OpenSerialPort(name, &result.refusal);
  if (!port) {
    if (result.refusal == OpenRefusal::None) result.refusal = OpenRefusal::Failed;
    return nullptr;
  }
  port->Purge();
  result.opened = true;
  LineSettings settings;
  result.stateRead = port->GetState(settings);
  ApplyLinkSettings(settings);
  result.stateSet = port->SetState(settings);
  if (!result.stateSet) return nullptr;  // of no use; closing it lets the user try it again
  return std::make_unique<SerialLink>(std::move(port));
}

SerialLink::SerialLink(std::unique_ptr<SerialPort> port) : port_(std::move(port)) {}

bool SerialLink::Send(const uint8_t* bytes, size_t n, WriteKind kind, WriteSequence sequence) {
  if (sequence != 0 && sequence == abandoned_) return false;
  if (!pending_.empty()) {
    // Behind bytes still on their way: in order, or not at all.
    pending_.insert(pending_.end(), bytes, bytes + n);
    return Flush();
  }
  uint32_t accepted = 0;
  auto attempt = [&] {
    uint32_t now = 0;
    const bool ok = port_->WriteSome(bytes + accepted, static_cast<uint32_t>(n - accepted), now);
    accepted += now;
    taken_ += now;
    return ok;
  };
  const bool ok = kind == WriteKind::Required ? WriteRequired(attempt) : attempt();
  if (!ok) {
    if (sequence != 0) abandoned_ = sequence;
    return false;
  }
  pending_.insert(pending_.end(), bytes + accepted, bytes + n);
  return true;
}

bool SerialLink::Flush() {
  uint8_t chunk[4096];
  while (!pending_.empty()) {
    const size_t n = std::min(pending_.size(), sizeof chunk);
    std::copy_n(pending_.begin(), n, chunk);
    uint32_t accepted = 0;
    if (!port_->WriteSome(chunk, static_cast<uint32_t>(n), accepted)) return false;
    pending_.erase(pending_.begin(), pending_.begin() + accepted);
    taken_ += accepted;
    if (accepted < n) break;  // full for now
  }
  return true;
}

uint32_t SerialLink::NotOnWire() {
  uint32_t queued = 0;
  if (!port_->OutputQueued(queued)) queued = 0;
  return static_cast<uint32_t>(pending_.size()) + queued;
}

bool SerialLink::ReceiveAll(std::vector<uint8_t>& out) {
  out.clear();
  uint32_t waiting = 0;
  if (!port_->BytesWaiting(waiting)) return false;
  // A read also when nothing is counted: it is how a port that has gone away shows it.
  const uint32_t room = std::max<uint32_t>(waiting, 256);
  out.resize(room);
  uint32_t got = 0;
  const bool ok = port_->Read(out.data(), room, got);
  out.resize(ok ? got : 0);
  return ok;
}

}  // namespace kw
