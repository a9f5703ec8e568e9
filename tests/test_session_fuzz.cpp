// A million random events through the session core, over both links: status bytes, target
// choices, presses of the programming button, time passing, reports written or failing. No crash,
// and what must always hold does: every transfer sends its image in order, each byte once, and
// claims success only when the whole image has left.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "boot/Session.h"
#include "support/FakeClock.h"

namespace {

using kw::Action;
using kw::LinkKind;

struct Checker {
  Checker(kw::Session& session, const std::vector<uint8_t>& bytes, LinkKind kind)
      : s(session), image(bytes), link(kind) {}
  kw::Session& s;
  const std::vector<uint8_t>& image;
  LinkKind link;
  std::vector<uint8_t> sent;     // image bytes of the running transfer, as handed over
  std::vector<Action> reports;   // HID image reports not yet completed
  int finished = 0;
  int started = 0;
  int successes = 0;
  int lastId = -1;
  bool enabled = false;

  void Take(const kw::Actions& actions) {
    for (const Action& a : actions) {
      switch (a.kind) {
        case Action::Kind::Write:
          if (a.write == kw::WriteKind::Image) {
            const size_t n = link == LinkKind::Hid ? (a.tag & 0xFFFFFFFFu) : a.data.size();
            const size_t from = link == LinkKind::Hid ? 1 : 0;
            ASSERT_LE(sent.size() + n, image.size());
            // In order, each byte once: the data continues exactly where the last block ended.
            ASSERT_TRUE(std::equal(a.data.begin() + from, a.data.begin() + from + n,
                                   image.begin() + sent.size()));
            sent.insert(sent.end(), a.data.begin() + from, a.data.begin() + from + n);
            if (link == LinkKind::Hid) reports.push_back(a);
          } else if (link == LinkKind::Serial) {
            ASSERT_LE(a.data.size(), 5u);  // answers and entry bytes one at a time; the reset
          }
          break;
        case Action::Kind::Log:
          if (a.log.In(kEnglish) == " Start sending data...") ++started;
          if (a.log.In(kEnglish) == " Data sending succeeded") {
            ++successes;
            ASSERT_EQ(sent.size(), image.size());
            ASSERT_EQ(s.BytesOnWire(), image.size());
          }
          break;
        case Action::Kind::Enable:
          if (a.control == kw::Control::Programming) enabled = a.on;
          break;
        case Action::Kind::Progress:
          ASSERT_LE(a.bytes, sent.size());
          break;
        case Action::Kind::Finished:
          ++finished;
          sent.clear();
          reports.clear();  // what completes later belongs to a transfer that has ended
          break;
        default:
          break;
      }
    }
  }
};

}  // namespace

TEST(SessionFuzz, MillionRandomEventsOverBothLinks) {
  std::mt19937 rng(20261217);
  const uint8_t alphabet[] = {'0', '1', '2', '3', '4', '/', ':', ')', '.', '(', 0x09, '-', '+'};
  auto nextByte = [&] {
    return rng() % 2 ? alphabet[rng() % sizeof alphabet] : static_cast<uint8_t>(rng());
  };
  std::vector<uint8_t> image(301);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  auto shared = std::make_shared<const std::vector<uint8_t>>(image);

  for (LinkKind link : {LinkKind::Serial, LinkKind::Hid}) {
    SCOPED_TRACE(link == LinkKind::Hid ? "hid" : "serial");
    FakeClock clock;
    kw::SessionSettings settings;
    settings.lineBytesPerSecond = 20000;
    kw::Session s(clock, settings);
    Checker c(s, image, link);
    auto open = [&] {
      if (link == LinkKind::Hid) {
        c.Take(s.OnHidAccepted({"p", "s", 65, 33}));
      } else {
        c.Take(s.OnSerialOpenAttempt("p", {true, true, true}));
      }
    };
    open();
    c.Take(s.OnImageLoaded(shared));
    int presses = 0;
    for (long i = 0; i < 500'000; ++i) {
      const unsigned what = rng() % 100;
      if (what < 70) {
        const uint8_t b = nextByte();
        if (b >= '0' && b <= '4') c.lastId = b;
        c.Take(s.OnStatusByte(b, link));
      } else if (what < 72) {
        c.Take(s.OnTargetChosen(static_cast<kw::Target>(rng() % 3)));
        if (s.link() == LinkKind::None) open();  // discovery accepts the device again
      } else if (what < 76) {
        const bool wasRunning = s.transferring();
        c.Take(s.OnProgram());
        if (!wasRunning && !s.transferring() && s.Programming) FAIL() << "running without a transfer";
        ++presses;
      } else if (what < 90) {
        clock.t += (rng() % 100) / 1000.0;
        if (link == LinkKind::Serial) c.Take(s.OnSerialTick(rng() % 2 ? 0 : rng() % 600));
      } else if (link == LinkKind::Hid && !c.reports.empty()) {
        const Action r = c.reports.front();
        c.reports.erase(c.reports.begin());
        c.Take(s.OnReportWritten(r.tag, rng() % 200 != 0, r.write));
      } else if (what == 99 && rng() % 50 == 0) {
        c.Take(s.OnClose());
      }
      if (HasFatalFailure()) return;
      ASSERT_EQ(s.Programming && !s.transferring(), false);
      ASSERT_EQ(c.enabled, s.programmingEnabled());
      if (c.lastId >= 0) {
        ASSERT_EQ(s.BootloaderV3, c.lastId >= '3');
      }
    }
    EXPECT_GT(presses, 10000);
    EXPECT_GT(c.started, 100);
    EXPECT_GT(c.successes, 10);
  }
}
