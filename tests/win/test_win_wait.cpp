// The loop's wait on Windows: WaitForMultipleObjects takes at most 64 handles, the loop any
// number. A signalled event anywhere among 200 ends the wait at once and is found, an auto-reset
// one too (whose signal the wait itself takes), and the interrupt and the time-out work beyond
// 64 as below.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "run/Loop.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

struct Client final : kw::LoopClient {
  const kw::Waits& waits() override { return w; }
  void OnReady(kw::WaitHandle h) override { ready.push_back(h); }
  void OnDeadline() override { ++deadlines; }
  double Now() override { return Seconds(); }
  kw::Waits w;
  std::vector<kw::WaitHandle> ready;
  int deadlines = 0;
};

kw::WaitHandle H(HANDLE h) { return reinterpret_cast<kw::WaitHandle>(h); }

class ManyEvents : public ::testing::Test {
 protected:
  static constexpr int kEvents = 200;
  void SetUp() override {
    for (int i = 0; i < kEvents; ++i) {
      // Every third one auto-reset, as a wake-up may be.
      events.push_back(::CreateEventW(nullptr, i % 3 != 0, FALSE, nullptr));
      ASSERT_NE(events.back(), nullptr);
    }
    // Two handles a client, as a COM port's two directions; the writable ones are events too.
    clients.resize(kEvents / 2);
    for (int i = 0; i < kEvents; ++i) {
      (i % 2 ? clients[i / 2].w.writable : clients[i / 2].w.readable).push_back(H(events[i]));
    }
    for (Client& c : clients) all.push_back(&c);
  }
  void TearDown() override {
    for (HANDLE e : events) ::CloseHandle(e);
  }
  // Runs one turn; its length in seconds.
  double Turn(kw::Loop& loop, kw::Loop::Turn& turn) {
    const auto start = Clock::now();
    turn = loop.RunTurn(all);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  std::vector<HANDLE> events;
  std::vector<Client> clients;
  std::vector<kw::LoopClient*> all;
};

TEST_F(ManyEvents, ASignalledEventAnywhereIsFoundAtOnce) {
  kw::Loop loop(kw::kNoWaitHandle, 10);
  // In the first group of 63, in the second, at the end, and auto-reset ones (150 and 198).
  for (const int which : {5, 70, 149, 150, 198, 199}) {
    SCOPED_TRACE(which);
    for (Client& c : clients) c.ready.clear();
    std::thread signal([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ::SetEvent(events[which]);
    });
    kw::Loop::Turn turn;
    const double took = Turn(loop, turn);
    signal.join();
    EXPECT_LT(took, 5.0) << "the wait did not end when the event was set";
    EXPECT_FALSE(turn.timedOut);
    for (int c = 0; c < kEvents / 2; ++c) {
      EXPECT_EQ(clients[c].ready, c == which / 2 ? std::vector<kw::WaitHandle>{H(events[which])}
                                                 : std::vector<kw::WaitHandle>{})
          << "client " << c;
    }
    ::ResetEvent(events[which]);
  }
}

TEST_F(ManyEvents, EverySignalledEventIsFoundNotOnlyTheFirst) {
  kw::Loop loop(kw::kNoWaitHandle, 10);
  const int set[] = {3, 63, 64, 126, 127, 198};
  for (const int i : set) ::SetEvent(events[i]);
  kw::Loop::Turn turn;
  Turn(loop, turn);
  std::vector<kw::WaitHandle> found;
  for (const Client& c : clients) found.insert(found.end(), c.ready.begin(), c.ready.end());
  std::vector<kw::WaitHandle> want;
  for (const int i : set) want.push_back(H(events[i]));
  EXPECT_EQ(found, want);
}

TEST_F(ManyEvents, TimeOutAndInterruptBeyondOneWait) {
  const HANDLE interrupt = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  kw::Loop loop(H(interrupt));
  clients[80].w.deadline = Seconds() + 0.1;
  kw::Loop::Turn turn;
  const double took = Turn(loop, turn);
  EXPECT_TRUE(turn.timedOut);
  EXPECT_GE(took, 0.08);
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(clients[80].deadlines, 1);
  EXPECT_EQ(clients[79].deadlines, 0);

  clients[80].w.deadline.reset();
  std::thread raise([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ::SetEvent(interrupt);
  });
  EXPECT_LT(Turn(loop, turn), 5.0);
  raise.join();
  EXPECT_TRUE(turn.interrupted);
  for (const Client& c : clients) EXPECT_TRUE(c.ready.empty());
  ::CloseHandle(interrupt);
}

}  // namespace
