// Figures of kilnwise-cli on a production line (the real program, against simulators on
// pseudo-terminals, each held to 9600 baud):
//  - the sample firmware to eight and to 128 controllers at once: the wall time against one
//    controller's, the process's CPU time per controller, and the largest lag of any controller's
//    bytes on the wire behind its line clock (as its progress events tell, timed on arrival);
//  - a station: 10 units in a row against one simulator that restarts after each completion, each
//    new board placed (announcing itself) just after the hold-off: the time from the new board's
//    announcement to its identification, the restarts the station logged and left unanswered,
//    and the simulator's own restart time (from its ')' to its next announcement).
// Exits non-zero when a run did not end as it should.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "PtySimulator.h"
#include "support/HexText.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLineBytesPerSecond = 9600.0 / 11.0;  // 8 data bits, 2 stop bits, the start bit

double ChildCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A field of one JSON event line as the program writes it (no blanks, strings without escapes).
std::string Field(const std::string& line, const std::string& key) {
  const std::string at = "\"" + key + "\":";
  size_t p = line.find(at);
  if (p == std::string::npos) return {};
  p += at.size();
  if (line[p] == '"') {
    const size_t end = line.find('"', p + 1);
    return line.substr(p + 1, end - p - 1);
  }
  const size_t end = line.find_first_of(",}", p);
  return line.substr(p, end - p);
}

struct Event {
  double at;  // seconds since the start, on arrival
  std::string line;
};

// Runs kilnwise-cli with args (--json added), its standard error thrown away; the events as they
// arrived, the exit code and the CPU time the process used.
std::vector<Event> RunCli(std::vector<std::string> args, int& exitCode, double& cpu) {
  args.insert(args.begin(), {KILNWISE_CLI_PATH, "--lang", "en", "--json"});
  std::string command;
  for (const std::string& a : args) command += "'" + a + "' ";
  command += "2>/dev/null";
  const double cpuBefore = ChildCpuSeconds();
  const auto start = Clock::now();
  std::vector<Event> events;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return events;
  char buf[8192];
  while (std::fgets(buf, sizeof buf, p)) {
    events.push_back({std::chrono::duration<double>(Clock::now() - start).count(), buf});
  }
  const int status = ::pclose(p);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  cpu = ChildCpuSeconds() - cpuBefore;
  return events;
}

struct LineFigures {
  double wall = 0, cpu = 0, lag = 0;
  bool ok = true;
};

LineFigures ProgramAtOnce(int controllers, const std::string& file) {
  std::vector<std::unique_ptr<kwsim::PtySimulator>> sims;
  std::vector<std::string> args;
  for (int i = 0; i < controllers; ++i) {
    kwsim::PtyOptions options;
    options.paced = true;
    sims.push_back(std::make_unique<kwsim::PtySimulator>(options));
    if (!sims.back()->Start()) return {0, 0, 0, false};
    args.insert(args.end(), {"--port", sims.back()->SlavePath()});
  }
  args.push_back(file);
  LineFigures f;
  int rc = -1;
  const auto start = Clock::now();
  const std::vector<Event> events = RunCli(args, rc, f.cpu);
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  f.ok = rc == 0;
  // Each controller's transfer starts with its "transfer" event; a progress event then says how
  // many bytes the line has carried.
  std::map<std::string, double> started;
  for (const Event& e : events) {
    const std::string kind = Field(e.line, "event");
    const std::string who = Field(e.line, "controller");
    if (kind == "transfer") started[who] = e.at;
    if (kind == "progress" && started.count(who)) {
      const double due = started[who] + std::stod(Field(e.line, "bytes")) / kLineBytesPerSecond;
      f.lag = std::max(f.lag, e.at - due);
    }
  }
  for (auto& s : sims) {
    f.ok = f.ok && s->Completions() == 1;
    s->Stop();
  }
  return f;
}

}  // namespace

int main() {
  bool ok = true;
  const std::string file = KILNWISE_SAMPLE_SOURCE_DIR "/furn_demo.hex";
  std::printf("kilnwise-cli, several controllers at once (sample firmware, paced simulators)\n");
  const LineFigures one = ProgramAtOnce(1, file);
  const LineFigures eight = ProgramAtOnce(8, file);
  const LineFigures many = ProgramAtOnce(128, file);
  ok = ok && one.ok && eight.ok && many.ok;
  std::printf("  one controller:     %.2f s wall, %.3f s CPU\n", one.wall, one.cpu);
  std::printf("  eight controllers:  %.2f s wall (%+.1f %% against one), %.3f s CPU, %.4f s CPU per controller\n",
              eight.wall, 100.0 * (eight.wall - one.wall) / one.wall, eight.cpu, eight.cpu / 8);
  std::printf("  128 controllers:    %.2f s wall (%+.1f %% against one), %.3f s CPU, %.4f s CPU per controller%s\n",
              many.wall, 100.0 * (many.wall - one.wall) / one.wall, many.cpu, many.cpu / 128,
              many.ok ? "" : " (NOT every one programmed)");
  std::printf("  largest lag behind the line clock: one %.3f s, eight %.3f s, 128 %.3f s (progress events timed on "
              "arrival)\n",
              one.lag, eight.lag, many.lag);

  // The station: 10 units, each a small file (1.1 KB, some 1.3 s on the line), each new board
  // placed 0.1 s after the hold-off.
  constexpr int kUnits = 10;
  constexpr double kHoldOff = 0.5;
  char dir[] = "/tmp/kw-bench-line-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  const std::string small = std::string(dir) + "/furn_station.hex";
  std::ofstream(small) << kwtest::HexImage(25);
  std::mutex m;
  std::vector<double> completions, announcements;  // the simulator's own moments
  const auto start = Clock::now();
  kwsim::PtyOptions options;
  options.paced = true;
  options.observer = [&](const kwsim::PtyTraffic& t) {
    const double at = std::chrono::duration<double>(Clock::now() - start).count();
    std::lock_guard<std::mutex> lock(m);
    if (t.kind == kwsim::PtyTraffic::Kind::Announce) announcements.push_back(at);
    if (t.kind == kwsim::PtyTraffic::Kind::ToHost && t.bytes.size() == 1 && t.bytes[0] == ')') completions.push_back(at);
  };
  kwsim::PtySimulator sim(options);
  if (!sim.Start()) return 1;
  int rc = -1;
  double cpu = 0;
  const double offset = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> placed;  // when each new board announced itself
  std::atomic<bool> over{false};
  std::thread hand([&] {
    for (int unit = 1; unit < kUnits && !over; ++unit) {
      if (!sim.WaitFor([&](const kwsim::BootloaderCore& c) { return over || c.Completions() >= unit; },
                       std::chrono::seconds(30))) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(kHoldOff + 0.1));
      if (over) return;
      {
        std::lock_guard<std::mutex> lock(m);
        placed.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
      sim.AnnounceNow();
    }
  });
  char holdOff[32];
  std::snprintf(holdOff, sizeof holdOff, "%g", kHoldOff);
  const std::vector<Event> events = RunCli(
      {"--repeat", "--count", std::to_string(kUnits), "--hold-off", holdOff, "--port", sim.SlavePath(), small}, rc, cpu);
  over = true;
  hand.join();
  sim.Stop();
  size_t restartsLogged = 0;
  for (const Event& e : events) {
    if (Field(e.line, "event") == "log" && e.line.find(" restarted\"") != std::string::npos) ++restartsLogged;
  }
  std::vector<double> results, identified;
  for (const Event& e : events) {
    const std::string kind = Field(e.line, "event");
    if (kind == "result") results.push_back(offset + e.at);
    if (kind == "identified") identified.push_back(offset + e.at);
  }
  std::vector<double> gaps, restarts;
  for (size_t i = 0; i < placed.size() && i + 1 < identified.size(); ++i) gaps.push_back(identified[i + 1] - placed[i]);
  {
    std::lock_guard<std::mutex> lock(m);
    for (double c : completions) {
      const auto next = std::upper_bound(announcements.begin(), announcements.end(), c);
      if (next != announcements.end()) restarts.push_back(*next - c);
    }
  }
  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / v.size();
  };
  auto most = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  ok = ok && rc == 0 && static_cast<int>(results.size()) == kUnits;
  std::printf("kilnwise-cli --repeat, %d units against one simulator (exit %d, %zu results)\n", kUnits, rc,
              results.size());
  std::printf("  hold-off %g s; restarts logged and left unanswered: %zu\n", kHoldOff, restartsLogged);
  std::printf("  from a new board's announcement to its identification: mean %.3f s, longest %.3f s\n", mean(gaps),
              most(gaps));
  std::printf("  the simulator's restart (its ')' to its next announcement): mean %.3f s, longest %.3f s\n",
              mean(restarts), most(restarts));
  std::printf("  CPU for the station: %.3f s, %.4f s per unit\n", cpu, cpu / kUnits);
  std::remove(small.c_str());
  ::rmdir(dir);
  return ok ? 0 : 1;
}
