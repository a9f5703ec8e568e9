// kilnwise-sim: a furnace or console bootloader on a pseudo-terminal, for trying Kilnwise without
// a controller. The slave's path (and the link, if asked for) goes to stdout; what happens to the
// bootloader (power-up, status codes, reset, hang-up) to stderr, and with --verbose every byte
// the host sends too. Ends on SIGINT, SIGTERM or SIGHUP.
// With --gadget it is a USB HID device instead, made through the Linux USB gadget framework; the
// device node it plays on (/dev/hidgN) goes to stdout.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "Gadget.h"
#include "PtySimulator.h"
#include "text/Version.h"


namespace {

using kwsim::BootloaderCore;
using kwsim::PtyTraffic;

// Printed to stdout by --help with exit status 0. The option list here is kept by hand to match
// the branches of main's loop, which return Usage for anything not listed.
const char kUsage[] =
    "Usage: kilnwise-sim [options]\n"
    "Plays a controller's bootloader on a pseudo-terminal. Open the printed device (or the\n"
    "link) as the serial port; the bootloader announces itself once the port is set to\n"
    "9600 baud with two stop bits.\n"
    "\n"
    "  --target furnace|console     controller to play (default furnace)\n"
    "  --generation 1.0|2.0|2.2|3.0|4.0\n"
    "                               bootloader generation (default 2.0)\n"
    "  --paced                      take bytes no faster than 9600 baud 8N2 (default)\n"
    "  --no-pace                    take bytes as fast as they come (the completion still\n"
    "                               comes no sooner than the line could carry the image)\n"
    "  --link PATH                  make PATH a symlink to the device (removed at exit)\n"
    "  --tty PATH                   serve on this existing terminal instead (a USB serial\n"
    "                               gadget's /dev/ttyGS0, say), set raw; the host's opening\n"
    "                               cannot be seen there, so the bootloader announces itself\n"
    "                               at start, as at power-up, and after each completion or reset\n"
    "  --crc-error-after N          answer '.' to the record after N good ones\n"
    "  --complete-after N           answer ')' after N good records, before the end of the file\n"
    "  --identify-error             answer tab to the v3/v4 entry\n"
    "  --no-ack                     never answer the v3/v4 entry\n"
    "  --stray HEXBYTES             send these bytes before every status code, e.g. 41,5a\n"
    "  --hangup-after N             drop the line after N image bytes\n"
    "  --record FILE                write the image bytes received to FILE at exit\n"
    "  --verbose                    also log every byte the host sends (image lines in full);\n"
    "                               without it only the bootloader's side is logged\n"
    "\n"
    "USB HID gadget mode (Linux, as root, with configfs, libcomposite, usb_f_hid and a device\n"
    "controller such as dummy_hcd): the bootloader is a USB HID device with 64-byte reports\n"
    "(output report 1, input report 2). Pacing and --link do not apply; --hangup-after pulls\n"
    "the cable (unbinds the device).\n"
    "  --gadget                     be a USB HID gadget instead of a pseudo-terminal\n"
    "  --udc NAME                   device controller to bind to (default: the first free one)\n"
    "  --gadget-name NAME           the gadget's configfs directory (default kilnwise)\n"
    "  --vendor-id HEX              USB vendor ID (default 0483)\n"
    "  --product-id HEX             USB product ID (default 5750)\n"
    "  --manufacturer TEXT          manufacturer string (default KORLIN)\n"
    "  --product TEXT               product string (default \"Kiln controller bootloader\")\n"
    "  --serial TEXT                serial-number string (default KW0001)\n"
    "  --silent                     take reports, answer nothing\n"
    "  --help                       show this text\n"
    "  --version                    show the version\n";

// Reports a command-line problem on stderr and returns 2, which main passes on as the exit status.
// Failures after parsing, such as a simulator that cannot start or a record that cannot be
// written, return 1 instead.
int Usage(const std::string& problem) {
  std::cerr << "kilnwise-sim: " << problem << "\nTry 'kilnwise-sim --help'.\n";
  return 2;
}

// Accepts a decimal count from 0 to 100000000 and leaves out untouched on failure. strtol skips
// leading blanks and takes a sign, so " 7" and "+7" pass, while "7x", "-1" and "" do not. The
// upper bound keeps every accepted value within int for the casts in main.
bool ParseCount(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow only through errno, so errno must be cleared first; otherwise a stale
  // value left by an earlier call could reject a good count.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < 0 || v > 100000000) return false;
  out = v;
  return true;
}

// "41,5a", "41 5A", "0x41,0x5a".
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
  // out is cleared first, so a failed parse leaves a partial list behind; main then stops at once
  // with Usage, so that list is never used.
  out.clear();
  std::string item;
  // Converts the item gathered since the last separator and appends its byte. An empty item is
  // skipped rather than refused, so "41,,5a" and "41, 5a" both give 41 5A. Each item must have one
  // or two hex digits after an optional 0x: "0x41" gives 41, while "123" fails.
  auto flush = [&]() {
    if (item.empty()) return true;
    std::string digits = item;
    item.clear();
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
      digits.erase(0, 2);
    if (digits.empty() || digits.size() > 2) return false;
    char* end = nullptr;
    const long v = std::strtol(digits.c_str(), &end, 16);
    if (*end != '\0') return false;
    out.push_back(static_cast<uint8_t>(v));
    return true;
  };
  // Comma, space, colon and semicolon all separate items. Every other character, a bad one too, is
  // gathered and judged by flush.
  for (char c : text) {
    if (c == ',' || c == ' ' || c == ':' || c == ';') {
      if (!flush()) return false;
    } else {
      item += c;
    }
  }
  // The last item has no separator behind it, so it is flushed here. A text made only of
  // separators yields no byte and fails.
  return flush() && !out.empty();
}

// Takes up to four hex digits after an optional 0x, so any accepted value fits in uint16_t: "0483"
// and "0x0483" both give 0x0483, while "12345" fails. out changes only on success, so the gadget's
// default stays otherwise.
bool ParseId(const std::string& text, uint16_t& out) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.erase(0, 2);
  if (digits.empty() || digits.size() > 4) return false;
  char* end = nullptr;
  const long v = std::strtol(digits.c_str(), &end, 16);
  if (*end != '\0') return false;
  out = static_cast<uint16_t>(v);
  return true;
}

// Writes the traffic to stderr, each line behind the seconds since start: what the bootloader
// does (power-up, status codes as characters, state changes, reset, hang-up), and when verbose
// what the host sends too (commands in hex, image text line by line: about a line a record).
class TrafficLog {
 public:
  TrafficLog(const kwsim::Config& config, bool verbose)
      : config_(config), verbose_(verbose), start_(std::chrono::steady_clock::now()) {}

  // Called from the simulator's thread through the observer, and through Finish from main's
  // thread. The lock keeps imageLine_ and lastState_ consistent and stops entries from
  // interleaving.
  void operator()(const PtyTraffic& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without --verbose only the bootloader's side is logged, so host bytes are dropped here
    // before they can start an image line.
    if (t.kind == PtyTraffic::Kind::FromHost && !verbose_) return;
    // Image text, and the line ends that close the file after its end-of-file record.
    const bool image =
        t.kind == PtyTraffic::Kind::FromHost &&
        (t.state == BootloaderCore::State::Image ||
         (t.state == BootloaderCore::State::Done &&
          std::all_of(t.bytes.begin(), t.bytes.end(), [](uint8_t b) {
            return b == '\r' || b == '\n' || b == ' ' || b == '\t' || b == 0;
          })));
    // Image bytes are gathered until a line feed, so each line of the file shows once however the
    // reads split it. For example, "ab" followed by "c\n" logs one line, "abc\n". A line still
    // open stays in imageLine_ until FlushImage writes it.
    if (image) {
      for (uint8_t b : t.bytes) {
        if (b == '\n') {
          Line("<- image \"" + imageLine_ + "\\n\"");
          imageLine_.clear();
        } else {
          imageLine_ += Escape(b);
        }
      }
      return;
    }
    // A partial image line is written before any other entry, so the log keeps the order in which
    // things happened. Its closing quote without \n shows that the line was cut.
    FlushImage();
    switch (t.kind) {
      case PtyTraffic::Kind::FromHost:
        Line("<- " + kwsim::HexBytes(t.bytes));
        break;
      case PtyTraffic::Kind::ToHost:
        Line("-> " + kwsim::DescribeCodes(t.bytes));
        break;
      case PtyTraffic::Kind::Announce:
        Line(std::string("power-up: ") + kwsim::ControllerName(config_.controller) +
             " bootloader v" + kwsim::GenerationName(config_.generation));
        break;
      case PtyTraffic::Kind::Reset:
        Line("reset command; rebooting");
        break;
      case PtyTraffic::Kind::HangUp:
        Line("hang-up: line dropped");
        break;
    }
    // The state is shown only after bytes sent to the host, and only when it differs from the last
    // one shown. lastState_ starts at Silent, so the first answer sent in any other state shows
    // it.
    if (t.kind == PtyTraffic::Kind::ToHost && t.state != lastState_) {
      Line(std::string("   (now ") + BootloaderCore::StateName(t.state) + ")");
      lastState_ = t.state;
    }
  }

  // Writes out an image line still waiting for its line feed. main calls this after the simulator
  // has stopped, so no further entry can follow it.
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    FlushImage();
  }

 private:
  // Makes one byte readable inside the quoted line. Carriage return and tab become \r and \t, a
  // quote or backslash is escaped, and other printable ASCII stays as it is. Every other byte
  // becomes \x with two hex digits: 0x1A gives \x1A, whose four characters and terminator fit in
  // hex.
  static std::string Escape(uint8_t b) {
    if (b == '\r') return "\\r";
    if (b == '\t') return "\\t";
    if (b == '"' || b == '\\') return std::string("\\") + static_cast<char>(b);
    if (b >= 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    return hex;
  }

  void FlushImage() {
    if (imageLine_.empty()) return;
    Line("<- image \"" + imageLine_ + "\"");
    imageLine_.clear();
  }

  // Prefixes each entry with the seconds since the log was made, with three decimals in a field of
  // nine: 1.5 s shows as "[    1.500]".
  void Line(const std::string& text) {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const double s = std::chrono::duration<double>(elapsed).count();
    std::fprintf(stderr, "[%9.3f] %s\n", s, text.c_str());
  }

  kwsim::Config config_;
  bool verbose_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::string imageLine_;
  BootloaderCore::State lastState_ = BootloaderCore::State::Silent;
};

// Writes the image as raw bytes, replacing any earlier file; an empty image gives an empty file.
// The stream is checked after close, so a failure while flushing the last bytes is caught too.
bool WriteRecord(const std::string& path, const std::vector<uint8_t>& image) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::cerr << "kilnwise-sim: cannot write " << path << "\n";
    return false;
  }
  return true;
}

// Runs the USB HID gadget in place of the pseudo-terminal and returns the exit status. The fault
// settings parsed from the command line are carried over inside config.
int RunGadget(const kwsim::Config& config, kwsim::GadgetOptions gadget,
              const sigset_t& stopSignals, TrafficLog& log, const std::string& recordPath) {
  gadget.config = config;
  gadget.keepReports = false;
  // The observer holds log by reference. That reference stays valid because sim is destroyed at
  // the end of this function, while log lives on in main.
  gadget.observer = [&log](const PtyTraffic& t) { log(t); };
  kwsim::GadgetSimulator sim(std::move(gadget));
  std::string error;
  if (!sim.Start(&error)) {
    std::cerr << "kilnwise-sim: " << error << "\n";
    return 1;
  }
  // The device node goes to stdout on its own line and is flushed, so a script reading stdout gets
  // it before the wait below. The description goes to stderr with the rest of the log.
  std::cout << sim.DevicePath() << "\n";
  std::cout.flush();
  std::fprintf(stderr, "kilnwise-sim: %s bootloader v%s as USB HID gadget on %s, %s\n",
               kwsim::ControllerName(config.controller), kwsim::GenerationName(config.generation),
               sim.gadget().Udc().c_str(), sim.DevicePath().c_str());

  int signal = 0;
  // Blocks until one of the stop signals arrives. They were blocked in this thread before the
  // simulator started, so they are taken here rather than ending the process.
  sigwait(&stopSignals, &signal);

  // The simulator is stopped before the log is finished, so no traffic can arrive after the last
  // image line has been written.
  sim.Stop();
  log.Finish();
  std::fprintf(stderr, "kilnwise-sim: stopped by signal %d; %zu reports received, %zu image bytes\n",
               signal, sim.OutputReportCount(), sim.Image().size());
  // The record is written only after a stop by signal. A failure to write it turns the exit status
  // into 1.
  if (!recordPath.empty() && !WriteRecord(recordPath, sim.Image())) return 1;
  return 0;
}

}  // namespace

// Parses the options, refusing any that is unknown or lacks a valid value. It then runs either the
// USB gadget or the pseudo-terminal simulator until a stop signal arrives, and reports what was
// received.
int main(int argc, char** argv) {
  kwsim::PtyOptions options;
  std::string recordPath;
  bool gadgetMode = false;
  bool verbose = false;
  kwsim::GadgetOptions gadget;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string opt = args[i];
    std::string value;
    bool hasValue = false;
    // An option may carry its value after '=', so "--target=console" equals "--target console".
    // Only arguments starting with "--" are split, so a separate value such as "a=b" after
    // "--link" stays whole.
    if (const auto eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
      hasValue = true;
    }
    // Takes the value from the '=' form, or else consumes the next argument. It returns false when
    // the option is the last argument, so a bare "--record" is refused.
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto& faults = options.config.faults;
    long n = 0;

    if (opt == "--help" || opt == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (opt == "--version") {
      std::cout << "kilnwise-sim " << kw::kVersion << "\n";
      return 0;
    } else if (opt == "--target") {
      if (!takeValue()) return Usage("--target needs furnace or console");
      if (value == "furnace") {
        options.config.controller = kwsim::Controller::Furnace;
      } else if (value == "console") {
        options.config.controller = kwsim::Controller::Console;
      } else {
        return Usage("unknown target '" + value + "'");
      }
    } else if (opt == "--generation") {
      if (!takeValue() || !kwsim::ParseGeneration(value, options.config.generation))
        return Usage("--generation needs 1.0, 2.0, 2.2, 3.0 or 4.0");
    } else if (opt == "--paced" && !hasValue) {
      options.paced = true;
    } else if (opt == "--no-pace" && !hasValue) {
      options.paced = false;
    } else if (opt == "--link") {
      if (!takeValue() || value.empty()) return Usage("--link needs a path");
      options.linkPath = value;
    } else if (opt == "--tty") {
      if (!takeValue() || value.empty()) return Usage("--tty needs a path");
      options.ttyPath = value;
    } else if (opt == "--crc-error-after") {
      if (!takeValue() || !ParseCount(value, n)) return Usage("--crc-error-after needs a count");
      // ParseCount limits n to 100000000, so this cast to int cannot overflow.
      faults.crcErrorAfterRecords = static_cast<int>(n);
    } else if (opt == "--complete-after") {
      if (!takeValue() || !ParseCount(value, n)) return Usage("--complete-after needs a count");
      faults.completeAfterRecords = static_cast<int>(n);
    } else if (opt == "--identify-error" && !hasValue) {
      faults.identifyError = true;
    } else if (opt == "--no-ack" && !hasValue) {
      faults.noAcknowledge = true;
    } else if (opt == "--stray") {
      if (!takeValue() || !ParseHexBytes(value, faults.strayBytes))
        return Usage("--stray needs hex bytes such as 41,5a");
    } else if (opt == "--hangup-after") {
      if (!takeValue() || !ParseCount(value, n)) return Usage("--hangup-after needs a count");
      faults.hangupAfterImageBytes = n;
    } else if (opt == "--record") {
      if (!takeValue() || value.empty()) return Usage("--record needs a file name");
      recordPath = value;
    } else if (opt == "--verbose" && !hasValue) {
      verbose = true;
    } else if (opt == "--gadget" && !hasValue) {
      gadgetMode = true;
    } else if (opt == "--udc") {
      if (!takeValue() || value.empty()) return Usage("--udc needs a controller name");
      gadget.identity.udc = value;
    } else if (opt == "--gadget-name") {
      // The name becomes the gadget's configfs directory, so a '/' that would reach into another
      // path is refused.
      if (!takeValue() || value.empty() || value.find('/') != std::string::npos)
        return Usage("--gadget-name needs a name without '/'");
      gadget.identity.name = value;
    } else if (opt == "--vendor-id") {
      if (!takeValue() || !ParseId(value, gadget.identity.vendorId))
        return Usage("--vendor-id needs up to four hex digits");
    } else if (opt == "--product-id") {
      if (!takeValue() || !ParseId(value, gadget.identity.productId))
        return Usage("--product-id needs up to four hex digits");
    } else if (opt == "--manufacturer") {
      if (!takeValue()) return Usage("--manufacturer needs a text");
      gadget.identity.manufacturer = value;
    } else if (opt == "--product") {
      if (!takeValue()) return Usage("--product needs a text");
      gadget.identity.product = value;
    } else if (opt == "--serial") {
      if (!takeValue()) return Usage("--serial needs a text");
      gadget.identity.serialNumber = value;
    } else if (opt == "--silent" && !hasValue) {
      gadget.silent = true;
    } else {
      return Usage("unknown option '" + args[i] + "'");
    }
  }

  // The signals are taken by sigwait below; the simulator's thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  // SIGHUP is included, so closing the terminal that runs the simulator stops it in the same
  // orderly way as Ctrl-C.
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  TrafficLog log(options.config, verbose);
  // These checks come after the loop, so the options they compare may appear in any order.
  if (gadgetMode && !options.ttyPath.empty()) return Usage("--tty and --gadget exclude each other");
  if (!options.ttyPath.empty() && !options.linkPath.empty()) return Usage("--link does not apply to --tty");
  if (gadgetMode) return RunGadget(options.config, std::move(gadget), stopSignals, log, recordPath);
  options.observer = [&log](const PtyTraffic& t) { log(t); };
  // config and paced are copied out because options is moved into the simulator on the next line
  // and can no longer be read.
  const kwsim::Config config = options.config;
  const bool paced = options.paced;
  kwsim::PtySimulator sim(std::move(options));
  std::string error;
  if (!sim.Start(&error)) {
    std::cerr << "kilnwise-sim: " << error << "\n";
    return 1;
  }
  // stdout gets the slave's path, and the link's path on a line of its own when one was made, with
  // nothing else. With --tty the path printed is that terminal itself.
  std::cout << sim.SlavePath() << "\n";
  if (!sim.LinkPath().empty()) std::cout << sim.LinkPath() << "\n";
  std::cout.flush();
  const std::string where =
      sim.SlavePath() + (sim.LinkPath().empty() ? "" : " (link " + sim.LinkPath() + ")");
  std::fprintf(stderr, "kilnwise-sim: %s bootloader v%s on %s, %s\n",
               kwsim::ControllerName(config.controller), kwsim::GenerationName(config.generation),
               where.c_str(), paced ? "paced at 9600 baud 8N2" : "not paced");

  int signal = 0;
  sigwait(&stopSignals, &signal);

  // Stop joins the simulator's thread, so the counts and the image read below no longer change.
  sim.Stop();
  log.Finish();
  std::fprintf(stderr, "kilnwise-sim: stopped by signal %d; %zu bytes received, %zu image bytes\n",
               signal, sim.Received().size(), sim.Image().size());

  if (!recordPath.empty()) {
    // The image is taken after Stop, so its content is final. An empty image still truncates the
    // file.
    const std::vector<uint8_t> image = sim.Image();
    std::ofstream out(recordPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
      std::cerr << "kilnwise-sim: cannot write " << recordPath << "\n";
      return 1;
    }
  }
  return 0;
}
