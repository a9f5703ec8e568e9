// The controllers' bootloader, as a transport-free state machine: host bytes in, status bytes out.
// The pty simulator (kilnwise-sim) and the fake HID device both drive it.
//
// A session, as the bootloader sees it:
//   Announce()     -> identification code '0'..'4'                     -> AwaitAnswer
//   v1.0 answer    (selector byte alone)           -> ['+'] ':'         -> Image
//   v2.0/v2.2      (selector + three-byte v2 key)   -> ['+'] ':'         -> Image
//   v3.0/v4.0      (0B furnace / 0A console)       -> nothing          -> AwaitV3Entry
//                  (three-byte v3 key)              -> '/' ['+']         -> Image
//   Image          Intel HEX records; end-of-file   -> ')'               -> Done
// '+' (program erase) is sent by the furnace only. A wrong answer or key byte gets tab, a broken
// record '.', both ending in Error. The reset command restarts the session in any state but Image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kwsim {

enum class Controller { Furnace, Console };
enum class Generation { V1_0, V2_0, V2_2, V3_0, V4_0 };

// Faults on demand, for tests and demos.
struct Faults {
  int crcErrorAfterRecords = -1;   // answer '.' instead of accepting record number N+1 (0-based N)
  bool identifyError = false;      // answer tab instead of '/' to the v3/v4 entry
  bool noAcknowledge = false;      // never answer the v3/v4 entry
  std::vector<uint8_t> strayBytes; // sent before every status code (bytes outside the alphabet)
  std::vector<uint8_t> leftOver;   // sent once, before the first announcement: what an earlier
                                   // session left on the line (a late ')')
  long hangupAfterImageBytes = -1; // the transport hangs up after this many image bytes
  int completeAfterRecords = -1;   // answer ')' after N good records, before the end of the image
};

struct Config {
  Controller controller = Controller::Furnace;
  Generation generation = Generation::V2_0;
  Faults faults;
};

class BootloaderCore {
 public:
  enum class State {
    Silent,         // not yet powered up
    AwaitAnswer,    // identification sent; waits for the answer or the v2 entry sequence
    AwaitV3Entry,   // v3/v4: answered; waits for the v3 entry key
    Image,          // takes in Intel HEX records
    Done,           // ')' sent
    Error,          // '.' or tab sent; waits for a reset or a new opening
  };

  explicit BootloaderCore(Config config);

  // Power-up (serial) or an opening report (HID): a new session that announces the generation.
  // Image() keeps the last image until the next one begins; Received() keeps growing.
  void Announce();
  // Bytes from the host over a byte stream.
  void Receive(const uint8_t* data, size_t n);
  // One HID output report's payload (bytes after the report ID). Outside the image the first
  // byte is the command byte and the rest is padding; a payload of 0xA5 followed by zeros is an
  // opening report and starts a new session. In the image every payload byte is image data, and
  // zero padding after the end-of-file record is ignored.
  void ReceiveReport(const uint8_t* payload, size_t n);

  // Status bytes produced since the last call, in order.
  std::vector<uint8_t> TakeOutput();

  State state() const { return state_; }
  const Config& config() const { return config_; }
  // Every byte taken in by Receive/ReceiveReport (HID: the payload bytes that counted).
  const std::vector<uint8_t>& Received() const { return received_; }
  // The image bytes taken in while in the Image state, as they arrived, followed by the blanks
  // and line ends that close the file after its end-of-file record. Cleared when a session
  // enters the Image state, so after a reset or an opening it still shows the last image.
  const std::vector<uint8_t>& Image() const { return image_; }
  // The last report that carried image bytes (or the file's closing line ends), payload as it
  // came, padding included: what followed the file's last byte in it. Empty before the first.
  const std::vector<uint8_t>& LastImageReport() const { return lastImageReport_; }
  // Number of good records accepted in the current session.
  int RecordsAccepted() const { return records_; }
  // True once the hang-up fault has fired; the transport then drops the connection. Nothing is
  // taken in from then on until the next Announce(). The fault fires once per core.
  bool HungUp() const { return hungUp_; }
  // Number of reset commands seen.
  int Resets() const { return resets_; }
  // Number of announcements made (power-ups, openings and resets).
  int Announcements() const { return announcements_; }
  // Number of images completed with ')'.
  int Completions() const { return completions_; }

  static uint8_t IdentificationCode(Generation g);
  static const char* StateName(State s);

 private:
  void Emit(uint8_t code);
  void Fail(uint8_t code);
  void TakeByte(uint8_t b);
  void TakeAnswerByte(uint8_t b);
  void TakeEntryByte(uint8_t b);
  void TakeImageByte(uint8_t b);
  void TakeTailByte(uint8_t b);
  bool MatchReset(uint8_t b);
  void FinishRecord();
  void EnterImage();
  void CheckHangup();
  bool IsV3() const;

  Config config_;
  State state_ = State::Silent;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> received_;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> lastImageReport_;
  std::vector<uint8_t> expected_;  // answer or entry sequence awaited in AwaitAnswer/AwaitV3Entry
  size_t matched_ = 0;             // bytes of expected_ received so far
  bool inRecord_ = false;          // between a record's ':' and its last checksum digit
  std::string record_;             // hex digits of the record being collected
  size_t recordDigits_ = 0;        // digits the record needs, known once its length is read
  size_t resetMatch_ = 0;
  long imageBytes_ = 0;            // bytes of the current image (for the hang-up fault)
  bool hangupFired_ = false;
  int records_ = 0;
  int resets_ = 0;
  int announcements_ = 0;
  int completions_ = 0;
  bool hungUp_ = false;
};

// Parses a generation name: "1.0", "v2.0", "2.2", "3.0", "4.0". False when unknown.
bool ParseGeneration(const std::string& text, Generation& out);
const char* GenerationName(Generation g);
const char* ControllerName(Controller c);

}  // namespace kwsim
