// The loop under every front end: the nearest deadline of any client is the wait's time-out (by
// each client's own clock), a handle that several clients wait on is handed to one, any number
// of handles is served, the interrupt ends a wait at once, and a failed wait is told to all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "run/Loop.h"
#include "run/Wait.h"
#include "support/FakeClock.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// A client that notes what it was handed. Its clock is the steady clock unless a fake one is given.
struct Client final : kw::LoopClient {
  explicit Client(const FakeClock* fake = nullptr) : fake(fake) {}
  const kw::Waits& waits() override { return w; }
  void OnReady(kw::WaitHandle h) override { ready.push_back(h); }
  void OnDeadline() override { ++deadlines; }
  double Now() override { return fake ? fake->Now() : Seconds(); }
  const FakeClock* fake;
  kw::Waits w;
  std::vector<kw::WaitHandle> ready;
  int deadlines = 0;
};

// A pipe: its read end is readable once a byte is written, its write end writable while the pipe
// has room.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void Signal() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
  kw::WaitHandle in() const { return fd[0]; }
  kw::WaitHandle out() const { return fd[1]; }
  int fd[2] = {-1, -1};
};

double Timed(kw::Loop& loop, const std::vector<kw::LoopClient*>& clients, kw::Loop::Turn& turn) {
  const auto start = Clock::now();
  turn = loop.RunTurn(clients);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Loop, TheNearestDeadlineOfAnyClientEndsTheWait) {
  kw::Loop loop;
  Pipe quiet;  // waited on, never ready
  Client soon, later, none;
  soon.w.deadline = Seconds() + 0.05;
  later.w.deadline = Seconds() + 5;
  none.w.readable = {quiet.in()};
  kw::Loop::Turn turn;
  const double took = Timed(loop, {&later, &none, &soon}, turn);
  EXPECT_TRUE(turn.timedOut);
  EXPECT_GE(took, 0.045);
  EXPECT_LT(took, 2.0);
  EXPECT_EQ(soon.deadlines, 1);
  EXPECT_EQ(later.deadlines, 0) << "called long before its deadline";
  EXPECT_EQ(none.deadlines, 0);

  // A deadline by a client's own clock, which the wait does not move: the wait runs to it, and
  // the client is called although its clock still reads the time before.
  FakeClock fake;
  Client own(&fake);
  own.w.deadline = fake.t + 0.03;
  later.w.deadline = Seconds() + 5;
  const double tookOwn = Timed(loop, {&later, &own}, turn);
  EXPECT_GE(tookOwn, 0.025);
  EXPECT_LT(tookOwn, 2.0);
  EXPECT_EQ(own.deadlines, 1);
  EXPECT_EQ(later.deadlines, 0);

  // A deadline already past: no wait at all.
  own.w.deadline = fake.t - 1;
  EXPECT_LT(Timed(loop, {&own}, turn), 0.5);
  EXPECT_EQ(own.deadlines, 2);
}

TEST(Loop, TheLongestWaitHoldsWhateverTheDeadlines) {
  kw::Loop loop(kw::kNoWaitHandle, 0.05);
  Client far;
  far.w.deadline = Seconds() + 30;
  kw::Loop::Turn turn;
  const double took = Timed(loop, {&far}, turn);
  EXPECT_TRUE(turn.timedOut);
  EXPECT_GE(took, 0.045);
  EXPECT_LT(took, 2.0);
  EXPECT_EQ(far.deadlines, 0);
}

// The USB device list's watch stands in every runner's waits: it is read once a turn, by the
// first that waits on it; the others are called as on a deadline, and see what it read.
TEST(Loop, AHandleOfSeveralClientsIsHandedToOne) {
  kw::Loop loop;
  Pipe watch, own;
  Client first, second, other;
  first.w.readable = {watch.in()};
  second.w.readable = {own.in(), watch.in()};
  other.w.deadline = Seconds() + 5;
  watch.Signal();
  kw::Loop::Turn turn;
  Timed(loop, {&first, &second, &other}, turn);
  EXPECT_FALSE(turn.timedOut);
  EXPECT_EQ(first.ready, std::vector<kw::WaitHandle>{watch.in()});
  EXPECT_TRUE(second.ready.empty());
  EXPECT_EQ(second.deadlines, 1);
  EXPECT_EQ(other.deadlines, 0);
  EXPECT_TRUE(other.ready.empty());

  // Its own handle and the shared one ready at once: each to its client, once.
  own.Signal();
  first.ready.clear();
  Timed(loop, {&second, &first}, turn);
  EXPECT_EQ(second.ready.size(), 2u);
  EXPECT_TRUE(first.ready.empty());
  EXPECT_EQ(first.deadlines, 1);
}

TEST(Loop, ReadableAndWritableHandles) {
  kw::Loop loop(kw::kNoWaitHandle, 0.02);
  Pipe p;
  Client reader, writer;
  reader.w.readable = {p.in()};
  writer.w.writable = {p.out()};
  kw::Loop::Turn turn;
  Timed(loop, {&reader, &writer}, turn);
  EXPECT_TRUE(reader.ready.empty()) << "nothing was written";
  EXPECT_EQ(writer.ready, std::vector<kw::WaitHandle>{p.out()}) << "an empty pipe has room";
  writer.w.writable.clear();
  p.Signal();
  Timed(loop, {&reader, &writer}, turn);
  EXPECT_EQ(reader.ready, std::vector<kw::WaitHandle>{p.in()});
}

// More handles than one WaitForMultipleObjects takes (64), across many clients: the one
// signalled is found, and handed to its client.
TEST(Loop, ServesAnyNumberOfHandles) {
  constexpr int kHandles = 200;
  std::vector<Pipe> pipes(kHandles);
  std::vector<Client> clients(kHandles / 2);
  std::vector<kw::LoopClient*> all;
  for (int i = 0; i < kHandles; ++i) clients[i / 2].w.readable.push_back(pipes[i].in());
  for (Client& c : clients) all.push_back(&c);
  kw::Loop loop(kw::kNoWaitHandle, 5);
  pipes[149].Signal();
  kw::Loop::Turn turn;
  EXPECT_LT(Timed(loop, all, turn), 2.0);
  for (int c = 0; c < kHandles / 2; ++c) {
    EXPECT_EQ(clients[c].ready, c == 74 ? std::vector<kw::WaitHandle>{pipes[149].in()} : std::vector<kw::WaitHandle>{})
        << "client " << c;
  }
}

TEST(Loop, TheInterruptEndsAWaitAtOnceAndIsNoClientsHandle) {
  Pipe interrupt;
  kw::Loop loop(interrupt.in());
  Client idle;  // no handle ready, no deadline: the wait would last for ever
  Pipe quiet;
  idle.w.readable = {quiet.in()};
  kw::Loop::Turn turn;
  std::thread raise([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    interrupt.Signal();
  });
  const double took = Timed(loop, {&idle}, turn);
  raise.join();
  EXPECT_TRUE(turn.interrupted);
  EXPECT_LT(took, 2.0);
  EXPECT_TRUE(idle.ready.empty());
  // It stays ready: every later wait ends at once too.
  EXPECT_LT(Timed(loop, {&idle}, turn), 0.5);
  EXPECT_TRUE(turn.interrupted);
}

TEST(Loop, AFailedWaitIsToldToEveryClient) {
  kw::Loop loop(kw::kNoWaitHandle, 1);
  int closed[2];
  ASSERT_EQ(::pipe(closed), 0);
  ::close(closed[0]);
  ::close(closed[1]);
  Client broken, bystander;
  broken.w.readable = {closed[0]};
  kw::Loop::Turn turn;
  EXPECT_LT(Timed(loop, {&broken, &bystander}, turn), 0.5);
  EXPECT_TRUE(turn.failed);
  EXPECT_EQ(broken.deadlines, 1);
  EXPECT_EQ(bystander.deadlines, 1);
}

}  // namespace
