// The session core fed any interleaving of what reaches it: status bytes (from the bootloader's
// alphabet or any byte), target choices, presses of the programming button, resets, closes,
// write completions and failures, and time passing with a port that drains at its own pace.
// After every event the rules of support/SessionChecker.h must hold, and the progress shown is
// never above what has left the port as the port itself tells it (or as the bootloader's
// completion code tells it).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "boot/Session.h"
#include "support/FakeClock.h"
#include "support/SessionChecker.h"

namespace {

namespace act = kw::act;

[[noreturn]] void Broken(const std::string& why) {
  std::fprintf(stderr, "session: %s\n", why.c_str());
  std::abort();
}

// The port between the session and the line: what it was handed, in order, and how much of each
// transfer's image has left it.
struct Port {
  struct Segment {
    uint64_t transfer;  // 0: not image bytes
    uint32_t bytes;
  };
  std::deque<Segment> queue;
  uint32_t queued = 0;
  std::map<uint64_t, uint64_t> left;  // image bytes gone out, by transfer

  void Hand(uint64_t transfer, uint32_t bytes) {
    if (bytes == 0) return;
    queue.push_back({transfer, bytes});
    queued += bytes;
  }
  void Drain(uint32_t n) {
    while (n > 0 && !queue.empty()) {
      Segment& s = queue.front();
      const uint32_t k = std::min(n, s.bytes);
      if (s.transfer != 0) left[s.transfer] += k;
      s.bytes -= k;
      queued -= k;
      n -= k;
      if (s.bytes == 0) queue.pop_front();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool hid = in.ConsumeBool();
  const kw::LinkKind link = hid ? kw::LinkKind::Hid : kw::LinkKind::Serial;
  std::vector<uint8_t> image(in.ConsumeIntegralInRange<size_t>(1, 700));
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  const auto shared = std::make_shared<const std::vector<uint8_t>>(image);
  const uint16_t outLength = hid ? in.ConsumeIntegralInRange<uint16_t>(2, 65) : 0;

  FakeClock clock;
  kw::SessionSettings settings;
  settings.lineBytesPerSecond = 2000;
  kw::Session s(clock, settings);
  kwtest::SessionChecker c(s, image);
  Port port;
  uint64_t transfer = 0;  // the transfer of the latest image write
  std::vector<act::Write> pendingHid;  // HID writes handed over, not yet completed

  auto take = [&](const kw::Actions& actions) {
    if (!c.Take(actions)) Broken(c.failure);
    for (const kw::Action& a : actions) {
      if (const auto* w = std::get_if<act::Write>(&a)) {
        if (w->kind == kw::WriteKind::Image) transfer = w->tag.transfer;
        if (hid) {
          pendingHid.push_back(*w);
        } else {
          port.Hand(w->kind == kw::WriteKind::Image ? w->tag.transfer : 0,
                    static_cast<uint32_t>(w->data.size()));
        }
      } else if (const auto* p = std::get_if<act::Progress>(&a)) {
        if (p->bytes > port.left[transfer]) Broken("progress above what left the port");
      }
    }
    if (!c.Between()) Broken(c.failure);
  };
  auto open = [&] {
    if (hid) {
      take(s.OnHidAccepted({"p", "s", 65, outLength}));
    } else {
      take(s.OnSerialOpenAttempt("p", {true, true, true}));
    }
  };

  open();
  take(s.OnImageLoaded(shared));
  static const uint8_t kAlphabet[] = {'0', '1', '2', '3', '4', '/', ':', ')', '.', '(', 0x09, '-', '+'};
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
      case 1: {
        const uint8_t b = in.ConsumeBool() ? kAlphabet[in.ConsumeIntegralInRange<size_t>(0, sizeof kAlphabet - 1)]
                                           : in.ConsumeIntegral<uint8_t>();
        // The bootloader reports completion only once it has taken in the whole image: a ')'
        // is word that what was handed over has left the port, whatever the port said so far.
        if (b == ')') port.left[transfer] = std::max<uint64_t>(port.left[transfer], c.sent.size());
        take(s.OnStatusByte(b, link));
        break;
      }
      case 2:
        take(s.OnTargetChosen(static_cast<kw::Target>(in.ConsumeIntegralInRange<int>(0, 2))));
        if (s.link() == kw::LinkKind::None && hid) open();  // discovery accepts the device again
        break;
      case 3:
        take(s.OnProgram());
        break;
      case 4: {  // time passes; the port sends what the line carried meanwhile
        const double seconds = in.ConsumeIntegralInRange<int>(0, 500) / 1000.0;
        clock.t += seconds;
        if (!hid) {
          port.Drain(in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(seconds * 2000) + 1));
          take(s.OnSerialTick(port.queued));
        }
        break;
      }
      case 5:
      case 6:
        if (hid && !pendingHid.empty()) {  // the writer finishes its oldest report
          const act::Write w = pendingHid.front();
          pendingHid.erase(pendingHid.begin());
          const bool ok = in.ConsumeIntegralInRange<int>(0, 15) != 0;
          if (ok && w.kind == kw::WriteKind::Image) port.left[w.tag.transfer] += w.tag.bytes;
          if (w.tag.notice != 0) c.expectedWritten.push_back({static_cast<kw::Notice>(w.tag.notice), ok});
          take(s.OnWriteDone(w.tag, ok, w.kind));
          if (!c.expectedWritten.empty()) Broken("no Written for a completed notice");
        } else if (!hid && !c.notices.empty()) {
          const act::Write w = c.notices.front();
          c.notices.pop_front();
          const bool ok = in.ConsumeIntegralInRange<int>(0, 3) != 0;
          if (w.tag.notice != 0) c.expectedWritten.push_back({static_cast<kw::Notice>(w.tag.notice), ok});
          take(s.OnWriteDone(w.tag, ok, w.kind));
          if (!c.expectedWritten.empty()) Broken("no Written for a completed notice");
        }
        break;
      case 7:
        if (!hid && in.ConsumeIntegralInRange<int>(0, 7) == 0) take(s.OnWriteFailed());
        break;
      case 8:
        take(s.OnReset());
        break;
      case 9:
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
          take(s.OnClose());
        } else if (hid && in.ConsumeBool()) {
          pendingHid.clear();  // the device went away: its writer's reports are dropped
          take(s.OnHidClosed());
          open();
        }
        break;
    }
  }
  return 0;
}
