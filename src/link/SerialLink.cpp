#include "link/SerialLink.h"

#include <utility>

#include "app/LinkState.h"
#include "text/AppendLog.h"
#include "text/EscapeControlsQt.h"
#include "text/Texts.h"

namespace {

// Owns the port that ComHandle points at.
std::unique_ptr<kw::SerialPort>& OwnedPort() {
  static std::unique_ptr<kw::SerialPort> port;
  return port;
}

SerialPortOpener& Opener() {
  static SerialPortOpener opener;
  return opener;
}

std::unique_ptr<kw::SerialPort> OpenPort(const std::string& name) {
  return Opener() ? Opener()(name) : kw::OpenSerialPort(name);
}

// Drops the port of an earlier attempt (ComHandle may already have been cleared elsewhere).
void ReleasePort() {
  ComHandle = nullptr;
  OwnedPort().reset();
}

void LogPortState(const QString& portName, std::size_t entry) {
  AppendLog(QStringLiteral(" ") + kw::EscapeControls(portName) + Txt(PortStateTexts, entry));
}

// The link's line settings, applied over what was read from the port.
void ApplyLinkSettings(kw::LineSettings& s) {
  s.baudRate = 9600;
  s.byteSize = 8;
  s.parity = 0;
  s.stopBits = 2;
  s.binary = true;
  s.outxCtsFlow = false;
  s.outxDsrFlow = false;
  s.dtrControl = kw::DtrControl::Disable;
  s.dsrSensitivity = false;
  s.txContinueOnXoff = true;
  s.outX = false;
  s.inX = false;
  s.discardNull = false;
  s.rtsControl = kw::RtsControl::Enable;
  s.abortOnError = false;
}

}  // namespace

void SetSerialPortOpener(SerialPortOpener opener) { Opener() = std::move(opener); }

bool OpenSerialLink(const QString& portName) {
  // Each attempt replaces the port of the one before; an earlier handle is closed, not leaked.
  ReleasePort();

  // 1. Open and discard what waits in both directions.
  OwnedPort() = OpenPort(portName.toStdString());
  ComHandle = OwnedPort().get();
  if (ComHandle) {
    ComHandle->Purge();
    LogPortState(portName, 1);
  } else {
    LogPortState(portName, 0);
  }

  // 2. Read the settings. Without a port (or when the read fails) the record keeps its defaults.
  kw::LineSettings settings;
  const bool haveState = ComHandle && ComHandle->GetState(settings);
  LogPortState(portName, haveState ? 3 : 2);

  // 3. Apply the link's settings.
  ApplyLinkSettings(settings);
  if (ComHandle && ComHandle->SetState(settings)) {
    ComOpen = true;
    LogPortState(portName, 5);
    return true;
  }
  LogPortState(portName, 4);
  // A port that cannot be configured is of no use; closing it lets the user try it again.
  ReleasePort();
  return false;
}

bool ComBytesWaiting(uint32_t& count) {
  count = 0;
  return ComHandle && ComHandle->BytesWaiting(count);
}

bool ComReceive(uint8_t* buf, uint32_t count, uint32_t& got) {
  got = 0;
  return ComHandle && ComHandle->Read(buf, count, got);
}

bool ComSend(const uint8_t* bytes, uint32_t count, uint32_t* written) {
  uint32_t sent = 0;
  const bool ok = ComHandle && ComHandle->Write(bytes, count, sent);
  if (written) *written = sent;
  return ok;
}

void CloseSerialLink() {
  if (ComHandle) ComHandle->CancelIo();
  ReleasePort();
}
