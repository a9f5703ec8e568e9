// The explorer: every sequence of events the window and a controller can make, up to a depth,
// driven through the whole core without a window (the form model with a recording view, the
// runner on a fake clock, the session, a port in memory, a USB link in memory), for each
// bootloader generation and each link. After every step it checks the rules a technician relies
// on; a broken rule is told as the shortest sequence of steps that breaks it.
//
//   no image:    no image byte leaves before a v3.0/v4.0 bootloader acknowledged this transfer's
//                entry with '/' (one heard after its last announcement and before the transfer
//                counts, as the wait always took it);
//   no success:  " Data sending succeeded" only once every byte can have left the port, and a
//                confirmation only from a ')' that came after that;
//   no damage:   a damaged image goes out only after the question about it was answered "Yes";
//   no dead control: every control the window shows enabled, when used, changes the state or
//                logs a line (the menu command Reset1 and its Ctrl+R have no action, by design);
//   a way out:   from every state reached, "ready to program" can be reached again with what the
//                window offers and a controller that restarts and answers as it should.
//
// States already seen (by a key of everything that decides what happens next) are not explored
// again. A world is not copied: each state is reached again by replaying its path from the start.
// KW_EXPLORE_DEPTH sets the depth (the test command's full run goes deeper than the default).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "FakeHidDevice.h"
#include "boot/Protocol.h"
#include "form/Form.h"
#include "run/HidDiscovery.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"
#include "support/SessionOf.h"

namespace {

using kw::ControlId;
using kw::Target;
namespace proto = kw::proto;

// ---------------------------------------------------------------------------------------------
// What the world is made of

// The three files a technician may load: the image bytes tell which one is going out.
enum class File { None, Sound, Damaged, Short };
constexpr size_t kImageSize = 10;
uint8_t ImageBase(File f) { return f == File::Sound ? 0xE0 : f == File::Damaged ? 0xE8 : 0xEC; }
File FileOfByte(uint8_t b) {
  if (b >= 0xE0 && b < 0xE8) return File::Sound;
  if (b >= 0xE8 && b < 0xEC) return File::Damaged;
  if (b >= 0xEC && b < 0xF0) return File::Short;
  return File::None;
}
bool IsImageByte(uint8_t b) { return FileOfByte(b) != File::None; }
const char* FileName(File f) {
  return f == File::Sound ? "furn_sound.hex" : f == File::Damaged ? "furn_damaged.hex" : "furn_short.hex";
}

constexpr double kLineRate = 1000;  // bytes a second: a block of 4 takes 4 ms
constexpr uint32_t kBlock = 4;
constexpr uint16_t kReportLength = 5;  // report ID and four bytes

struct Event {
  enum Kind {
    // a person
    Load, Program, Reset, ChooseTarget, ChoosePort, Key,
    // the controller
    Status, Restart, PortFails, PortBack, CablePulled, CablePlugged,
    // time
    Time,
  } kind;
  File file = File::None;
  Target target = Target::None;
  bool yes = false;       // ChooseTarget: the answer to the damaged file's question
  uint8_t byte = 0;       // Status
  char key = 0;           // Key: Ctrl+<key>
  bool operator==(const Event&) const = default;

  bool ByPerson() const { return kind <= Key; }
  std::string Describe() const {
    auto code = [](uint8_t b) -> std::string {
      if (b == proto::kIdentifyError) return "tab";
      return std::string("'") + static_cast<char>(b) + "'";
    };
    switch (kind) {
      case Load: return std::string("load ") + FileName(file);
      case Program: return "click Прошивка";
      case Reset: return "click the reset button";
      case ChooseTarget: {
        std::string s = std::string("choose ") + (target == Target::Furnace ? "Печь" : "Пульт");
        return yes ? s + " (Yes to the damaged file)" : s;
      }
      case ChoosePort: return "choose the port COM3";
      case Key: return std::string("press Ctrl+") + key + (key == 'O' ? std::string(", open ") + FileName(file) : "");
      case Status: return "controller sends " + code(byte);
      case Restart: return "the controller restarts (USB: it goes and comes back)";
      case PortFails: return "the serial adapter is pulled out";
      case PortBack: return "the serial adapter is plugged in again";
      case CablePulled: return "the USB cable is pulled";
      case CablePlugged: return "the USB cable is plugged in again";
      case Time: return "time passes to the next deadline";
    }
    return "?";
  }
};

struct StartSpec {
  uint8_t generation;  // the identification code: '0', '1' or '3'
  kw::LinkKind link;
  bool withFile;
  std::string Describe() const {
    std::string s = generation == '0' ? "v1.0" : generation == '1' ? "v2.0" : "v3.0";
    s += link == kw::LinkKind::Serial ? " serial" : " USB";
    return s + (withFile ? ", sound file loaded" : ", no file");
  }
};

// A window that records what it is told and answers the question as the step says.
struct RecordingView final : kw::FormView {
  void SetText(ControlId, const std::string&) override {}
  void SetHint(ControlId, const std::string&) override {}
  void SetAccessibleName(ControlId, const std::string&) override {}
  void SetEnabled(ControlId, bool) override {}
  void SetChecked(ControlId, bool) override {}
  void SetGauge(unsigned) override {}
  void SetCaption(const std::string&) override {}
  void AppendLog(const std::string& line) override { log.push_back(line); }
  void SetPortList(const std::vector<std::string>&) override {}
  kw::Answer Ask(const kw::Question& q) override {
    if (q.kind == kw::QuestionKind::DamagedFile) {
      askedDamaged = true;
      return answerYes ? kw::Answer::Yes : kw::Answer::No;
    }
    return q.escapeAnswer;
  }
  std::string ChooseFile() override { return nextFile; }
  void CloseWindow() override {}
  void FollowWaits() override {}

  std::vector<std::string> log;
  std::string nextFile;
  bool answerYes = false;
  bool askedDamaged = false;
};

// A serial port in memory whose writes the world sees, with a handle the runner waits on (the
// world tells it when the port has input, as a loop would).
struct MemoryPort final : FakeSerialPort {
  MemoryPort(MemoryPort** seen, std::function<void(const std::vector<uint8_t>&)> wrote) : seen_(seen) {
    *seen_ = this;
    onWrite = [wrote = std::move(wrote)](FakeSerialPort& p) {
      if (!p.gone) wrote(p.writes.back());
    };
  }
  ~MemoryPort() override {
    if (*seen_ == this) *seen_ = nullptr;
    ::close(handle_);
  }
  kw::WaitHandle PollHandle() const override { return handle_; }

 private:
  int handle_ = ::eventfd(0, EFD_CLOEXEC);
  MemoryPort** seen_;
};

// A USB link in memory, with no threads: reports go to the world at once, and a status byte the
// controller sent is handed over when one was asked for, as the reader thread does.
struct MemoryChannel final : kw::HidChannel {
  MemoryChannel(MemoryChannel** seen, int plugGeneration, std::unique_ptr<kw::HidDevice> device,
                kw::HidEventSink sink, std::function<bool(const std::vector<uint8_t>&, kw::WriteKind)> onWrite)
      : generation(plugGeneration), seen_(seen), device_(std::move(device)), sink_(std::move(sink)),
        onWrite_(std::move(onWrite)) {
    *seen_ = this;
  }
  ~MemoryChannel() override {
    if (*seen_ == this) *seen_ = nullptr;
  }
  void Send(std::vector<uint8_t> report, kw::WriteKind kind, kw::WriteSequence, kw::WriteTag tag) override {
    if (closed) return;
    kw::HidEvent e;
    e.kind = kw::HidEvent::Kind::Written;
    e.ok = report.size() == kReportLength && onWrite_(report, kind);
    e.tag = tag;
    e.write = kind;
    sink_(e);
  }
  void RequestInput() override {
    if (!closed) ++requests;
  }
  void BeginClose() override {
    if (closed) return;
    closed = true;
    kw::HidEvent e;
    e.kind = kw::HidEvent::Kind::Closed;
    sink_(e);
  }
  void Tell(const kw::HidEvent& e) { sink_(e); }

  const int generation;  // of the device it was opened on
  uint64_t requests = 0, served = 0;
  bool closed = false;
  bool goneTold = false;

 private:
  MemoryChannel** seen_;
  std::unique_ptr<kw::HidDevice> device_;  // open for as long as the link is
  kw::HidEventSink sink_;
  std::function<bool(const std::vector<uint8_t>&, kw::WriteKind)> onWrite_;
};

// ---------------------------------------------------------------------------------------------
// One world

class World {
 public:
  explicit World(const StartSpec& start) : start_(start) {
    kw::FormSetup setup;
    setup.runner.clock = &clock_;
    setup.runner.session.lineBytesPerSecond = kLineRate;
    setup.runner.session.serialBlock = kBlock;
    setup.runner.openPort = [this](const std::string& name) -> std::unique_ptr<kw::SerialPort> {
      if (name != "COM3" || !portPresent_) return nullptr;
      return std::make_unique<MemoryPort>(&port_, [this](const std::vector<uint8_t>& bytes) { Wrote(bytes, false); });
    };
    if (start.link == kw::LinkKind::Hid) {
      kwsim::FakeHidConfig config;
      config.path = "/explore/hid0";
      config.inputReportLength = kReportLength;
      config.outputReportLength = kReportLength;
      device_ = &backend_.Add(config);
      discovery_ = std::make_unique<kw::HidDiscovery>(&backend_);
      setup.runner.discovery = discovery_.get();
      setup.runner.openHid = [this](kw::HidFound& found, kw::HidEventSink sink) -> std::unique_ptr<kw::HidChannel> {
        deviceInput_.clear();
        return std::make_unique<MemoryChannel>(
            &channel_, plugGeneration_, std::move(found.device), std::move(sink),
            [this](const std::vector<uint8_t>& report, kw::WriteKind kind) {
              if (ChannelDead()) return false;
              Wrote(std::vector<uint8_t>(report.begin() + 1, report.end()), kind == kw::WriteKind::Image);
              return true;
            });
      };
    }
    setup.portCandidates = [] { return std::vector<std::string>{"COM3"}; };
    setup.probePort = [](const std::string&) -> std::unique_ptr<kw::PortProbe> { return nullptr; };
    setup.probePause = [] {};
    setup.stamp = [] { return std::string("00:00:00"); };
    setup.load = [](const std::string& path, unsigned) {
      FirmwareLoad load;
      const File f = path == FileName(File::Sound) ? File::Sound : path == FileName(File::Damaged) ? File::Damaged : File::Short;
      load.opened = true;
      load.size = kImageSize;
      auto image = std::make_shared<std::vector<uint8_t>>(kImageSize);
      for (size_t i = 0; i < kImageSize; ++i) (*image)[i] = static_cast<uint8_t>(ImageBase(f) + i % 4);
      load.image = image;
      load.damaged = f != File::Sound;
      load.whole = f != File::Short;
      load.suggested = f == File::Sound ? SuggestedTarget::Furnace : SuggestedTarget::None;
      load.lines.push_back({"file", {}, std::string(" loaded ") + FileName(f)});
      return load;
    };
    form_ = std::make_unique<kw::Form>(view_, std::move(setup));
    form_->Start();
    Settle();
    if (start.withFile) Apply({Event::Load, File::Sound});
    broken_.clear();
  }
  ~World() {
    form_.reset();
  }

  const kw::Session& session() const { return SessionOf(form_->runner()); }

  // The events the world offers now.
  std::vector<Event> Offered() const {
    std::vector<Event> events;
    const kw::Form& f = *form_;
    if (f.enabled(ControlId::Button2)) {
      for (File file : {File::Sound, File::Damaged, File::Short}) events.push_back({Event::Load, file});
    }
    if (f.enabled(ControlId::Button1)) events.push_back({Event::Program});
    if (f.enabled(ControlId::bbBR)) events.push_back({Event::Reset});
    for (Target t : {Target::Console, Target::Furnace}) {
      const ControlId id = t == Target::Console ? ControlId::RadioButton1 : ControlId::RadioButton2;
      if (!f.enabled(id) || f.checkedTarget() == t) continue;
      Event e{Event::ChooseTarget};
      e.target = t;
      events.push_back(e);
      if (form_->runner().TargetNeedsQuestion(t)) {
        e.yes = true;
        events.push_back(e);
      }
    }
    if (start_.link == kw::LinkKind::Serial && f.enabled(ControlId::ComboBox1)) events.push_back({Event::ChoosePort});
    // The menu's shortcuts: Ctrl+O and Ctrl+P act as their buttons do; Ctrl+R has no action.
    for (char k : {'O', 'P', 'R'}) {
      const kw::KeyAction a = f.OnKey(ControlId::Messages, kw::KeyChord{static_cast<char32_t>(k), true}, false);
      if (a.kind != kw::KeyAction::Command || !f.enabled(a.target)) continue;
      Event e{Event::Key};
      e.key = k;
      if (k != 'O') {
        events.push_back(e);
        continue;
      }
      for (File file : {File::Sound, File::Damaged, File::Short}) {
        e.file = file;
        events.push_back(e);
      }
    }
    // A bootloader says one thing and waits: the next status byte comes once the last was taken.
    const bool unread = start_.link == kw::LinkKind::Serial ? port_ && !port_->input.empty() : !deviceInput_.empty();
    if (Connected() && !unread) {
      for (uint8_t b : {start_.generation, uint8_t('/'), uint8_t(':'), uint8_t(')'), uint8_t('.'),
                        proto::kIdentifyError, uint8_t('+'), uint8_t('-'), uint8_t('A')}) {
        Event e{Event::Status};
        e.byte = b;
        events.push_back(e);
      }
    }
    // KW_EXPLORE_CONNECTED: the links stay (to see what else breaks a rule, on its own).
    static const bool connected = std::getenv("KW_EXPLORE_CONNECTED") != nullptr;
    if (start_.link == kw::LinkKind::Serial) {
      if (!connected) events.push_back({portPresent_ ? Event::PortFails : Event::PortBack});
    } else {
      if (!connected) events.push_back({device_->Unplugged() ? Event::CablePlugged : Event::CablePulled});
      // A USB controller restarts by leaving the bus and coming back; its bootloader announces
      // itself once a link is opened to it again.
      if (!device_->Unplugged()) events.push_back({Event::Restart});
    }
    if (form_->runner().waits().deadline) events.push_back({Event::Time});
    return events;
  }

  // Carries out one event and whatever follows from it at once.
  void Apply(const Event& e) {
    const size_t logBefore = view_.log.size();
    const size_t writesBefore = writes_;
    const std::string keyBefore = Key();
    const bool completedBefore = session().completedAfterSending();
    view_.askedDamaged = false;
    switch (e.kind) {
      case Event::Load:
        view_.nextFile = FileName(e.file);
        form_->Activate(ControlId::Button2);
        loaded_ = e.file;
        yes_ = false;
        break;
      case Event::Program:
        StartOfTransfer();
        form_->Activate(ControlId::Button1);
        break;
      case Event::Reset:
        form_->Activate(ControlId::bbBR);
        break;
      case Event::ChooseTarget:
        view_.answerYes = e.yes;
        form_->TargetClicked(e.target);
        if (view_.askedDamaged && e.yes) yes_ = true;
        break;
      case Event::ChoosePort:
        form_->PortChosen("COM3");
        break;
      case Event::Key: {
        const kw::KeyAction a = form_->OnKey(ControlId::Messages, kw::KeyChord{static_cast<char32_t>(e.key), true}, false);
        if (a.target == ControlId::Programm1) StartOfTransfer();
        if (a.target == ControlId::Open1) {
          view_.nextFile = FileName(e.file);
          loaded_ = e.file;
          yes_ = false;
        }
        form_->Activate(a.target);
        break;
      }
      case Event::Status:
        if (start_.link == kw::LinkKind::Serial) {
          port_->input.push_back(e.byte);
        } else {
          deviceInput_.push_back(e.byte);
        }
        break;
      case Event::PortFails:
        portPresent_ = false;
        if (port_) port_->gone = true;
        break;
      case Event::PortBack:
        portPresent_ = true;
        break;
      case Event::CablePulled:
        Unplug();
        break;
      case Event::Restart:
        Unplug();
        Settle();
        device_->Plug();
        break;
      case Event::CablePlugged:
        device_->Plug();
        break;
      case Event::Time: {
        const std::optional<double> at = form_->runner().waits().deadline;
        if (at && *at > clock_.t) clock_.t = *at;
        form_->OnDeadline();
        break;
      }
    }
    Settle();
    const std::vector<std::string> lines(view_.log.begin() + static_cast<long>(logBefore), view_.log.end());
    CheckSuccess(lines, completedBefore);
    // Ctrl+R is bound to a menu command with no action, as it always was.
    const bool noAction = e.kind == Event::Key && e.key == 'R';
    // A person sees an answer: a line, a question, something the controller was sent, or the
    // window changed.
    if (e.ByPerson() && !noAction && lines.empty() && !view_.askedDamaged && writes_ == writesBefore &&
        Key() == keyBefore) {
      Break("no dead control", "nothing happened, and nothing was logged");
    }
  }

  // What decides what happens next: the session, the runner's links, what the window shows and
  // allows, what the controller has sent that is not yet taken, and what the rules keep count of.
  std::string Key() const {
    std::string k = session().StateKey();
    const kw::Runner& r = form_->runner();
    k += "|r" + std::to_string(r.SerialLinkOpen()) + std::to_string(r.HidLinkOpen()) +
         std::to_string(r.HidCloseInProgress()) + std::to_string(r.waits().deadline.has_value());
    k += "|f";
    for (ControlId id : {ControlId::Button1, ControlId::Button2, ControlId::bbBR, ControlId::RadioButton1,
                         ControlId::RadioButton2, ControlId::ComboBox1, ControlId::Programm1, ControlId::Open1,
                         ControlId::Reset1}) {
      k += form_->enabled(id) ? '1' : '0';
    }
    k += std::to_string(static_cast<int>(form_->checkedTarget()));
    k += "|w" + std::to_string(static_cast<int>(loaded_)) + std::to_string(yes_) + std::to_string(portPresent_);
    if (port_) k += std::string(port_->input.begin(), port_->input.end()) + std::to_string(port_->gone);
    if (device_) k += std::to_string(device_->Unplugged()) + std::to_string(ChannelDead());
    if (channel_) k += std::to_string(channel_->requests > channel_->served) + std::to_string(channel_->closed);
    k += std::string(deviceInput_.begin(), deviceInput_.end());
    k += "|g" + std::to_string(credit_) + std::to_string(entryOpen_) + std::to_string(authorized_) +
         std::to_string(written_) + std::to_string(confirmable_) + std::to_string(answered_) +
         std::to_string(received_);
    return k;
  }

  // What a person does to get going again (a shortcut does what its button does), and what a
  // controller that restarts and answers as it should does: it announces itself when it
  // restarts, says ':' once it has its answer (v1.0) or entry (v2.0/v2.2), '/' once it has the
  // v3.0/v4.0 entry key, and ')' once it has the whole image.
  bool Cooperative(const Event& e) const {
    switch (e.kind) {
      case Event::Load: return e.file == File::Sound;
      case Event::Key: return false;
      case Event::Status:
        if (kw::IsIdentification(e.byte)) return true;
        if (e.byte == ':') return start_.generation != '3' && answered_;
        if (e.byte == '/') return start_.generation == '3' && answered_;
        if (e.byte == ')') return received_ == kImageSize;
        return false;
      case Event::PortFails:
      case Event::CablePulled:
        return false;
      default:
        return true;
    }
  }

  // "Ready to program": the button is there for a controller that is ready for this file.
  bool Ready() const {
    const kw::Session& s = session();
    return form_->enabled(ControlId::Button1) && !s.transferring() && s.identified() && s.link() != kw::LinkKind::None &&
           s.target() != Target::None && loaded_ != File::None && (loaded_ == File::Sound || yes_);
  }

  const std::vector<std::pair<std::string, std::string>>& broken() const { return broken_; }

 private:
  // The device leaves the bus: what it had to say is gone, and a link opened to it before stays
  // dead, also once it is back.
  void Unplug() {
    device_->Unplug();
    deviceInput_.clear();
    ++plugGeneration_;
  }
  bool ChannelDead() const { return !channel_ || channel_->generation != plugGeneration_ || device_->Unplugged(); }

  bool Connected() const {
    if (start_.link == kw::LinkKind::Serial) return form_->runner().SerialLinkOpen() && port_ && !port_->gone;
    return channel_ && !channel_->closed && !ChannelDead();
  }

  void Break(const char* rule, const std::string& what) { broken_.emplace_back(rule, what); }

  void StartOfTransfer() {
    written_ = 0;
    confirmable_ = false;
    lineFree_ = 0;
  }

  // Bytes leaving for the controller: the rules about the image are checked here.
  void Wrote(const std::vector<uint8_t>& bytes, bool hidImage) {
    ++writes_;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const uint8_t b = bytes[i];
      const bool image = start_.link == kw::LinkKind::Serial ? IsImageByte(b) : hidImage;
      if (!image) {
        recent_.push_back(b);
        if (recent_.size() > 3) recent_.erase(recent_.begin());
        if (IsV3Key()) {
          entryOpen_ = true;
          authorized_ = false;
        }
        if (StandInAnswered()) answered_ = true;
        if (start_.link == kw::LinkKind::Hid) break;  // the rest of the report is padding
        continue;
      }
      if (hidImage && written_ >= kImageSize) break;  // the last report's padding
      if (entryOpen_) {
        authorized_ = credit_;
        credit_ = false;
        entryOpen_ = false;
      }
      if (answered_ && received_ < kImageSize) ++received_;
      if (start_.generation == '3' && !authorized_) {
        Break("no image", "image byte " + std::to_string(written_) + " written with no '/' for this transfer's entry");
      }
      const File f = FileOfByte(b);
      if ((f == File::Damaged || f == File::Short) && !yes_) {
        Break("no damage", std::string("a byte of ") + FileName(f) + " written with no Yes to the question");
      }
      ++written_;
    }
    if (start_.link == kw::LinkKind::Serial) {
      size_t n = 0;
      for (uint8_t b : bytes) n += IsImageByte(b);
      if (n) lineFree_ = std::max(clock_.t, lineFree_) + static_cast<double>(n) / kLineRate;
    }
  }

  // The bootloader stand-in has what it waits for after its announcement.
  bool StandInAnswered() const {
    if (recent_.empty()) return false;
    const uint8_t last = recent_.back();
    if (start_.generation == '0') return last == proto::kSelectFurnace || last == proto::kSelectConsole;
    if (start_.generation == '3') return IsV3Key();
    if (recent_.size() < 3) return false;
    const std::array<uint8_t, 3> key{recent_[0], recent_[1], recent_[2]};
    return key == proto::kV2FurnaceKey || key == proto::kV2ConsoleKey;
  }

  bool IsV3Key() const {
    if (recent_.size() < 3) return false;
    const std::array<uint8_t, 3> last{recent_[0], recent_[1], recent_[2]};
    return last == proto::kV3FurnaceKey || last == proto::kV3ConsoleKey;
  }

  // Every byte of the transfer has been handed over, and the line can have carried it.
  bool AllLeft() const {
    if (written_ < kImageSize) return false;
    return start_.link == kw::LinkKind::Hid || clock_.t + 1e-9 >= lineFree_;
  }

  // A status byte reaches the session.
  void Delivered(uint8_t b) {
    if (kw::IsIdentification(b) || b == proto::kIdentifyError) {
      credit_ = false;
      authorized_ = false;
    }
    if (kw::IsIdentification(b)) {
      answered_ = false;
      received_ = 0;
      recent_.clear();
    }
    if (b == '/') credit_ = true;
    if (b == ')' && AllLeft()) confirmable_ = true;
  }

  void CheckSuccess(const std::vector<std::string>& lines, bool completedBefore) {
    const std::string sent = TextIn(TransferTexts[1], form_->language());
    const std::string stamp = "00:00:00";
    for (const std::string& l : lines) {
      if (l == stamp + sent && !AllLeft()) {
        Break("no success", "\"" + sent + "\" logged with " + std::to_string(written_) + " of " +
                                std::to_string(kImageSize) + " bytes handed over, " +
                                std::to_string(std::lround(std::max(0.0, lineFree_ - clock_.t) * 1000)) +
                                " ms before the line can have carried the last");
      }
    }
    if (session().completedAfterSending() && !completedBefore && !confirmable_) {
      Break("no success", "the programming counted as confirmed by a ')' that came before every byte had left");
    }
  }

  // Hands over what the links have for the core until nothing more moves: the port's bytes
  // while the runner reads it, the status bytes asked for, the link's completions, the device
  // list's changes.
  void Settle() {
    for (int i = 0; i < 100; ++i) {
      bool moved = false;
      kw::Runner& r = form_->runner();
      if (port_ && r.SerialLinkOpen() && SessionOf(r).WantsSerialInput() && (!port_->input.empty() || port_->gone)) {
        // The runner reads all that waits (unless the port fails): the rules hear of it first.
        if (!port_->gone) {
          for (uint8_t b : port_->input) Delivered(b);
        }
        r.OnReady(port_->PollHandle());
        moved = true;
      }
      if (channel_ && !channel_->closed) {
        if (ChannelDead() && channel_->requests > channel_->served && !channel_->goneTold) {
          // A read of a device that has gone fails.
          channel_->goneTold = true;
          kw::HidEvent e;
          e.kind = kw::HidEvent::Kind::Gone;
          channel_->Tell(e);
          moved = true;
        } else if (channel_->requests > channel_->served && !deviceInput_.empty()) {
          channel_->served = channel_->requests;
          kw::HidEvent e;
          e.kind = kw::HidEvent::Kind::StatusByte;
          e.byte = deviceInput_.front();
          deviceInput_.pop_front();
          Delivered(e.byte);
          channel_->Tell(e);
          moved = true;
        }
      }
      if (discovery_) {
        pollfd p{static_cast<int>(backend_.WatchHandle()), POLLIN, 0};
        if (p.fd >= 0 && ::poll(&p, 1, 0) > 0) {
          form_->OnReady(p.fd);
          moved = true;
        }
      }
      const std::string before = Key();
      form_->OnDeadline();  // takes the link's events; moves no time
      if (!moved && Key() == before) return;
    }
  }

  StartSpec start_;
  FakeClock clock_;
  RecordingView view_;
  kwsim::FakeHidBackend backend_;
  kwsim::FakeHidDevice* device_ = nullptr;
  std::unique_ptr<kw::HidDiscovery> discovery_;
  std::unique_ptr<kw::Form> form_;
  MemoryPort* port_ = nullptr;
  MemoryChannel* channel_ = nullptr;
  bool portPresent_ = true;
  int plugGeneration_ = 0;
  std::deque<uint8_t> deviceInput_;  // what the controller sent over USB, not yet read

  File loaded_ = File::None;
  bool yes_ = false;
  // The rules' own count.
  size_t writes_ = 0;
  std::vector<uint8_t> recent_;  // the last bytes other than image bytes
  bool credit_ = false;      // a '/' heard since the last announcement or tab, not yet used
  bool entryOpen_ = false;   // an entry key went out; its transfer's first image byte is to come
  bool authorized_ = false;  // this transfer's image may go
  size_t written_ = 0;       // image bytes handed over in this transfer
  double lineFree_ = 0;      // when the line has carried them
  bool confirmable_ = false; // a ')' came once every byte had left
  bool answered_ = false;    // the stand-in has its answer or entry since it announced itself
  size_t received_ = 0;      // image bytes it has taken since
  std::vector<std::pair<std::string, std::string>> broken_;
};

// ---------------------------------------------------------------------------------------------
// The search

struct Node {
  int parent;
  Event via;
  int depth;
};

struct Counterexample {
  std::string rule, what, story;
};

struct Exploration {
  bool all = std::getenv("KW_EXPLORE_ALL") != nullptr;  // every story, not the shortest alone
  size_t states = 0, edges = 0, replays = 0;
  int depth = 0;
  // Within the depth: a v3.0 entry acknowledged, a whole image sent, a programming confirmed.
  std::set<std::string> reached;
  std::vector<Counterexample> found;
  std::set<std::string> seenEvents;
};

std::vector<Event> PathTo(const std::vector<Node>& nodes, int i) {
  std::vector<Event> path;
  for (; nodes[i].parent >= 0; i = nodes[i].parent) path.push_back(nodes[i].via);
  std::reverse(path.begin(), path.end());
  return path;
}

std::string Story(const StartSpec& start, const std::vector<Event>& path, const std::string& what) {
  std::string s = "  " + start.Describe() + ":\n";
  for (size_t i = 0; i < path.size(); ++i) s += "    " + std::to_string(i + 1) + ". " + path[i].Describe() + "\n";
  return s + "    -> " + what + "\n";
}

std::unique_ptr<World> Replay(const StartSpec& start, const std::vector<Event>& path, Exploration& x) {
  ++x.replays;
  auto w = std::make_unique<World>(start);
  for (const Event& e : path) w->Apply(e);
  return w;
}

// Breadth first from the start, every event to maxDepth; beyond it, for as many steps again as
// wayOut, only what a person and a controller that restarts and answers do, so that the walk
// back from the ready states below can find a way out of every state up to maxDepth.
void Explore(const StartSpec& start, int maxDepth, int wayOut, Exploration& x) {
  std::vector<Node> nodes{{-1, {Event::Time}, 0}};
  std::unordered_map<std::string, int> index;
  std::vector<std::vector<int>> back;  // cooperative steps, backwards
  std::vector<bool> ready;
  std::set<std::string> rulesBroken;
  {
    World w(start);
    index[w.Key()] = 0;
    ready.push_back(w.Ready());
    back.emplace_back();
  }
  std::deque<int> queue{0};
  while (!queue.empty()) {
    const int at = queue.front();
    queue.pop_front();
    const int depth = nodes[at].depth;
    // Beyond maxDepth only ways out are looked for: a ready state ends one.
    if (depth >= maxDepth && (depth >= maxDepth + wayOut || ready[at])) continue;
    const bool cooperativeOnly = depth >= maxDepth;
    const std::vector<Event> path = PathTo(nodes, at);
    std::vector<Event> offered;
    std::vector<bool> cooperative;
    {
      const auto w = Replay(start, path, x);
      offered = w->Offered();
      for (const Event& e : offered) cooperative.push_back(w->Cooperative(e));
    }
    for (size_t k = 0; k < offered.size(); ++k) {
      const Event& e = offered[k];
      if (cooperativeOnly && !cooperative[k]) continue;
      std::vector<Event> next = path;
      next.push_back(e);
      const auto w = Replay(start, next, x);
      ++x.edges;
      if (!cooperativeOnly) x.seenEvents.insert(e.Describe());
      if (!w->broken().empty()) {
        for (const auto& [rule, what] : w->broken()) {
          // The shortest story of each rule; with KW_EXPLORE_ALL, of each rule and last step.
          const std::string kind = x.all ? rule + e.Describe() : rule;
          if (rulesBroken.insert(kind).second) x.found.push_back({rule, what, Story(start, next, what)});
        }
        continue;  // nothing beyond a broken rule
      }
      const std::string key = w->Key();
      auto it = index.find(key);
      int id;
      if (it == index.end()) {
        id = static_cast<int>(nodes.size());
        nodes.push_back({at, e, depth + 1});
        index.emplace(key, id);
        ready.push_back(w->Ready());
        back.emplace_back();
        if (depth + 1 <= maxDepth) {
          x.depth = std::max(x.depth, depth + 1);
          const kw::Session& s = w->session();
          if (s.transferring() && start.generation == '3') x.reached.insert("entry acknowledged");
          if (s.BytesOnWire() == kImageSize && s.ImageSize() == kImageSize) x.reached.insert("image sent");
          if (s.completedAfterSending()) x.reached.insert("confirmed");
        }
        queue.push_back(id);
      } else {
        id = it->second;
      }
      if (cooperative[k]) back[id].push_back(at);
    }
  }
  size_t within = 0;
  for (const Node& n : nodes) within += n.depth <= maxDepth;
  x.states += within;
  if (std::getenv("KW_EXPLORE_KEYS")) {
    for (const auto& [key, id] : index) std::printf("%d %s\n", nodes[id].depth, key.c_str());
  }

  // A way out: walk back from the ready states along cooperative steps. A state within maxDepth
  // that the walk does not reach has none (the shallowest is told).
  std::vector<bool> out(nodes.size(), false);
  std::deque<int> walk;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (ready[i]) {
      out[i] = true;
      walk.push_back(static_cast<int>(i));
    }
  }
  while (!walk.empty()) {
    const int b = walk.front();
    walk.pop_front();
    for (int a : back[b]) {
      if (!out[a]) {
        out[a] = true;
        walk.push_back(a);
      }
    }
  }
  // A v1.0 bootloader over USB is never asked for its readiness (nothing requests the report
  // after its answer), so it never becomes ready: the command line times out on it.
  if (start.generation == '0' && start.link == kw::LinkKind::Hid) return;
  std::set<std::string> told;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (out[i] || nodes[i].depth > maxDepth) continue;
    if (!told.insert(x.all ? nodes[i].via.Describe() : "").second) continue;
    const std::string what = "\"ready to program\" cannot be reached again within " + std::to_string(wayOut) +
                             " steps of a person and of a controller that restarts and answers";
    x.found.push_back({"a way out", what, Story(start, PathTo(nodes, static_cast<int>(i)), what)});
  }
}

// How many steps of a person and a cooperative controller a way out may take.
constexpr int kWayOut = 7;

int DepthFromEnvironment(int fallback) {
  const char* v = std::getenv("KW_EXPLORE_DEPTH");
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

std::vector<StartSpec> Starts() {
  std::vector<StartSpec> starts;
  for (kw::LinkKind link : {kw::LinkKind::Serial, kw::LinkKind::Hid}) {
    for (uint8_t g : {uint8_t('0'), uint8_t('1'), uint8_t('3')}) {
      for (bool file : {false, true}) starts.push_back({g, link, file});
    }
  }
  return starts;
}

TEST(Explorer, EveryRuleHoldsOnEverySequence) {
  const int depth = DepthFromEnvironment(4);
  const auto t0 = std::chrono::steady_clock::now();
  Exploration all;
  std::string report;
  for (const StartSpec& start : Starts()) {
    Exploration x;
    Explore(start, depth, kWayOut, x);
    std::string reached;
    for (const std::string& r : x.reached) reached += (reached.empty() ? "" : ", ") + r;
    std::printf("explore: %-30s %7zu states, %8zu steps, depth %d; reached: %s\n", start.Describe().c_str(), x.states,
                x.edges, x.depth, reached.empty() ? "-" : reached.c_str());
    all.states += x.states;
    all.edges += x.edges;
    all.replays += x.replays;
    all.depth = std::max(all.depth, x.depth);
    all.seenEvents.insert(x.seenEvents.begin(), x.seenEvents.end());
    for (const Counterexample& c : x.found) report += "rule \"" + c.rule + "\" broken:\n" + c.story;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("explore: %zu states, %zu steps, %zu replays, depth %d, %.1f s\n", all.states, all.edges, all.replays,
              all.depth, seconds);
  std::string events;
  for (const std::string& e : all.seenEvents) events += (events.empty() ? "" : "; ") + e;
  std::printf("explore: events seen: %s\n", events.c_str());
  EXPECT_TRUE(report.empty()) << report;
}

}  // namespace
