/*
 * Maps each bootloader status byte to an ordered list of widget-free actions that the caller
 * carries out. IsStatusCode tells which bytes belong to the alphabet, and ReactTo builds the list
 * for one byte from the checked target and whether an image is loaded. Identification codes set
 * the v3 flag and, for a chosen target, log the identification and then either answer with a byte
 * or ask for the entry sequence. The other codes log a text in the current language and switch
 * control groups. Small helpers build CodeAction values so each case reads as a plain list.
 */
#include "boot/StatusCodes.h"

#include "boot/Protocol.h"
#include "text/Texts.h"

using namespace kw::proto;

// Accepts exactly the codes that ReactTo has a case for, so any byte rejected here gets an empty
// action list there.
bool IsStatusCode(uint8_t code) {
  switch (code) {
    case kIdV1_0: case kIdV2_0: case kIdV2_2: case kIdV3_0: case kIdV4_0:
    case kEntryAcknowledged: case kReady: case kCompleted: case kCrcError:
    case kNewProgramStart: case kIdentifyError: case kConsoleErase: case kFurnaceErase:
      return true;
    default:
      return false;
  }
}

namespace {

CodeAction Log(const QString& text) { return {ActionKind::Log, text}; }
CodeAction Do(ActionKind kind) { return {kind, {}}; }
// The flag carries the value; byte stays 0, and the text stays empty.
CodeAction SetV3(bool on) { return {ActionKind::SetBootloaderV3, {}, 0, on}; }
CodeAction Static(const char* text) { return {ActionKind::SetStaticText, QString::fromLatin1(text)}; }

// Any code other than the first four falls through to "v4.0", so only identification codes should
// be passed in. The prefix depends on the target alone: Furnace gets one, every other target the
// other.
QString Identification(uint8_t code, Target target) {
  const char* version = code == kIdV1_0   ? "v1.0"
                        : code == kIdV2_0 ? "v2.0"
                        : code == kIdV2_2 ? "v2.2"
                        : code == kIdV3_0 ? "v3.0"
                                          : "v4.0";
  return QString::fromLatin1(target == Target::Furnace ? " btldrpch " : " btldrplt ") +
         QString::fromLatin1(version);
}

}  // namespace

std::vector<CodeAction> ReactTo(uint8_t code, Target target, bool imageLoaded) {
  std::vector<CodeAction> a;
  // Only the Answer is held back without an image: the identification line before it is still
  // logged, so with no image the log shows the identification but nothing is sent back.
  auto answer = [&](uint8_t byte) {
    if (imageLoaded) a.push_back({ActionKind::Answer, {}, byte});
  };
  switch (code) {
    // v1.0 answers directly with a selector byte for the target; with no target only the v3 flag
    // and the digit "0" are set.
    case kIdV1_0:
      a.push_back(SetV3(false));
      a.push_back(Static("0"));
      if (target == Target::Furnace) {
        a.push_back(Log(Identification(code, target)));
        answer(kSelectFurnace);
      } else if (target == Target::Console) {
        a.push_back(Log(Identification(code, target)));
        answer(kSelectConsole);
      }
      break;
    // v2.x never answers with a single byte; it asks for the entry sequence, and does so whether
    // or not an image is loaded, because imageLoaded is never read here.
    case kIdV2_0:
    case kIdV2_2:
      a.push_back(SetV3(false));
      a.push_back(Static(code == kIdV2_0 ? "1" : "2"));
      if (target != Target::None) {
        a.push_back(Log(Identification(code, target)));
        a.push_back(Do(ActionKind::SendEntrySequence));
      }
      break;
    // v3/v4 enable programming even with no target chosen, and set no static text.
    case kIdV3_0:
    case kIdV4_0:
      a.push_back(SetV3(true));
      a.push_back(Do(ActionKind::EnableProgramming));
      if (target == Target::Console) {
        a.push_back(Log(Identification(code, target)));
        answer(kV3AnswerConsole);
      } else if (target == Target::Furnace) {
        a.push_back(Log(Identification(code, target)));
        answer(kV3AnswerFurnace);
      }
      break;
    case kEntryAcknowledged:
      a.push_back(Do(ActionKind::SetEntryAcknowledged));
      break;
    // Programming is enabled even when no target is checked; only the log line depends on the
    // target.
    case kReady:
      if (target == Target::Console) a.push_back(Log(Txt(DeviceTexts, 0)));
      if (target == Target::Furnace) a.push_back(Log(Txt(DeviceTexts, 1)));
      a.push_back(Do(ActionKind::EnableProgramming));
      break;
    case kCompleted:
      if (target == Target::Console) a.push_back(Log(Txt(DeviceTexts, 2)));
      if (target == Target::Furnace) a.push_back(Log(Txt(DeviceTexts, 3)));
      a.push_back(Do(ActionKind::CompletedControls));
      break;
    case kCrcError:
      a.push_back(Do(ActionKind::ClearProgramming));
      a.push_back(Log(Txt(DeviceTexts, 4)));
      break;
    case kNewProgramStart:
      a.push_back(Log(Txt(DeviceTexts, 7)));
      break;
    // Also sets the entry acknowledgement, which releases anything waiting for the bootloader to
    // take the entry sequence.
    case kIdentifyError:
      a.push_back(Do(ActionKind::ClearProgramming));
      a.push_back(Do(ActionKind::SetEntryAcknowledged));
      a.push_back(Log(Txt(DeviceTexts, 8)));
      break;
    case kConsoleErase:
      a.push_back(Log(Txt(DeviceTexts, 5)));
      break;
    case kFurnaceErase:
      a.push_back(Log(Txt(DeviceTexts, 6)));
      break;
    default:
      break;
  }
  return a;
}
