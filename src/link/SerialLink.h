// The serial link over the port layer: opening with its three log lines, receive and send.
// Widget-free, so the window and the command line share it.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/SerialPort.h"

// The three steps of opening the port named by the user (open and purge, read the settings,
// apply 9600 8N2 without flow control, DTR off, RTS on), each logged with its outcome.
// On success ComOpen is set and true is returned. A port whose settings were refused is
// closed again so that it can be tried once more.
bool OpenSerialLink(const QString& portName);

// Bytes waiting at ComHandle; false when the query fails (no port, or the port is gone).
bool ComBytesWaiting(uint32_t& count);
// Reads count queued bytes into buf (which holds count + 1 bytes); got is what was read.
bool ComReceive(uint8_t* buf, uint32_t count, uint32_t& got);
// Writes count bytes to ComHandle; returns once they have left the port.
bool ComSend(const uint8_t* bytes, uint32_t count, uint32_t* written = nullptr);
// Window close: ends pending I/O and closes ComHandle (ComOpen is left as it is).
void CloseSerialLink();
// How long the port list waits on every port it finds, in milliseconds.
inline constexpr int kPortProbePauseMs = 150;

// How the link opens a port by name (kw::OpenSerialPort); tests replace it. Null restores it.
using SerialPortOpener = std::function<std::unique_ptr<kw::SerialPort>(const std::string& name)>;
void SetSerialPortOpener(SerialPortOpener opener);
