/*
 * Defines the shared link state declared in the header. The start values here and the assignments
 * in ResetLinkState must stay the same, since a fresh window relies on them.
 */
#include "app/LinkState.h"

uint32_t ImageSize = 0;
uint8_t Language = 0;
bool Programming = false;
const uint8_t ResetCommand[5] = {0xFF, 0x01, 0x02, 0x00, 0x03};

kw::SerialPort* ComHandle = nullptr;
bool ComOpen = false;

std::atomic<kw::HidDevice*> HidHandle{nullptr};
std::atomic<bool> HidOpen{false};
std::atomic<bool> HidReaderDone{false};
std::atomic<bool> HidReadRequest{false};
std::atomic<bool> HidByteReady{false};
std::atomic<uint8_t> HidByte{0};
std::atomic<uint16_t> HidInReportLength{0};
std::atomic<uint16_t> HidOutReportLength{0};
QString HidManufacturer, HidSerialNumber, HidProduct;

bool BootloaderV3 = false;
bool EntryAcknowledged = false;
int32_t SendPosition = 0;

const char* const ProgramVersion[2] = {"2", "33"};

// Restores every mutable variable, including the atomics the HID reader thread reads. The constant
// tables are left untouched.
void ResetLinkState() {
  ImageSize = 0;
  Language = 0;
  Programming = false;
  ComHandle = nullptr;
  ComOpen = false;
  HidHandle = nullptr;
  HidOpen = false;
  HidReaderDone = false;
  HidReadRequest = false;
  HidByteReady = false;
  HidByte = 0;
  HidInReportLength = 0;
  HidOutReportLength = 0;
  HidManufacturer.clear();
  HidSerialNumber.clear();
  HidProduct.clear();
  BootloaderV3 = false;
  EntryAcknowledged = false;
  SendPosition = 0;
}
