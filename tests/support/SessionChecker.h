// What must hold of the session core's actions whatever events it is fed, for the random-event
// test and the fuzz target alike. Take() hands in the actions of one event and says whether they
// kept the rules; the first broken rule is described in `failure`.
//   - each transfer hands its image over in order, each byte once;
//   - the success line comes only once the whole image has left the port, and never after the
//     transfer has failed;
//   - the progress shown is never above what has left the port;
//   - writes go only to the link that is open, and the port choice never comes back once a link
//     has been open (one link for the life of the session's driver);
//   - a Written answers only the completion of a write that asked for it, once.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "boot/Session.h"

namespace kwtest {

struct SessionChecker {
  SessionChecker(kw::Session& session, const std::vector<uint8_t>& bytes)
      : s(session), image(bytes) {}

  kw::Session& s;
  const std::vector<uint8_t>& image;
  std::vector<uint8_t> sent;              // image bytes of the running transfer, as handed over
  std::vector<kw::act::Write> reports;    // HID image reports not yet completed
  // Other writes whose completion comes back (every HID report, serial writes that ask for it),
  // not yet completed.
  std::deque<kw::act::Write> notices;
  std::vector<kw::act::Written> expectedWritten;  // what the completion just made must answer
  int finished = 0;
  int started = 0;
  int successes = 0;
  bool failedSinceStart = false;  // the running (or last) transfer ended without success
  bool linkWasOpen = false;
  bool enabled = false;
  std::string failure;

  bool Fail(std::string why) {
    if (failure.empty()) failure = std::move(why);
    return false;
  }

  bool Take(const kw::Actions& actions) {
    namespace act = kw::act;
    const kw::LinkKind link = s.link();
    if (link != kw::LinkKind::None) linkWasOpen = true;
    for (const kw::Action& a : actions) {
      if (const auto* w = std::get_if<act::Write>(&a)) {
        if (w->link != link) return Fail("a write for a link that is not open");
        if (w->kind == kw::WriteKind::Image) {
          const bool hid = link == kw::LinkKind::Hid;
          const size_t n = hid ? w->tag.bytes : w->data.size();
          const size_t from = hid ? 1 : 0;
          if (from + n > w->data.size()) return Fail("a write shorter than its image bytes");
          if (sent.size() + n > image.size()) return Fail("more image bytes than the image has");
          // In order, each byte once: the data continues exactly where the last block ended.
          if (!std::equal(w->data.begin() + from, w->data.begin() + from + n,
                          image.begin() + sent.size())) {
            return Fail("image bytes out of order at " + std::to_string(sent.size()));
          }
          sent.insert(sent.end(), w->data.begin() + from, w->data.begin() + from + n);
          if (hid) reports.push_back(*w);
        } else if (link == kw::LinkKind::Serial && w->data.size() > 5) {
          return Fail("a serial command write of more than 5 bytes");  // answers, entries, reset
        }
        if (w->kind != kw::WriteKind::Image && (link == kw::LinkKind::Hid || w->tag.notice != 0)) {
          notices.push_back(*w);
        }
      } else if (const auto* l = std::get_if<act::Log>(&a)) {
        const std::string line = l->entry.In(kEnglish);
        if (line == " Start sending data...") {
          ++started;
          failedSinceStart = false;
        }
        if (line == " Data sending succeeded") {
          ++successes;
          if (failedSinceStart) return Fail("success after the transfer had failed");
          if (sent.size() != image.size()) return Fail("success before the whole image was handed over");
          if (s.BytesOnWire() != image.size()) return Fail("success before the whole image left the port");
        }
      } else if (const auto* e = std::get_if<act::Enable>(&a)) {
        if (e->control == kw::Control::Programming) enabled = e->on;
        if (e->control == kw::Control::PortChoice && e->on && linkWasOpen) {
          return Fail("the port choice came back after a link had been open");
        }
      } else if (const auto* p = std::get_if<act::Progress>(&a)) {
        if (p->bytes > sent.size()) return Fail("progress above what was handed over");
        if (p->bytes > s.BytesOnWire()) return Fail("progress above what left the port");
      } else if (const auto* n = std::get_if<act::Written>(&a)) {
        if (expectedWritten.empty()) return Fail("a Written nobody asked for");
        if (!(*n == expectedWritten.front())) return Fail("a Written for another write");
        expectedWritten.erase(expectedWritten.begin());
      } else if (const auto* f = std::get_if<act::Finished>(&a)) {
        ++finished;
        if (f->outcome != kw::Outcome::Sent) failedSinceStart = true;
        sent.clear();
        reports.clear();  // what completes later belongs to a transfer that has ended
      }
    }
    return true;
  }

  // What must hold between events.
  bool Between() {
    if (s.Programming() && !s.transferring()) return Fail("programming without a transfer");
    if (enabled != s.programmingEnabled()) return Fail("the programming button shown wrong");
    return true;
  }
};

}  // namespace kwtest
