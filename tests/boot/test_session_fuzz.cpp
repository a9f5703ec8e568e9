// A million random events through the session core, over both links: status bytes, target
// choices, presses of the programming button, resets, time passing, writes done or failing. No
// crash, and what must always hold does: every transfer sends its image in order, each byte once,
// and claims success only when the whole image has left; a status byte before the bootloader has
// identified itself is not acted on; a Written comes only from the completion of its write.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "boot/Session.h"
#include "support/FakeClock.h"
#include "support/SessionChecker.h"

using kw::Action;
using kw::LinkKind;
namespace act = kw::act;

TEST(SessionFuzz, MillionRandomEventsOverBothLinks) {
  std::mt19937 rng(20261217);
  const uint8_t alphabet[] = {'0', '1', '2', '3', '4', '/', ':', ')', '.', '(', 0x09, '-', '+'};
  // An announcement ends a running transfer (the controller has restarted): they come rarely
  // enough for transfers to finish now and then.
  auto nextByte = [&] {
    uint8_t b = rng() % 2 ? alphabet[rng() % sizeof alphabet] : static_cast<uint8_t>(rng());
    while (b >= '0' && b <= '4' && rng() % 8 != 0) b = alphabet[5 + rng() % (sizeof alphabet - 5)];
    return b;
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
    kwtest::SessionChecker c(s, image);
    int lastId = -1;
    auto open = [&] {
      if (link == LinkKind::Hid) {
        ASSERT_TRUE(c.Take(s.OnHidAccepted({"p", "s", 65, 33}))) << c.failure;
      } else {
        ASSERT_TRUE(c.Take(s.OnSerialOpenAttempt("p", {true, true, true}))) << c.failure;
      }
    };
    open();
    ASSERT_TRUE(c.Take(s.OnImageLoaded(shared))) << c.failure;
    int presses = 0, resets = 0;
    for (long i = 0; i < 500'000; ++i) {
      unsigned what = rng() % 100;
      // While a transfer runs, fewer status bytes come (most of them would end it), so that
      // transfers over both links run to their end now and then.
      if (what < 70 && s.transferring() && rng() % 4 != 0) what = 80 + rng() % 20;
      if (what < 70) {
        const uint8_t b = nextByte();
        const bool id = b >= '0' && b <= '4';
        if (id) lastId = b;
        const bool stale = !id && !s.identified();
        const kw::Actions out = s.OnStatusByte(b, link);
        if (stale) {
          // A byte before the identification is left from an earlier session: nothing is
          // logged, counted, enabled, unchecked or answered. The running transfer may go on.
          for (const Action& a : out) {
            const auto* w = std::get_if<act::Write>(&a);
            const auto* l = std::get_if<act::Log>(&a);
            ASSERT_TRUE((w && w->kind == kw::WriteKind::Image) ||
                        (l && l->entry.In(kEnglish) == " Data sending succeeded") ||
                        std::holds_alternative<act::Progress>(a) ||
                        std::holds_alternative<act::RequestInput>(a) ||
                        std::holds_alternative<act::Finished>(a))
                << "acted on stale byte " << static_cast<int>(b) << " (action " << a.index() << ")";
          }
        }
        ASSERT_TRUE(c.Take(out)) << c.failure;
      } else if (what < 72) {
        ASSERT_TRUE(c.Take(s.OnTargetChosen(static_cast<kw::Target>(rng() % 3)))) << c.failure;
        if (s.link() == LinkKind::None) open();  // discovery accepts the device again
      } else if (what < 76) {
        const bool wasRunning = s.transferring();
        ASSERT_TRUE(c.Take(s.OnProgram())) << c.failure;
        if (!wasRunning && !s.transferring() && s.Programming()) FAIL() << "running without a transfer";
        ++presses;
      } else if (what < 90) {
        clock.t += (rng() % 100) / 1000.0;
        if (link == LinkKind::Serial) {
          ASSERT_TRUE(c.Take(s.OnSerialTick(rng() % 2 ? 0 : rng() % 600))) << c.failure;
        }
      } else if (link == LinkKind::Hid && !c.reports.empty()) {
        const act::Write r = c.reports.front();
        c.reports.erase(c.reports.begin());
        ASSERT_TRUE(c.Take(s.OnWriteDone(r.tag, rng() % 200 != 0, r.kind))) << c.failure;
      } else if (!c.notices.empty() && what < 95) {
        const act::Write w = c.notices.front();
        c.notices.pop_front();
        const bool ok = rng() % 4 != 0;
        if (w.tag.notice != 0) c.expectedWritten.push_back({static_cast<kw::Notice>(w.tag.notice), ok});
        ASSERT_TRUE(c.Take(s.OnWriteDone(w.tag, ok, w.kind))) << c.failure;
        ASSERT_TRUE(c.expectedWritten.empty()) << "no Written for a completed notice";
      } else if (what == 98 && rng() % 10 == 0) {
        ASSERT_TRUE(c.Take(s.OnReset())) << c.failure;
        ++resets;
      } else if (what == 99 && rng() % 50 == 0) {
        ASSERT_TRUE(c.Take(s.OnClose())) << c.failure;
      }
      if (HasFatalFailure()) return;
      ASSERT_TRUE(c.Between()) << c.failure;
      if (lastId >= 0) {
        ASSERT_EQ(s.BootloaderV3(), lastId >= '3');
      }
    }
    EXPECT_GT(presses, 10000);
    EXPECT_GT(c.started, 100);
    EXPECT_GT(c.successes, 10);
    std::printf("%s: %d presses, %d transfers, %d succeeded, %d resets\n", link == LinkKind::Hid ? "hid" : "serial",
                presses, c.started, c.successes, resets);
    EXPECT_GT(resets, 100);
  }
}
