// A million random events through the session core, over both links: status bytes, target
// choices, presses of the programming button, resets, time passing, writes done or failing. No
// crash, and what must always hold does: every transfer sends its image in order, each byte once,
// and claims success only when the whole image has left; a status byte before the bootloader has
// identified itself is not acted on; a Written comes only from the completion of its write.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "boot/Session.h"
#include "support/FakeClock.h"

namespace {

using kw::Action;
using kw::LinkKind;
namespace act = kw::act;

struct Checker {
  Checker(kw::Session& session, const std::vector<uint8_t>& bytes, LinkKind kind)
      : s(session), image(bytes), link(kind) {}
  kw::Session& s;
  const std::vector<uint8_t>& image;
  LinkKind link;
  std::vector<uint8_t> sent;     // image bytes of the running transfer, as handed over
  std::vector<act::Write> reports;  // HID image reports not yet completed
  // Other writes whose completion comes back (every HID report, serial writes that ask for it),
  // not yet completed.
  std::deque<act::Write> notices;
  std::vector<act::Written> expectedWritten;  // what the completion just made must answer
  int finished = 0;
  int started = 0;
  int successes = 0;
  int lastId = -1;
  bool enabled = false;

  void Take(const kw::Actions& actions) {
    for (const Action& a : actions) {
      if (const auto* w = std::get_if<act::Write>(&a)) {
        if (w->kind == kw::WriteKind::Image) {
          const size_t n = link == LinkKind::Hid ? w->tag.bytes : w->data.size();
          const size_t from = link == LinkKind::Hid ? 1 : 0;
          ASSERT_LE(from + n, w->data.size());
          ASSERT_LE(sent.size() + n, image.size());
          // In order, each byte once: the data continues exactly where the last block ended.
          ASSERT_TRUE(std::equal(w->data.begin() + from, w->data.begin() + from + n,
                                 image.begin() + sent.size()));
          sent.insert(sent.end(), w->data.begin() + from, w->data.begin() + from + n);
          if (link == LinkKind::Hid) reports.push_back(*w);
        } else if (link == LinkKind::Serial) {
          ASSERT_LE(w->data.size(), 5u);  // answers and entry bytes one at a time; the reset
        }
        if (w->kind != kw::WriteKind::Image && (link == LinkKind::Hid || w->tag.notice != 0)) {
          notices.push_back(*w);
        }
      } else if (const auto* l = std::get_if<act::Log>(&a)) {
        const std::string line = l->entry.In(kEnglish);
        if (line == " Start sending data...") ++started;
        if (line == " Data sending succeeded") {
          ++successes;
          ASSERT_EQ(sent.size(), image.size());
          ASSERT_EQ(s.BytesOnWire(), image.size());
        }
      } else if (const auto* e = std::get_if<act::Enable>(&a)) {
        if (e->control == kw::Control::Programming) enabled = e->on;
      } else if (const auto* p = std::get_if<act::Progress>(&a)) {
        ASSERT_LE(p->bytes, sent.size());
      } else if (const auto* n = std::get_if<act::Written>(&a)) {
        // Only the completion of a write that carries the notice answers, once.
        ASSERT_FALSE(expectedWritten.empty()) << "a Written nobody asked for";
        ASSERT_EQ(*n, expectedWritten.front());
        expectedWritten.erase(expectedWritten.begin());
      } else if (std::holds_alternative<act::Finished>(a)) {
        ++finished;
        sent.clear();
        reports.clear();  // what completes later belongs to a transfer that has ended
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
    int presses = 0, resets = 0;
    for (long i = 0; i < 500'000; ++i) {
      const unsigned what = rng() % 100;
      if (what < 70) {
        const uint8_t b = nextByte();
        const bool id = b >= '0' && b <= '4';
        if (id) c.lastId = b;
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
        c.Take(out);
      } else if (what < 72) {
        c.Take(s.OnTargetChosen(static_cast<kw::Target>(rng() % 3)));
        if (s.link() == LinkKind::None) open();  // discovery accepts the device again
      } else if (what < 76) {
        const bool wasRunning = s.transferring();
        c.Take(s.OnProgram());
        if (!wasRunning && !s.transferring() && s.Programming()) FAIL() << "running without a transfer";
        ++presses;
      } else if (what < 90) {
        clock.t += (rng() % 100) / 1000.0;
        if (link == LinkKind::Serial) c.Take(s.OnSerialTick(rng() % 2 ? 0 : rng() % 600));
      } else if (link == LinkKind::Hid && !c.reports.empty()) {
        const act::Write r = c.reports.front();
        c.reports.erase(c.reports.begin());
        c.Take(s.OnWriteDone(r.tag, rng() % 200 != 0, r.kind));
      } else if (!c.notices.empty() && what < 95) {
        const act::Write w = c.notices.front();
        c.notices.pop_front();
        const bool ok = rng() % 4 != 0;
        if (w.tag.notice != 0) c.expectedWritten.push_back({static_cast<kw::Notice>(w.tag.notice), ok});
        c.Take(s.OnWriteDone(w.tag, ok, w.kind));
        ASSERT_TRUE(c.expectedWritten.empty()) << "no Written for a completed notice";
      } else if (what == 98 && rng() % 10 == 0) {
        c.Take(s.OnReset());
        ++resets;
      } else if (what == 99 && rng() % 50 == 0) {
        c.Take(s.OnClose());
      }
      if (HasFatalFailure()) return;
      ASSERT_EQ(s.Programming() && !s.transferring(), false);
      ASSERT_EQ(c.enabled, s.programmingEnabled());
      if (c.lastId >= 0) {
        ASSERT_EQ(s.BootloaderV3(), c.lastId >= '3');
      }
    }
    EXPECT_GT(presses, 10000);
    EXPECT_GT(c.started, 100);
    EXPECT_GT(c.successes, 10);
    EXPECT_GT(resets, 100);
  }
}
