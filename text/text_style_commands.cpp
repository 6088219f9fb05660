// The text style commands: setting a style slot (27) and reading styles and fonts back (28).
#include "app/engine.h"
#include "layers/layer.h"
#include "script/script_set.h"
#include "script/task.h"
#include "script/vars.h"
#include "text/text.h"

namespace {

constexpr int CMD_TEXT_STYLE = 27;
constexpr int CMD_TEXT_INFO = 28;

// Parameters count from 1 here and from 0 in ParamPosition; Given treats position 0 as a parameter
// the script left out.
int Param(int n) { return ParamPosition(n - 1); }
bool Given(int n) { return Param(n) != 0; }
int64_t IntParam(int n) { return g_ArgInteger[Param(n)]; }

// A font number (from 1) checked against the table: 101010 below 1, 101240 above the count.
bool CheckFontNumber(int code, int param, int64_t n) {
  const CommandDef& def = g_CommandDefs[code];
  const char* paramName = CommandParamName(code, param - 1);
  const char* command = def.mName ? def.mName : "";
  // n = 0 reports 101010 with bound 1; with 12 fonts, n = 13 reports 101240 with bound 12; both
  // then yield false through the comma operator.
  if (n < 1) return ReportScriptErrorF(101010, 1, command, paramName, (long long)n, 1), false;
  if (n > g_FontCount)
    return ReportScriptErrorF(101240, 1, command, paramName, (long long)n, (int)g_FontCount), false;
  return true;
}

// One style field set through its argument's operator, starting from the message record's
// mirror of slot 0 whichever slot is chosen.
int64_t Operate(int n, int64_t live, int64_t max) {
  int p = Param(n);
  return ApplyAssignOpClamped(g_ArgOperator[p], live, g_ArgInteger[p], 0, max);
}

}  // namespace

int CmdTextStyle() {
  if (DecodeCommandArguments(CMD_TEXT_STYLE) != 0) return -1;
  EnsureFontTable();
  // Only slots 0..7 exist; a script naming another one changes nothing.
  if (Given(1) && (IntParam(1) < 0 || IntParam(1) >= TEXT_STYLE_SLOTS)) return 0;
  // Selecting here sets g_TextStyleSlot, which the next line reads; without parameter 1 the slot
  // already selected is the one edited.
  if (Given(1)) SelectTextStyleSlot((int32_t)IntParam(1));
  TextStyle& style = g_TextStyles[g_TextStyleSlot];
  MessageRecord* m = g_Message;
  // Only edits of slot 0 are copied into the message record.
  bool mirror = g_TextStyleSlot == 0;
  if (Given(2)) {
    // A bad font number still restores slot 0 before failing, as the normal exit does.
    if (!CheckFontNumber(CMD_TEXT_STYLE, 2, IntParam(2))) return SelectTextStyleSlot(0), -1;
    // Font numbers count from 1 and slot font indexes from 0, so font 3 is stored as index 2.
    SetSlotFontIndex((int32_t)IntParam(2) - 1);
  }
  // This runs after the number, so when both are given the name is applied last.
  if (Given(3)) SelectSlotFontByName(g_ArgString[Param(3)]);
  if (Given(4)) {
    style.mAntialias = (uint8_t)IntParam(4);
    if (mirror) m->mAntialias = style.mAntialias;
  }
  if (Given(5)) {
    style.mColour1 = (uint32_t)Operate(5, m->mColour1, 0xFFFFFF);
    if (mirror) m->mColour1 = style.mColour1;
  }
  if (Given(6)) {
    style.mColour2 = (uint32_t)Operate(6, m->mColour2, 0xFFFFFF);
    if (mirror) m->mColour2 = style.mColour2;
  }
  if (Given(7)) {
    style.mGradient = (uint8_t)Operate(7, m->mGradient, 8);
    if (mirror) m->mGradient = style.mGradient;
  }
  if (Given(8)) {
    style.mRotation = (uint8_t)Operate(8, m->mRotation, 8);
    if (mirror) m->mRotation = style.mRotation;
  }
  if (Given(9)) {
    style.mComposite = (uint8_t)Operate(9, m->mComposite, 1);
    if (mirror) m->mComposite = style.mComposite;
  }
  if (Given(10)) {
    style.mWidth = (int32_t)Operate(10, m->mWidth, 256);
    if (mirror) m->mWidth = style.mWidth;
  }
  if (Given(11)) {
    style.mHeight = (int32_t)Operate(11, m->mHeight, 256);
    if (mirror) m->mHeight = style.mHeight;
  }
  if (Given(12)) {
    style.mBold = (int32_t)Operate(12, m->mBold, 1);
    if (mirror) m->mBold = (uint8_t)style.mBold;
  }
  SelectTextStyleSlot(0);
  return 0;
}

int CmdTextInfo() {
  if (DecodeCommandArguments(CMD_TEXT_INFO) != 0) return -1;
  EnsureFontTable();
  // Parameter 19 names the reference that receives the answer; when it was left out, storeInt
  // stores nothing and still returns 0.
  int target = Param(19);
  auto storeInt = [&](int64_t value) {
    if (target) StoreIntElement(g_ArgReference[target], (int32_t)g_ArgRefElement[target], value);
    return 0;
  };
  MessageRecord* m = g_Message;
  // Byte fields are read as signed, so a stored 0xFF comes back as -1.
  const int64_t live[9] = {(int8_t)m->mAntialias, m->mColour1, m->mColour2, (int8_t)m->mGradient,
                           (int8_t)m->mRotation, (int8_t)m->mComposite, m->mWidth, m->mHeight,
                           (int8_t)m->mBold};
  // Parameters 3 to 11 map in order onto live, so parameter 7 reads live[4], the rotation; the
  // first one given answers and ends the call.
  for (int n = 3; n <= 11; n++)
    if (Given(n)) return storeInt(live[n - 3]);
  if (Given(12) && IntParam(12) == 1) return storeInt(g_FontCount);
  if (Given(13)) return storeInt(0);
  // When both are given, parameter 15 wins and the advance is stored.
  if (Given(15) || Given(16)) {
    // Without a text there is nothing to measure.
    if (!Given(18) || g_ArgString[Param(18)][0] == '\0') return storeInt(0);
    int32_t advance = 0, height = 0;
    // The text is measured with the message record's size, bold and antialias settings, not those
    // of a selected slot.
    RenderGlyph(g_ArgString[Param(18)], m->mWidth, m->mHeight, m->mBold, m->mAntialias, &advance, &height);
    return storeInt(Given(15) ? advance : height);
  }
  bool faceName = Given(2) && IntParam(2) == 1, script = Given(14) && IntParam(14) == 1;
  if (faceName || script) {
    // Without parameter 1 the current slot's font is used, its index turned back into a number
    // counted from 1.
    int64_t n = Given(1) ? IntParam(1) : GetSlotFontIndex() + 1;
    if (!CheckFontNumber(CMD_TEXT_INFO, 1, n)) return -1;
    // A face name request takes precedence over the script value when both are set.
    if (!faceName) return storeInt((int8_t)g_FontScript[n - 1]);
    if (target) StoreStringElement(g_ArgReference[target], (int32_t)g_ArgRefElement[target], g_FontFaces[n - 1]);
    return 0;
  }
  return storeInt(0);
}
