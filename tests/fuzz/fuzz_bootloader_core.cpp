// The simulated bootloader fed whatever a host may send, over a byte stream and in HID reports,
// for every controller and generation. No crash, and its answers stay in its alphabet.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "BootloaderCore.h"

namespace {

bool IsStatusCode(uint8_t b) {
  switch (b) {
    case '0': case '1': case '2': case '3': case '4':
    case '+': case ':': case '/': case ')': case '.': case '\t':
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  kwsim::Config config;
  config.controller = in.ConsumeBool() ? kwsim::Controller::Furnace : kwsim::Controller::Console;
  config.generation = static_cast<kwsim::Generation>(in.ConsumeIntegralInRange<int>(0, 4));
  if (in.ConsumeBool()) config.faults.crcErrorAfterRecords = in.ConsumeIntegralInRange<int>(0, 8);
  if (in.ConsumeBool()) config.faults.hangupAfterImageBytes = in.ConsumeIntegralInRange<long>(0, 200);
  const bool reports = in.ConsumeBool();
  kwsim::BootloaderCore core(config);
  core.Announce();
  size_t taken = 0;
  while (in.remaining_bytes() > 0) {
    const std::vector<uint8_t> chunk = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
    if (chunk.empty()) break;
    if (reports) {
      core.ReceiveReport(chunk.data(), chunk.size());
    } else {
      core.Receive(chunk.data(), chunk.size());
    }
    taken += chunk.size();
    for (uint8_t b : core.TakeOutput()) {
      if (!IsStatusCode(b)) std::abort();
    }
    if (core.Received().size() > taken) std::abort();  // never more than it was given
    if (core.Image().size() > core.Received().size()) std::abort();
  }
  return 0;
}
