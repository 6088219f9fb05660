// Flow control: jumps, subroutine calls and returns, conditional blocks, loops, the label test
// and waits. Each task keeps a stack of blocks, loops and call frames of 63 open levels each.
#include <cstdlib>
#include <cstring>

#include "app/engine.h"
#include "app/memory_budget.h"
#include "platform/platform.h"
#include "script/eval.h"
#include "script/flow_local.h"
#include "script/nametree.h"
#include "script/task.h"
#include "script/vars.h"

namespace {

constexpr int CMD_ELSE_IF = 11;
constexpr int CMD_JUMP = 34;
constexpr int CMD_CALL = 35;
constexpr int CMD_IF = 36;
constexpr int CMD_BREAK_BLOCK = 38;
constexpr int CMD_REPEAT_BLOCK = 39;
constexpr int CMD_END_IF = 40;
constexpr int CMD_LABEL_EXISTS = 44;
constexpr int CMD_LOOP = 47;
constexpr int CMD_BREAK_LOOP = 48;
constexpr int CMD_CONTINUE_LOOP = 49;
constexpr int CMD_RETURN = 68;
constexpr int CMD_WAIT = 93;
// Opening a level at depth d makes the record at d + 1 (CmdIf, CmdLoop, MakeCallFrame), so one
// slot of each stack must stay past the deepest open level; no depth is allowed to exceed this.
constexpr int MAX_OPEN_LEVELS = TASK_STACK_SLOTS - 1;
constexpr size_t LABEL_TEXT_BYTES = 1024;

constexpr int32_t MSG_NO_MEMORY = 100010;
constexpr int32_t MSG_STRUCTURE = 101300;
constexpr int32_t MSG_TOO_DEEP = 101600;
constexpr int32_t MSG_LOOP_END = 108120;
constexpr int32_t MSG_MISSING_LABEL = 108180;
constexpr int32_t MSG_WRONG_TYPE = 101140;

// A command without a name gives an empty text, so the messages never receive null.
const char* CommandName(int code) { return g_CommandDefs[code].mName ? g_CommandDefs[code].mName : ""; }

int TooDeep(int code) { return ReportTooDeep(code); }
int Structure(int a, int b, int c) { return ReportStructure(a, b, c); }
int MissingLabel(const char* text) { return ReportMissingLabel(text); }

// A position stored in a record's length field, as the command index it names.
inline int32_t PositionOf(const CommandArgument& a) { return (int32_t)a.mExprLength; }

// The flat element of a reference, or -1 when it cannot name an element.
inline int32_t ElementOf(int64_t element) {
  // For example, 5 gives 5, while -1 or 2^31 gives -1, which CmdLabelExists takes as no element
  // and then stores nothing.
  return element >= 0 && element <= INT32_MAX ? (int32_t)element : -1;
}

}  // namespace

int ReportTooDeep(int code) {
  // The message gets the command's name twice and the count 64; returning -1 lets callers report
  // and fail in one statement.
  ReportScriptErrorF(MSG_TOO_DEEP, 1, CommandName(code), CommandName(code), 64);
  return -1;
}

int ReportStructure(int a, int b, int c) {
  ReportScriptErrorF(MSG_STRUCTURE, 1, CommandName(a), CommandName(b), CommandName(c));
  return -1;
}

int ReportMissingLabel(const char* text) {
  ReportScriptErrorF(MSG_MISSING_LABEL, 1, text);
  return -1;
}

int ReportLoopEnd() {
  ReportScriptError(MSG_LOOP_END, 1);
  return -1;
}

int ReportNoStackMemory() {
  ReportScriptError(MSG_NO_MEMORY, 1);
  return -1;
}

int MakeCallFrame(ScriptTask* task) {
  int depth = task->mCallDepth;
  // Frame depth + 1 will hold the callee's values; a call from depth MAX_OPEN_LEVELS would need a
  // frame past the stack, so it is refused before any record is made.
  if (depth >= MAX_OPEN_LEVELS) return TooDeep(CMD_CALL);
  return EnsureRecord(&task->mFrames[depth + 1]) ? 0 : -1;
}

int ReturnFromDepthZero(ScriptTask* task) {
  // Only a task other than the main one ends here; -1 still stops the current command.
  if (task->mIsMain) return Structure(CMD_RETURN, CMD_RETURN, CMD_CALL);
  EndTaskNode(g_CurrentTaskNode);
  return -1;
}

bool CopyFrameString(char** slot, size_t* capacity, const char* text) {
  size_t length = text ? strlen(text) : 0;
  // The buffer is reallocated only when missing or too small, so capacity only grows: with
  // capacity 8, "hello" (5) reuses it, and a 10-character text reallocates to 11 bytes. On failure
  // the old buffer and capacity stay as they were.
  if (!*slot || *capacity < length + 1) {
    char* buffer = static_cast<char*>(ReallocCountedMemory(*slot, length + 1));
    if (!buffer) {
      ReportScriptError(MSG_NO_MEMORY, 1);
      return false;
    }
    *slot = buffer;
    *capacity = length + 1;
  }
  // A null text copies zero bytes and leaves only the terminator.
  memcpy(*slot, text ? text : "", length);
  (*slot)[length] = 0;
  return true;
}

bool EnsureTaskStacks(ScriptTask* task) {
  // Depths above the limit are clamped before the message, so later indexing stays inside the
  // stacks. Records 0..depth are then made for both stacks, keeping the no-gap rule JumpToLabel
  // relies on.
  if (task->mBlockDepth > MAX_OPEN_LEVELS) {
    task->mBlockDepth = MAX_OPEN_LEVELS;
    TooDeep(CMD_IF);
    return false;
  }
  if (task->mLoopDepth > MAX_OPEN_LEVELS) {
    task->mLoopDepth = MAX_OPEN_LEVELS;
    TooDeep(CMD_LOOP);
    return false;
  }
  for (int d = 0; d <= task->mBlockDepth; d++)
    if (!EnsureRecord(&task->mBlocks[d])) return false;
  for (int d = 0; d <= task->mLoopDepth; d++)
    if (!EnsureRecord(&task->mLoops[d])) return false;
  return true;
}

int CmdJump() {
  ScriptTask* task = g_CurrentTask;
  uint8_t count;
  CommandArgument* args = CurrentArguments(&count);
  if (count == 0) return MissingLabel("");
  int32_t index;
  // Shared between calls; it is cleared first so nothing from an earlier jump remains in it.
  static char text[LABEL_TEXT_BYTES];
  text[0] = 0;
  // Bits outside LABEL_INDEX_MASK mark a label index already resolved in the low bits, and an
  // index past the label count is refused. Otherwise the argument is evaluated as text and looked
  // up by name.
  if (args[0].mExprLength & ~LABEL_INDEX_MASK) {
    index = (int32_t)(args[0].mExprLength & LABEL_INDEX_MASK);
    if (index >= g_Labels.mCount) return MissingLabel("");
  } else {
    int32_t length = EvalArgumentString(&args[0], text, sizeof text, true);
    // A negative length from the evaluation is looked up as an empty name.
    index = FindLabel(text, (size_t)(length > 0 ? length : 0));
    if (index < 0) return MissingLabel(text);
  }
  return JumpToLabel(task, index);
}

// With -1, no label has been resolved in advance, so CallDecoded takes the label from the decoded
// arguments.
int CmdCall() { return DecodeCallArguments(CMD_CALL) != 0 ? -1 : CallDecoded(-1); }

int CmdReturn() { return DecodeCommandArguments(CMD_RETURN) != 0 ? -1 : ReturnDecoded(); }

int CmdIf() {
  ScriptTask* task = g_CurrentTask;
  uint8_t count;
  CommandArgument* args = CurrentArguments(&count);
  if (count < 3) {
    ReportScriptError(MSG_BROKEN_COMMAND, 1);
    return -1;
  }
  int depth = task->mBlockDepth;
  if (depth >= MAX_OPEN_LEVELS) return TooDeep(CMD_IF);
  // The block is recorded at the current depth before the depth is raised, and record depth + 1 is
  // made so a nested level already has one.
  RecordIfBlock(task, g_CurrentCommand, IfEndPosition(args));
  if (!EnsureRecord(&task->mBlocks[depth + 1])) return -1;
  task->mBlockDepth = (uint8_t)(depth + 1);
  // A false condition moves to the place IfSkipTarget picks from the next-branch and end
  // positions; a true one falls into the branch.
  if (EvalArgumentInt(&args[0]) == 0) task->mCommandIndex = IfSkipTarget(IfNextPosition(args), IfEndPosition(args));
  return 0;
}

int CmdElseIf() {
  ScriptTask* task = g_CurrentTask;
  if (task->mBlockDepth == 0) return Structure(CMD_ELSE_IF, CMD_ELSE_IF, CMD_IF);
  uint8_t count;
  CommandArgument* args = CurrentArguments(&count);
  // An else-if without arguments continues into its branch, as a true condition would.
  if (count == 0) return 0;
  return ElseIfDecided(task, args, count, EvalArgumentInt(&args[0]) != 0);
}

int ElseIfDecided(ScriptTask* task, const CommandArgument* args, uint8_t count, bool holds) {
  if (holds) return 0;
  // A false condition goes to the next branch position in argument 1 when it is nonzero; otherwise
  // it goes to the innermost block's end, which must be an end-if.
  int32_t next = count >= 2 ? PositionOf(args[1]) : 0;
  if (next) {
    task->mCommandIndex = next;
    return 0;
  }
  int32_t end = task->mBlocks[task->mBlockDepth - 1]->mEnd;
  if (!LandsOn(task, end, CmdEndIf)) return Structure(CMD_ELSE_IF, CMD_ELSE_IF, CMD_IF);
  task->mCommandIndex = end;
  return 0;
}

int CmdElse() { return ElseStep(g_CurrentTask); }

int CmdEndIf() { return EndIfStep(g_CurrentTask); }

namespace {

// The level count N of the break and repeat commands (parameter 0, default 1) and the depth
// c = depth - N + 1 it leads to; false when the command does nothing. c <= 0 is refused.
bool LevelTarget(int code, int depth, int* target) {
  // On a decode failure the target is -1 and the result true, so the caller returns -1 without a
  // second message.
  if (DecodeCommandArguments(code) != 0) {
    *target = -1;
    return true;
  }
  int p = ParamPosition(0);
  // Example: depth 3 with n 1 gives 3, n 2 gives 2, and n 5 gives 0, which callers refuse.
  int64_t n = p ? g_ArgInteger[p] : 1;
  if (n <= 0) return false;
  *target = n > depth ? 0 : depth - (int)n + 1;
  return true;
}

}  // namespace

int CmdBreakBlock() {
  ScriptTask* task = g_CurrentTask;
  int c;
  if (!LevelTarget(CMD_BREAK_BLOCK, task->mBlockDepth, &c)) return 0;
  if (c < 0) return -1;
  if (c == 0) return Structure(CMD_BREAK_BLOCK, CMD_BREAK_BLOCK, CMD_IF);
  const BlockRecord* block = task->mBlocks[c - 1];
  if (!LandsOn(task, block->mEnd, CmdEndIf)) return Structure(CMD_BREAK_BLOCK, CMD_BREAK_BLOCK, CMD_IF);
  // The depth becomes c, not c - 1, because the end-if at the block's end runs next and closes
  // that level itself. For example, depth 3 with n 2 jumps to block 1's end at depth 2, and the
  // end-if leaves depth 1.
  task->mBlockDepth = (uint8_t)c;
  task->mCommandIndex = block->mEnd;
  task->mLoopDepth = block->mLoopDepth;
  return 0;
}

int CmdRepeatBlock() {
  ScriptTask* task = g_CurrentTask;
  int c;
  if (!LevelTarget(CMD_REPEAT_BLOCK, task->mBlockDepth, &c)) return 0;
  if (c < 0) return -1;
  if (c == 0) return Structure(0, 0, CMD_IF);
  const BlockRecord* block = task->mBlocks[c - 1];
  if (!LandsOn(task, block->mOpener, CmdIf)) return Structure(0, 0, CMD_IF);
  task->mCommandIndex = block->mOpener;
  task->mLoopDepth = block->mLoopDepth;
  // The depth becomes c - 1 because rerunning the block's if reopens that level.
  task->mBlockDepth = (uint8_t)(c - 1);
  return 0;
}

int CmdLoop() {
  ScriptTask* task = g_CurrentTask;
  if (DecodeCommandArguments(CMD_LOOP) != 0) return -1;
  uint8_t count;
  CommandArgument* args = CurrentArguments(&count);
  if (count < 2) {
    ReportScriptError(MSG_BROKEN_COMMAND, 1);
    return -1;
  }
  int depth = task->mLoopDepth;
  if (depth >= MAX_OPEN_LEVELS) return TooDeep(CMD_LOOP);
  LoopRecord* loop = task->mLoops[depth];
  loop->mStart = g_CurrentCommand + 1;
  loop->mBlockDepth = task->mBlockDepth;
  loop->mEnd = PositionOf(args[1]);
  loop->mCounter = 1;
  loop->mLimit = EvalArgumentInt(&args[0]);
  if (!EnsureRecord(&task->mLoops[depth + 1])) return -1;
  task->mLoopDepth = (uint8_t)(depth + 1);
  // A limit of 0 skips the body: the counter is 0 and the task jumps to the loop end, where 0 < 0
  // fails and the loop closes. With a limit of 3, the body runs with counters 1, 2 and 3, and the
  // third end leaves. With -1, LoopEndStep repeats without end.
  if (loop->mLimit == 0) {
    loop->mCounter = 0;
    task->mCommandIndex = loop->mEnd;
  }
  return 0;
}

int CmdLoopEnd() { return LoopEndStep(g_CurrentTask); }

int CmdBreakLoop() {
  ScriptTask* task = g_CurrentTask;
  int c;
  if (!LevelTarget(CMD_BREAK_LOOP, task->mLoopDepth, &c)) return 0;
  if (c < 0) return -1;
  if (c == 0) return Structure(CMD_BREAK_LOOP, CMD_BREAK_LOOP, CMD_LOOP);
  LoopRecord* loop = task->mLoops[c - 1];
  if (!LandsOn(task, loop->mEnd, CmdLoopEnd)) return Structure(CMD_BREAK_LOOP, CMD_BREAK_LOOP, CMD_LOOP);
  // The depth becomes c so the loop end that runs next sees this loop. Zeroing the counter and
  // limit makes that end close the level instead of starting another pass.
  task->mLoopDepth = (uint8_t)c;
  task->mCommandIndex = loop->mEnd;
  task->mBlockDepth = loop->mBlockDepth;
  loop->mCounter = 0;
  loop->mLimit = 0;
  return 0;
}

int CmdContinueLoop() {
  ScriptTask* task = g_CurrentTask;
  int c;
  if (!LevelTarget(CMD_CONTINUE_LOOP, task->mLoopDepth, &c)) return 0;
  if (c < 0) return -1;
  if (c == 0) return Structure(CMD_CONTINUE_LOOP, CMD_CONTINUE_LOOP, CMD_LOOP);
  const LoopRecord* loop = task->mLoops[c - 1];
  if (!LandsOn(task, loop->mEnd, CmdLoopEnd)) return Structure(CMD_CONTINUE_LOOP, CMD_CONTINUE_LOOP, CMD_LOOP);
  // Counter and limit are kept, so the loop end decides about another pass just as when the body
  // finishes normally.
  task->mLoopDepth = (uint8_t)c;
  task->mCommandIndex = loop->mEnd;
  task->mBlockDepth = loop->mBlockDepth;
  return 0;
}

int CmdLabelExists() {
  if (DecodeCommandArguments(CMD_LABEL_EXISTS) != 0) return -1;
  int name = ParamPosition(0), out = ParamPosition(1);
  // Without parameter 2 or an output reference the command does nothing; a missing name is looked
  // up as empty.
  if (!ParamPosition(2) || !out) return 0;
  const char* text = name && g_ArgString[name] ? g_ArgString[name] : "";
  int64_t found = FindLabel(text, strlen(text)) >= 0 ? 1 : 0;
  const VarRecord* var = GetVariable(g_ArgReference[out]);
  int32_t element = ElementOf(g_ArgRefElement[out]);
  // The output must be an integer or real variable; an element of -1 stores nothing but still
  // returns 0.
  if (!var || (var->mType != VAR_INT && var->mType != VAR_REAL)) {
    ReportScriptError(MSG_WRONG_TYPE, 1);
    return -1;
  }
  if (element >= 0) StoreIntElement(g_ArgReference[out], element, found);
  return 0;
}

int CmdWait() {
  ScriptTask* task = g_CurrentTask;
  if (DecodeCommandArguments(CMD_WAIT) != 0) return -1;
  int frames = ParamPosition(0), millis = ParamPosition(1);
  // The counter keeps the low 32 bits as they are: a negative count is a very long wait
  // (-1 parks the task for 2^32 - 1 passes), which the runner counts down like any other.
  if (frames && (int32_t)g_ArgInteger[frames] != 0) {
    task->mWaitFrames = (int32_t)g_ArgInteger[frames];
    return 1;
  }
  // Frames win when both are given. Returning 1 starts the wait; 0 means neither value was given
  // or both were zero.
  if (millis && g_ArgInteger[millis] != 0) {
    int64_t m = g_ArgInteger[millis];
    // A positive wait is capped at INT32_MAX milliseconds and added to the tick count in 32 bits:
    // 5000 at tick 1000 gives 6000. A negative wait sets 0.
    task->mWaitUntil = m > 0 ? PlatGetTicks() + (uint32_t)(m > INT32_MAX ? INT32_MAX : m) : 0;
    return 1;
  }
  return 0;
}
