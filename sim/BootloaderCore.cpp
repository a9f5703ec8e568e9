#include "BootloaderCore.h"

#include <algorithm>
#include <utility>

#include "boot/Protocol.h"

namespace kwsim {

namespace proto = kw::proto;

namespace {

bool IsBlank(uint8_t b) { return b == '\r' || b == '\n' || b == ' ' || b == '\t'; }

int HexValue(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

// Record types of Intel HEX and the data length each one must carry (-1: any).
int RequiredLength(int type) {
  switch (type) {
    case 0x00: return -1;  // data
    case 0x01: return 0;   // end of file
    case 0x02: return 2;   // extended segment address
    case 0x03: return 4;   // start segment address
    case 0x04: return 2;   // extended linear address
    case 0x05: return 4;   // start linear address
    default: return -2;    // unknown type
  }
}

}  // namespace

BootloaderCore::BootloaderCore(Config config) : config_(std::move(config)) {}

uint8_t BootloaderCore::IdentificationCode(Generation g) {
  switch (g) {
    case Generation::V1_0: return proto::kIdV1_0;
    case Generation::V2_0: return proto::kIdV2_0;
    case Generation::V2_2: return proto::kIdV2_2;
    case Generation::V3_0: return proto::kIdV3_0;
    case Generation::V4_0: return proto::kIdV4_0;
  }
  return proto::kIdV2_0;
}

const char* BootloaderCore::StateName(State s) {
  switch (s) {
    case State::Silent: return "silent";
    case State::AwaitAnswer: return "await-answer";
    case State::AwaitV3Entry: return "await-v3-entry";
    case State::Image: return "image";
    case State::Done: return "done";
    case State::Error: return "error";
  }
  return "?";
}

bool BootloaderCore::IsV3() const {
  return config_.generation == Generation::V3_0 || config_.generation == Generation::V4_0;
}

void BootloaderCore::Announce() {
  state_ = State::AwaitAnswer;
  matched_ = 0;
  inRecord_ = false;
  record_.clear();
  recordDigits_ = 0;
  resetMatch_ = 0;
  records_ = 0;
  hungUp_ = false;
  ++announcements_;

  const bool furnace = config_.controller == Controller::Furnace;
  expected_.clear();
  switch (config_.generation) {
    case Generation::V1_0:
      expected_.push_back(furnace ? proto::kSelectFurnace : proto::kSelectConsole);
      break;
    case Generation::V2_0:
    case Generation::V2_2: {
      const auto& key = furnace ? proto::kV2FurnaceKey : proto::kV2ConsoleKey;
      expected_.push_back(furnace ? proto::kSelectFurnace : proto::kSelectConsole);
      expected_.insert(expected_.end(), key.begin(), key.end());
      break;
    }
    case Generation::V3_0:
    case Generation::V4_0:
      expected_.push_back(furnace ? proto::kV3AnswerFurnace : proto::kV3AnswerConsole);
      break;
  }
  if (announcements_ == 1) out_.insert(out_.end(), config_.faults.leftOver.begin(), config_.faults.leftOver.end());
  Emit(IdentificationCode(config_.generation));
}

void BootloaderCore::Emit(uint8_t code) {
  out_.insert(out_.end(), config_.faults.strayBytes.begin(), config_.faults.strayBytes.end());
  out_.push_back(code);
}

void BootloaderCore::Fail(uint8_t code) {
  Emit(code);
  state_ = State::Error;
  inRecord_ = false;
  record_.clear();
}

std::vector<uint8_t> BootloaderCore::TakeOutput() {
  std::vector<uint8_t> out;
  out.swap(out_);
  return out;
}

void BootloaderCore::Receive(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n && !hungUp_; ++i) {
    received_.push_back(data[i]);
    TakeByte(data[i]);
  }
}

void BootloaderCore::ReceiveReport(const uint8_t* payload, size_t n) {
  if (n == 0) return;
  const bool opening = payload[0] == proto::kOpeningPayload &&
                       std::all_of(payload + 1, payload + n, [](uint8_t b) { return b == 0; });
  if (opening) {
    // An opening is the host's new start, honoured even while an image comes in.
    received_.push_back(payload[0]);
    Announce();
    return;
  }
  if (hungUp_) return;

  // Every payload byte is image data while the image comes in. After the end-of-file record a
  // report that starts with a blank still carries the file's closing line ends (the record may
  // have ended exactly at a report boundary); zero padding never counts.
  const bool imageReport =
      state_ == State::Image || (state_ == State::Done && IsBlank(payload[0]));
  if (!imageReport) {
    received_.push_back(payload[0]);
    TakeByte(payload[0]);
    return;
  }
  lastImageReport_.assign(payload, payload + n);
  for (size_t i = 0; i < n && !hungUp_; ++i) {
    const uint8_t b = payload[i];
    if (state_ == State::Done && b == 0) continue;
    if (state_ != State::Image && state_ != State::Done) break;  // '.' ended the image
    received_.push_back(b);
    TakeByte(b);
  }
}

// A reset command in a command state. 0xFF is no answer or key byte, so a match can start on it
// without hiding an answer; the bytes of a broken match are dropped and the byte that broke it
// is taken on its own.
bool BootloaderCore::MatchReset(uint8_t b) {
  if (resetMatch_ > 0) {
    if (b == proto::kResetCommand[resetMatch_]) {
      if (++resetMatch_ == proto::kResetCommand.size()) {
        resetMatch_ = 0;
        ++resets_;
        Announce();
      }
      return true;
    }
    resetMatch_ = 0;
  }
  if (b == proto::kResetCommand[0]) {
    resetMatch_ = 1;
    return true;
  }
  return false;
}

void BootloaderCore::TakeByte(uint8_t b) {
  if (state_ != State::Image && MatchReset(b)) return;
  switch (state_) {
    case State::Silent:
    case State::Error:
      break;  // waits for a reset or an opening
    case State::AwaitAnswer:
      TakeAnswerByte(b);
      break;
    case State::AwaitV3Entry:
      TakeEntryByte(b);
      break;
    case State::Image:
      TakeImageByte(b);
      break;
    case State::Done:
      TakeTailByte(b);
      break;
  }
}

void BootloaderCore::EnterImage() {
  state_ = State::Image;
  image_.clear();
  imageBytes_ = 0;
  inRecord_ = false;
  record_.clear();
  CheckHangup();  // a limit of 0 drops the line before the first image byte
}

// Program erase: only the furnace reports it, with '+', and the host (over HID) asks for the
// next report after it. The console erases without a word: over HID the host does not ask for
// another report after '-', so a '-' ahead of ':' or ')' would leave those codes unread.
void BootloaderCore::TakeAnswerByte(uint8_t b) {
  if (b != expected_[matched_]) {
    Fail(proto::kIdentifyError);
    return;
  }
  if (++matched_ < expected_.size()) return;
  matched_ = 0;
  if (IsV3()) {
    // The host reads nothing after '3'/'4' until it sends the entry, so the answer gets no reply.
    const auto& key = config_.controller == Controller::Furnace ? proto::kV3FurnaceKey
                                                                : proto::kV3ConsoleKey;
    expected_.assign(key.begin(), key.end());
    state_ = State::AwaitV3Entry;
    return;
  }
  if (config_.controller == Controller::Furnace) Emit(proto::kFurnaceErase);
  Emit(proto::kReady);
  EnterImage();
}

void BootloaderCore::TakeEntryByte(uint8_t b) {
  if (b != expected_[matched_]) {
    Fail(proto::kIdentifyError);
    return;
  }
  if (++matched_ < expected_.size()) return;
  matched_ = 0;
  if (config_.faults.identifyError) {
    Fail(proto::kIdentifyError);
    return;
  }
  if (config_.faults.noAcknowledge) return;  // stays silent, still waiting for an entry
  Emit(proto::kEntryAcknowledged);
  if (config_.controller == Controller::Furnace) Emit(proto::kFurnaceErase);
  EnterImage();
}

void BootloaderCore::TakeImageByte(uint8_t b) {
  image_.push_back(b);
  ++imageBytes_;

  if (!inRecord_) {
    if (b == ':') {
      inRecord_ = true;
      record_.clear();
      recordDigits_ = 0;
    } else if (!IsBlank(b)) {
      Fail(proto::kCrcError);  // garbage between records
    }
  } else if (HexValue(b) < 0) {
    Fail(proto::kCrcError);  // a non-hex digit, or the record ended short
  } else {
    record_.push_back(static_cast<char>(b));
    if (record_.size() == 2) {
      const size_t length = static_cast<size_t>(HexValue(record_[0]) * 16 + HexValue(record_[1]));
      recordDigits_ = 2 + 4 + 2 + 2 * length + 2;
    }
    if (recordDigits_ != 0 && record_.size() == recordDigits_) FinishRecord();
  }

  CheckHangup();
}

// The hang-up fault: the line drops right after the given number of image bytes.
void BootloaderCore::CheckHangup() {
  const long limit = config_.faults.hangupAfterImageBytes;
  if (limit >= 0 && !hangupFired_ && imageBytes_ >= limit) {
    hangupFired_ = true;
    hungUp_ = true;
  }
}

void BootloaderCore::FinishRecord() {
  inRecord_ = false;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < record_.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(HexValue(record_[i]) * 16 + HexValue(record_[i + 1])));
  record_.clear();

  uint8_t sum = 0;
  for (uint8_t v : bytes) sum = static_cast<uint8_t>(sum + v);
  const int length = bytes[0];
  const int type = bytes[3];
  const int required = RequiredLength(type);
  const bool good = sum == 0 && required != -2 && (required == -1 || required == length);

  if (!good || records_ == config_.faults.crcErrorAfterRecords) {
    Fail(proto::kCrcError);
    return;
  }
  ++records_;
  if (type == 0x01 || records_ == config_.faults.completeAfterRecords) {
    Emit(proto::kCompleted);
    state_ = State::Done;
    ++completions_;
  }
}

// After the end-of-file record: the blanks and line ends that close the file belong to the image;
// zero bytes (HID padding) and anything else are ignored.
void BootloaderCore::TakeTailByte(uint8_t b) {
  if (IsBlank(b)) image_.push_back(b);
}

bool ParseGeneration(const std::string& text, Generation& out) {
  std::string t = text;
  if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.erase(0, 1);
  static const struct {
    const char* name;
    Generation g;
  } kNames[] = {{"1.0", Generation::V1_0},
                {"2.0", Generation::V2_0},
                {"2.2", Generation::V2_2},
                {"3.0", Generation::V3_0},
                {"4.0", Generation::V4_0}};
  for (const auto& n : kNames) {
    if (t == n.name) {
      out = n.g;
      return true;
    }
  }
  return false;
}

const char* GenerationName(Generation g) {
  switch (g) {
    case Generation::V1_0: return "1.0";
    case Generation::V2_0: return "2.0";
    case Generation::V2_2: return "2.2";
    case Generation::V3_0: return "3.0";
    case Generation::V4_0: return "4.0";
  }
  return "?";
}

const char* ControllerName(Controller c) {
  return c == Controller::Furnace ? "furnace" : "console";
}

}  // namespace kwsim
