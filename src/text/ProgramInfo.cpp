#include "text/ProgramInfo.h"

#include "text/Texts.h"

namespace kw {

std::string AboutText(unsigned language) {
  // The contact line is an argument, never itself a format.
  std::string text = FormatText("%1 %2.%3.", {TextIn(AboutTexts[0], language), kProgramVersion[0], kProgramVersion[1]});
  text += TextIn(AboutTexts[1], language);
  return text;
}

std::string VersionRecordValue() { return std::string(kProgramVersion[0]) + "_" + kProgramVersion[1]; }

}  // namespace kw
