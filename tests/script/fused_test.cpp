// Fused command code against the general path: every listing runs once through fused code and
// once with every command through its handler and every expression through the byte walk, and
// the two runs must leave the same variables, references, argument slots, task stacks, call
// frames, positions and messages.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "app/hooks.h"
#include "script/eval.h"
#include "script/fused.h"
#include "script/script_set.h"
#include "script/task.h"
#include "script/vars.h"
#include "tests/support/script_fixture.h"

namespace {

// The evaluators under other addresses: neither fused code nor argument programs take
// expressions that go to them, so everything runs the general way.
int64_t GeneralInteger(const uint8_t* expr, uint32_t length) { return EvalIntegerExpr(expr, length); }
int64_t GeneralRealToInteger(const uint8_t* expr, uint32_t length) { return EvalRealExprToInteger(expr, length); }
double GeneralIntegerToReal(const uint8_t* expr, uint32_t length) { return EvalIntegerExprToReal(expr, length); }
double GeneralReal(const uint8_t* expr, uint32_t length) { return EvalRealExpr(expr, length); }
int32_t GeneralText(char* buffer, size_t size, const uint8_t* expr, uint32_t length) {
  return EvalStringExpr(buffer, size, expr, length);
}
int32_t GeneralTextReal(char* buffer, size_t size, const uint8_t* expr, uint32_t length) {
  return EvalStringExprReal(buffer, size, expr, length);
}

void UseGeneralEvaluators() {
  for (int k = 1; k <= 4; k++) {
    bool real = k == 2 || k == 4;
    g_IntEvaluators[k] = real ? GeneralRealToInteger : GeneralInteger;
    g_RealEvaluators[k + 5] = real ? GeneralReal : GeneralIntegerToReal;
    g_RealEvaluators[k + 10] = GeneralReal;
    g_StringEvaluators[k] = k == 4 ? GeneralTextReal : GeneralText;
  }
}

// What a run leaves behind, as text, so a difference shows where it is.
struct RunState {
  std::vector<std::string> lines;
  bool operator==(const RunState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RunState& s) {
  for (const std::string& line : s.lines) out << line << "\n";
  return out;
}

class FusedTest : public ScriptTest {
 protected:
  // Both runs start from the same argument slots and references.
  static void ClearArgumentSlots() {
    memset(g_ParamSlot, 0, sizeof g_ParamSlot);
    for (int p = 0; p <= MAX_COMMAND_ARGS; p++) {
      g_ArgParamId[p] = g_ArgKind[p] = g_ArgOperator[p] = g_ArgRefFlag[p] = 0;
      g_ArgExprLength[p] = g_ArgExprOffset[p] = 0;
      g_ArgInteger[p] = g_ArgRefElement[p] = 0;
      g_ArgReference[p] = 0;
      g_ArgCode[p] = nullptr;
      if (g_ArgString[p]) g_ArgString[p][0] = 0;
    }
    g_CurrentArgCount = 0;
    g_RefVariable = 0;
    g_RefElement = 0;
    g_RefBare = 0;
    g_SubscriptCount = 0;
    for (int64_t& v : g_Subscripts) v = 0;
  }

  // Boots `listing` afresh and runs `passes` passes, through fused code unless `general`.
  RunState Run(const std::string& listing, bool general, int passes = 1) {
    ClearMessage();
    EXPECT_TRUE(ResetScriptEngine(folder_.path()));
    if (!Boot(listing)) {
      ADD_FAILURE() << "the listing did not boot";
      return {{"no boot"}};
    }
    ClearArgumentSlots();
    if (general) UseGeneralEvaluators();
    EXPECT_EQ(FusedTurnAllowed(), !general);
    RunPasses(passes);
    InitEvaluatorTables();
    RunState s;
    for (const auto& [name, v] : set_.variables) {
      const VarRecord* var = GetVariable(v);
      std::string line = name + ":" + std::to_string(var->mType) + ":" + std::to_string(var->mCount) + ":";
      for (int32_t e = 0; e < var->mCount && e < 64; e++) {
        if (var->mType == VAR_INT) line += std::to_string(ReadIntElement(v, e)) + ",";
        else if (var->mType == VAR_REAL) line += std::to_string(ReadRealElement(v, e)) + ",";
        else if (var->mType == VAR_STRING) line += std::string(ReadStringElement(v, e)) + ",";
      }
      s.lines.push_back(line);
    }
    const ScriptTask* t = SystemTask();
    s.lines.push_back("task:" + std::to_string(t->mCommandIndex) + ":" + std::to_string(t->mScriptFile) + ":" +
                      std::to_string(t->mBlockDepth) + ":" + std::to_string(t->mLoopDepth) + ":" +
                      std::to_string(t->mCallDepth));
    for (int d = 0; d <= t->mBlockDepth; d++)
      if (const BlockRecord* b = t->mBlocks[d])
        s.lines.push_back("block" + std::to_string(d) + ":" + std::to_string(b->mOpener) + ":" +
                          std::to_string(b->mEnd) + ":" + std::to_string(b->mLoopDepth));
    for (int d = 0; d <= t->mLoopDepth; d++)
      if (const LoopRecord* l = t->mLoops[d])
        s.lines.push_back("loop" + std::to_string(d) + ":" + std::to_string(l->mStart) + ":" + std::to_string(l->mEnd) +
                          ":" + std::to_string(l->mCounter) + ":" + std::to_string(l->mLimit) + ":" +
                          std::to_string(l->mBlockDepth));
    for (int d = 0; d <= t->mCallDepth && d < TASK_STACK_SLOTS; d++) {
      const CallFrame* f = t->mFrames[d];
      if (!f) continue;
      std::string line = "frame" + std::to_string(d) + ":" + std::to_string(f->mReturnPosition) + ":" +
                         std::to_string(f->mScriptFile) + ":" + std::to_string(CallSiteLine(f)) + ":" +
                         std::to_string(f->mBlockDepth) + ":" + std::to_string(f->mLoopDepth) + ":" +
                         std::to_string(f->mArgCount) + ":" + std::to_string(f->mReturnCount);
      for (int k = 1; k < CALL_VALUE_SLOTS; k++)
        line += "|" + std::to_string(f->mArgGiven[k]) + "," + std::to_string(f->mIntArgs[k]) + "," +
                std::to_string(f->mRealArgs[k]) + "," + (f->mTextArgs[k] ? f->mTextArgs[k] : "-") + "," +
                std::to_string(f->mReturnGiven[k]) + "," + std::to_string(f->mIntReturns[k]) + "," +
                std::to_string(f->mRealReturns[k]) + "," + (f->mTextReturns[k] ? f->mTextReturns[k] : "-");
      s.lines.push_back(line);
    }
    std::string subscripts = "refs:" + std::to_string(g_RefVariable) + ":" + std::to_string(g_RefElement) + ":" +
                             std::to_string(g_RefBare) + ":" + std::to_string(g_SubscriptCount);
    for (int64_t v : g_Subscripts) subscripts += ":" + std::to_string(v);
    s.lines.push_back(subscripts);
    std::string slots = "slots:" + std::to_string(g_CurrentArgCount);
    for (int id = 0; id < MAX_COMMAND_PARAMS; id++)
      if (g_ParamSlot[id]) slots += " id" + std::to_string(id) + "@" + std::to_string(g_ParamSlot[id]);
    for (int p = 1; p <= 20; p++)
      slots += " [" + std::to_string(g_ArgParamId[p]) + "," + std::to_string(g_ArgKind[p]) + "," +
               std::to_string(g_ArgOperator[p]) + "," + std::to_string(g_ArgExprLength[p]) + "," +
               std::to_string(g_ArgExprOffset[p]) + "," + std::to_string(g_ArgInteger[p]) + "," +
               (g_ArgString[p] ? g_ArgString[p] : "-") + "," + std::to_string(g_ArgCode[p] != nullptr) + "," +
               std::to_string(g_ArgReference[p]) + "," + std::to_string(g_ArgRefElement[p]) + "," +
               std::to_string(g_ArgRefFlag[p]) + "]";
    s.lines.push_back(slots);
    s.lines.push_back("run:" + std::to_string(g_CurrentCommand) + ":" + std::to_string(g_LastYield) + ":" +
                      std::to_string(g_QuitFlag) + ":" + std::to_string(ShownMessage()));
    return s;
  }

  // The fused commands of the booted main file.
  std::vector<const FusedCommand*> FusedCommands() {
    std::vector<const FusedCommand*> out;
    const ScriptFileRecord* file = g_ScriptFiles[0];
    EXPECT_NE(file, nullptr);
    if (!file || !file->mFused) return out;
    for (int32_t i = 0; i < file->mCommandCount; i++)
      if (file->mFused[i].mOps) out.push_back(&file->mFused[i]);
    return out;
  }

  void ExpectSameRuns(const std::string& listing, int passes = 1) {
    RunState general = Run(listing, true, passes);
    RunState fused = Run(listing, false, passes);
    EXPECT_EQ(fused, general);
  }
};

const char* const kVariables = R"(
global int a = 0
global int b = 0
global int c = 0
global int m = 0
global int out[8] = 0
global real r = 2.5
global str s = "t"
)";

// Each case is one behaviour of a fused command or of a hand-over to a handler.
TEST_F(FusedTest, FusedCodeLeavesWhatTheHandlersLeave) {
  const char* const cases[] = {
      // Wrapping arithmetic, division and remainder by 0 and by -1, every assignment operator.
      R"(
m = 0x7FFFFFFFFFFFFFFF
m += 1
a = m / -1
b = m % -1
c = (m - 1) * 3
out = 7 / 0 + 7 % 0
a /= 0
b %= 0
c = -7 / 2 * 100 + -7 % 2
m *= -1
m -= 1
a = 12
a &= 10
a |= 5
a ^= 0xFF
b = 1 && 0 || 2 > 1 && 3 >= 3 && -1 < 0 && 4 <= 4 && 5 != 6 && (7 == 7)
)",
      // Reals, texts, arrays and system variables take the handlers, in the middle of fused code.
      R"(
a = r * 2
r = a + 1
r += 0.25
a = r
out[3] = 9
out = out[3] + 1
a = out[3] * out
s += "u"
b = a
c = $48
)",
      // Blocks with alternatives, nested in loops, with breaks and continues.
      R"(
loop 6
  a += 1
  if a == 1
    out[0] = out[0] + 1
  elseif a == 2
    out[1] = 1
    continue
  elseif a > 4
    if a == 5
      b = a
    else
      break
    endif
  else
    c += a
  endif
endloop
loop 3
  loop 3
    m += 1
    if m == 5
      break 2
    endif
  endloop
endloop
)",
      // Jumps in the file and to another file, calls and returns between fused commands.
      R"(
a = 1
jump SKIP
a = 99
*SKIP
if a == 1
  call SUB 5
  b = b + 1
  jump AWAY
endif
*SUB
b = 10
return 3
file other.txt
*AWAY
c = a + b
m = 2
jump BACK
file main2.txt
*BACK
m = m * 7
)",
      // A variable declared again, changing its type, and an array resized, between fused reads.
      R"(
loop 4
  a = a + 1
  dim int c = a * 10
  b = b + c
endloop
dim real c = 1.5
b = b + c
c = 3
dim int c = 4
b = b + c
out = 1
varutil a=out size=2
out += 5
varutil a=out size=40
out = out * 2
m = out
)",
      // Structure errors at depth 0 are the handlers' to report.
      "a = 1\nendif\na = 2\n",
      "a = 1\nelse\na = 2\n",
      "a = 1\nendloop\n",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    std::string listing = std::string(kVariables) + "file main.txt\n*SYSTEM_START\n" + body + "wait frames=1\n";
    // Files after the first start their own labels; the wait ends whichever file ran last.
    size_t other = listing.find("file other.txt");
    if (other != std::string::npos) listing.insert(other, "wait frames=1\n");
    size_t main2 = listing.find("file main2.txt");
    if (main2 != std::string::npos) listing.insert(main2, "wait frames=1\n");
    ExpectSameRuns(listing);
  }
}

TEST_F(FusedTest, ConditionsAndAssignmentsRunFusedAndHandOverWhenTheShapeChanges) {
  std::string listing = std::string(kVariables) + R"(
file main.txt
*SYSTEM_START
loop 3
  a += 1
  if a > 1
    b = a * 2
  endif
endloop
wait frames=1
a = b + 1
wait frames=1
)";
  ExpectSameRuns(listing, 2);
  Run(listing, false, 1);
  // The assignments, the condition, the block end and the loop end; all but the last
  // assignment have run with their ops.
  std::vector<const FusedCommand*> fused = FusedCommands();
  ASSERT_EQ(fused.size(), 6u);
  for (size_t k = 0; k < 5; k++) EXPECT_EQ(fused[k]->mRun, fused[k]->mOps) << k;
  EXPECT_EQ(fused[5]->mEpoch, 0u);
  EXPECT_EQ(Int("b"), 6);
  // b becomes a real where the compiler could not see it: the assignment that reads it goes to
  // the handler, which truncates.
  ASSERT_EQ(AllocRealArray(Var("b"), 0.5), 0);
  RunPasses(1);
  EXPECT_EQ(fused[5]->mEpoch, g_VariableShapeEpoch);
  EXPECT_NE(fused[5]->mRun, fused[5]->mOps);
  EXPECT_EQ(Int("a"), 1);
}

// 64 nested blocks: the 64th is the handler's to refuse.
TEST_F(FusedTest, The64thBlockGoesToTheHandler) {
  std::string body;
  for (int k = 0; k < 64; k++) body += "if a == 0\n";
  body += "b = 1\n";
  for (int k = 0; k < 64; k++) body += "endif\n";
  std::string listing = std::string(kVariables) + "file main.txt\n*SYSTEM_START\n" + body + "wait frames=1\n";
  ExpectSameRuns(listing);
  EXPECT_EQ(ShownMessage(), 101600);
}

// A long loop crosses the long-turn count, where the window is answered between commands.
TEST_F(FusedTest, ALongTurnStaysExact) {
  std::string listing = std::string(kVariables) + R"(
file main.txt
*SYSTEM_START
loop 400000
  a += 3
  if a % 7 == 0
    b += 1
  endif
endloop
wait frames=1
)";
  ExpectSameRuns(listing);
  EXPECT_EQ(Int("a"), 1200000);
  EXPECT_EQ(Int("b"), 57142);
}

// Random programs of integer assignments, conditions and loops, with now and then a real
// operand, a declaration or an array element that sends a command to its handler.
class RandomListing {
 public:
  explicit RandomListing(uint32_t seed) : random_(seed) {}

  std::string Make() {
    text_.clear();
    Statements(0, 0, 6 + (int)(random_() % 10));
    return text_;
  }

 private:
  std::string Atom() {
    static const char* const atoms[] = {"0",  "1",         "-1",      "2",   "3", "7",  "1000000000", "0x7FFFFFFFFFFFFFFF",
                                        "a",  "b",         "c",       "m",   "a", "b",  "c",          "m"};
    int pick = (int)(random_() % 40);
    if (pick == 0) return "r";
    if (pick == 1) return "out[1]";
    return atoms[pick % std::size(atoms)];
  }
  std::string Expr(int depth) {
    if (depth == 0 || random_() % 3 == 0) return Atom();
    static const char* const ops[] = {"+", "-", "*", "/", "%", "&", "|", "^", "&&", "||", "==", "!=", "<", ">", "<=", ">="};
    if (random_() % 10 == 0) return "-" + Expr(depth - 1);
    return "(" + Expr(depth - 1) + " " + ops[random_() % std::size(ops)] + " " + Expr(depth - 1) + ")";
  }
  void Line(int indent, const std::string& line) { text_ += std::string((size_t)indent * 2, ' ') + line + "\n"; }
  void Statements(int indent, int loops, int count) {
    static const char* const targets[] = {"a", "b", "c", "m"};
    static const char* const assigns[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    for (int k = 0; k < count; k++) {
      int kind = (int)(random_() % 20);
      if (kind < 11 || indent >= 3) {
        Line(indent, std::string(targets[random_() % 4]) + " " + assigns[random_() % 9] + " " + Expr(3));
      } else if (kind < 15) {
        Line(indent, "if " + Expr(2));
        Statements(indent + 1, loops, 1 + (int)(random_() % 3));
        int alternatives = (int)(random_() % 3);
        for (int j = 0; j < alternatives; j++) {
          Line(indent, "elseif " + Expr(2));
          Statements(indent + 1, loops, 1 + (int)(random_() % 2));
        }
        if (random_() % 2) {
          Line(indent, "else");
          Statements(indent + 1, loops, 1 + (int)(random_() % 2));
        }
        Line(indent, "endif");
      } else if (kind < 17) {
        Line(indent, "loop " + std::to_string(random_() % 4));
        Statements(indent + 1, loops + 1, 1 + (int)(random_() % 4));
        Line(indent, "endloop");
      } else if (kind == 17 && loops > 0) {
        Line(indent, random_() % 2 ? "break" : "continue");
      } else if (kind == 18) {
        Line(indent, random_() % 4 ? "dim int c = " + Expr(1) : "dim real c = 1.5");
      } else {
        Line(indent, "out[" + std::to_string(random_() % 8) + "] = " + Expr(2));
      }
    }
  }

  std::mt19937 random_;
  std::string text_;
};

TEST_F(FusedTest, RandomProgramsLeaveWhatTheHandlersLeave) {
  for (uint32_t seed = 1; seed <= 120; seed++) {
    std::string body = RandomListing(seed).Make();
    SCOPED_TRACE(body);
    ExpectSameRuns(std::string(kVariables) + "file main.txt\n*SYSTEM_START\n" + body + "wait frames=1\n");
    if (HasFailure()) break;
  }
}

// The shapes of every kind fused code takes, with system variables, arrays of one to three
// dimensions, reals, texts, and calls with values of each type going and coming back.
const char* const kShapeVariables = R"(
global int a = 0
global int b = 3
global int c = -2
global int m = 7
global int out[8] = 0
global int grid[3,4] = 1
global int cube[2,3,4] = 2
global real r = 2.5
global real q = -0.5
global real rs[4] = 0.25
global str s = "t"
global str names[3] = "n"
global int counter@48 = 0
global int arg@50[17] = 0
global real rarg@51[17] = 0
global str sarg@52[17] = ""
global int argc@53[17] = 0
global int ret@54[17] = 0
global real rret@55[17] = 0
global str sret@56[17] = ""
global int retc@57[17] = 0
)";

// Each case is one behaviour of the shapes beyond plain integers.
TEST_F(FusedTest, EveryShapeLeavesWhatTheHandlersLeave) {
  const char* const cases[] = {
      // The loop counter, in conditions and values, in nested loops.
      R"(
loop 5
  a += counter * 3 % 7
  loop 2
    b = b + counter
  endloop
  if counter % 2 == 0
    m += 1
  endif
endloop
c = counter
)",
      // Arrays written and summed, one and two dimensions, element operators, and an element
      // outside its array, which is the handler's to refuse.
      R"(
a = 0
loop 8
  out[a] = a * a - 3
  out[a] += 2
  grid[a % 3, a % 4] *= a + 1
  a += 1
endloop
b = out[7] + out[0] * grid[2, 3] - grid[1, 1]
rs[1] = out[3] / 2
rs[2] += rs[1] * 1.5
m = rs[2]
out[2] /= 0
out[3] %= -1
c = out[a]
)",
      // Reals: every operator and assignment operator, division by zero, NaN, mixed with
      // integers, truncation into integers, comparisons in conditions.
      R"(
r = r * 1.5 + 0.25
q = q / 0.0 + r
r -= q * 2
r *= -1
r /= 0
r %= 2
rs[3] = r
rs[3] &= 6.9
rs[0] |= 1
rs[0] ^= 3.5
a = r * 10
b = r / 3 + a
if r > 1.5 && q <= 0.0 || r == 2.5
  m = 1
elseif r < 0.0
  m = 2
else
  m = 3
endif
q = a / 4
r = (r - r) / (r - r)
c = r == r
q = q % 2 + (q & 3) - (q | 1) * (q ^ 2)
)",
      // Texts built, joined, cut and compared, in variables and arrays.
      R"(
s = "item" + str(a % 100)
names[1] = s + "-" + str(r)
names[2] += names[1]
names[2] += "\n"
s += str(-9223372036854775807 - 1)
if s == "item0-9223372036854775808"
  a = 1
endif
if names[1] != "x" && names[0] == "n"
  b = 2
endif
c = s == names[2]
)",
      // Calls and returns: integer, real and text values each way, values not given, nested
      // calls, and the system variables that read them.
      R"(
call ADD 5, 1.5, "x"
a = ret[1] + retc[0] + retc[1]
r = rret[2]
s = sret[3]
call ADD a, r
call EMPTY
b = retc[0]
call ADD
jump DONE
*ADD
m += arg[1] + argc[0] + argc[2]
r += rarg[2]
s += sarg[3]
call EMPTY
return arg[1] * 2, r, s + "!"
*EMPTY
return
*DONE
c = ret[1]
)",
      // Commands handed to their handlers between fused ones: declarations that change a
      // variable's type, resizes, and a text system variable.
      R"(
loop 3
  dim real a = 1.5
  r = a + 1
  dim int a = 2
  a = a + r
endloop
dim int out[2] = 5
out[1] += 3
varutil a=out size=6
out[5] = out[1] + 1
s = "folder"
if $120 == ""
  m = 4
endif
)",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    std::string listing = std::string(kShapeVariables) + "file main.txt\n*SYSTEM_START\n" + body + "wait frames=1\n";
    ExpectSameRuns(listing);
  }
}

// Arrays of two to eight sizes, read and written in every kind of command. Each case ends at a
// different mix of accesses, so the subscript list it leaves (count, and the values an access
// with fewer subscripts leaves standing from one with more) is compared after each.
const char* const kManySizes = R"(
global int a = 0
global int b = 0
global int g2[3,4] = 1
global int g3[2,3,4] = 2
global int g4[2,2,3,2] = 3
global real r5[2,2,2,2,3] = 0.5
global str t6[2,2,2,2,2,2] = "x"
global int g7[2,2,2,2,2,2,2] = 0
global int g8[2,2,2,2,2,2,2,2] = 0
global int arg@50[17] = 0
)";

TEST_F(FusedTest, ElementsOfTwoToEightSubscriptsLeaveWhatTheWalkLeaves) {
  const char* const cases[] = {
      // Every element written from its subscripts and summed; the last access has two
      // subscripts after one of eight.
      R"(
a = 0
loop 24
  g2[a / 4 % 3, a % 4] = a
  g3[a / 12, a / 4 % 3, a % 4] += a * 2
  g4[a / 12, a / 6 % 2, a / 2 % 3, a % 2] -= a
  r5[a / 12, a / 6 % 2, a / 3 % 2, a % 2, a % 3] *= a + 1
  t6[a / 12, a / 6 % 2, a / 3 % 2, a % 2, a / 2 % 2, a % 2] += str(a)
  g7[a % 2, a / 2 % 2, a / 4 % 2, a / 8 % 2, a / 16 % 2, 1, 0] = a
  g8[1, a % 2, a / 2 % 2, a / 4 % 2, a / 8 % 2, a / 16 % 2, 0, 1] ^= a
  b += g2[a % 3, a % 4] + g3[1, a % 3, a % 4] + g4[a % 2, 1, a % 3, 0]
  a += 1
endloop
a = g8[1, 0, 1, 0, 1, 0, 1, 1] + g2[2, 3]
)",
      // A target of eight subscripts, then a value of three: the list holds the three and the
      // last five of the target.
      R"(
g8[1, 1, 1, 1, 1, 1, 1, 1] = g3[1, 2, 3] + 5
)",
      // Three accesses in one value: only the last one's subscripts and those beyond them
      // from the one before stay.
      R"(
a = g4[1, 1, 2, 1] * g2[1, 3] + g3[0, 1, 2]
)",
      // Accesses inside subscripts close before the access around them.
      R"(
g2[1, 1] = 7
a = g2[g3[1, 0, 1] % 3, g2[1, 1] % 4] + g8[0, 0, 0, 0, 0, 0, 1, 1]
b = g3[g2[1, 1] % 2, g2[0, 0], g4[1, 1, 2, 1] % 4]
)",
      // Conditions, a call and a return with elements among their values.
      R"(
if g3[1, 2, 3] > g2[0, 1] && g7[1, 1, 1, 1, 1, 1, 1] == 0
  call F g2[1, 2], g8[1, 1, 1, 1, 1, 1, 1, 1], g3[0, 0, 1]
endif
jump DONE
*F
a = arg[1] + arg[2] + arg[3]
return g4[0, 1, 0, 1], g2[2, 2]
*DONE
)",
      // Fewer subscripts than sizes: the missing ones read as 0.
      R"(
g3[1, 2, 0] = 9
a = g3[1, 2]
)",
      // One more subscript than sizes: 0 is taken, any other value refused.
      R"(
a = g2[1, 2, 0]
b = g2[1, 2, 1]
)",
      // Outside a size, at the first, a middle and the last subscript.
      "a = g3[2, 0, 0]\n",
      "a = g3[1, 3, 0]\n",
      "g4[1, 1, 2, 2] = 1\n",
      "a = g2[-1, 0]\n",
      // A subscript past 32 bits does not wrap onto a size.
      "a = g2[0, 4294967297]\n",
      "a = g8[0, 0, 0, 0, 0, 0, 0, 4294967296]\n",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    ExpectSameRuns(std::string(kManySizes) + "file main.txt\n*SYSTEM_START\n" + body + "wait frames=1\n");
  }
}

// The flat element of several subscripts is row-major, the last subscript fastest, and the
// subscript list holds each subscript of the last access, from fused code as from the walk
// (the count is the wait's after it, which closes no access).
TEST_F(FusedTest, ElementsOfSeveralSubscriptsAreTakenRowByRow) {
  struct Case {
    const char* body;
    const char* name;
    int32_t element;   // flat index by the sizes, worked out by hand
    int64_t value;
    int32_t count;   // subscripts of the last access
    int64_t subscripts[4];
  };
  const Case cases[] = {
      // 3 x 4: [2, 3] is 2 * 4 + 3.
      {"g2[2, 3] = 41\n", "g2", 11, 41, 2, {2, 3}},
      // 2 x 3 x 4: [1, 2, 3] is 1 * 12 + 2 * 4 + 3.
      {"g3[1, 2, 3] = 5\ng3[1, 2, 3] *= 7\n", "g3", 23, 35, 3, {1, 2, 3}},
      // 2 x 2 x 3 x 2: [1, 0, 2, 1] is 12 + 0 + 2 * 2 + 1; the value reads [0, 1, 1, 1] (9),
      // which holds 3, and the value's access is the last closed.
      {"g4[1, 0, 2, 1] = g4[0, 1, 1, 1] + 1\n", "g4", 17, 4, 4, {0, 1, 1, 1}},
      // The same element through computed subscripts.
      {"a = 1\ng3[a, a + 1, a * 3] = 6\n", "g3", 23, 6, 3, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    for (bool general : {true, false}) {
      Run(std::string(kManySizes) + "file main.txt\n*SYSTEM_START\n" + c.body + "wait frames=1\n", general);
      EXPECT_EQ(Int(c.name, c.element), c.value);
      EXPECT_EQ(g_SubscriptCount, 0);
      for (int k = 0; k < c.count; k++) EXPECT_EQ(g_Subscripts[k], c.subscripts[k]) << k;
      EXPECT_EQ(ShownMessage(), 0);
    }
  }
}

// Calls in a loop body as games write them: several integer values and a value returned, a
// label in another file and back, calls nested across files, and a call that passes a real and
// a text into another file. Each leaves what the handlers leave, and the values the calls
// compute.
TEST_F(FusedTest, CallShapesLeaveWhatTheHandlersLeave) {
  struct Case {
    const char* body;      // the main file after its start label
    const char* library;   // a second file
    const char* name;      // an integer variable the case computes
    int64_t expected;
    int32_t message = 0;   // the message the run ends with
  };
  const Case cases[] = {
      // a runs 0..3; the last call returns 3 * 7 + 10.
      {R"(
loop 4
  call MIX a, 10
  b = ret[1]
  a += 1
endloop
jump DONE
*MIX
return arg[1] * 7 + arg[2]
*DONE
)",
       "*UNUSED\nreturn\n", "b", 31},
      // The squares of 2, 3 and 4 added to m's 7.
      {R"(
loop 3
  call SQUARE a + 2
  m += ret[1]
  a += 1
endloop
)",
       "*SQUARE\nreturn arg[1] * arg[1]\n", "m", 36},
      // OUTER (in the library) calls INNER (back in the main file): 6 % 4, doubled.
      {R"(
call OUTER 5
c = ret[1]
jump DONE
*INNER
return arg[1] % 4
*DONE
)",
       "*OUTER\ncall INNER arg[1] + 1\nreturn ret[1] * 2\n", "c", 4},
      // A real and a text into another file, whose return brings back an integer; a jump there
      // and back between them. 1.5 * 4 stored in an integer, plus 1 for the text joined.
      {R"(
loop 2
  call SCALE 4, 1.5, "ab"
  a += ret[1]
endloop
)",
       "*SCALE\njump SCALE2\n*SCALE2\ns = sarg[3] + \"!\"\nb = rarg[2] * arg[1]\nreturn b + (s == \"ab!\")\n", "a", 14},
      // Jumps: out of a block inside a subroutine called from a block in a loop (the depths
      // become the call site's), into another file and back. Counter 2 skips c's step, so b
      // ends 3 + 1 and c -2 + 2, and m their sum before a takes its 100.
      {R"(
loop 3
  if counter > 0
    call SUB counter
  endif
endloop
jump THERE
*BACK
a += 100
jump DONE
*SUB
if arg[1] == 2
  b += 1
  jump SKIP
endif
c += 1
*SKIP
return
*DONE
)",
       "*THERE\nm = a + b + c\njump BACK\n", "m", 4},
      // Calls that go on in their own file, at the edges of that way: a recursion passing an
      // integer down to the 64th call, which is refused with the depth standing at 63.
      {R"(
call DOWN 1
jump DONE
*DOWN
a = arg[1]
call DOWN arg[1] + 1
return
*DONE
)",
       "*UNUSED\nreturn\n", "a", 63, 101600},
      // The line of the outermost call asked for two calls deep, from the main file, and after
      // a call into another file: the line after the one that asked for its own line.
      {R"(
taskquery out=b line=1
call OUTER
c = ret[1] - b
jump DONE
*OUTER
call INNER
return ret[1]
*INNER
taskquery out=m outerline=1
return m
*DONE
)",
       "*UNUSED\nreturn\n", "c", 1, 0},
      {R"(
taskquery out=b line=1
call THERE 4
c = ret[1] - b
jump DONE
*INNER
taskquery out=m outerline=1
return m
*DONE
)",
       "*THERE\ncall INNER arg[1]\nreturn ret[1]\n", "c", 1, 0},
      // A call whose values leave a frame made by an earlier call with more values: the first
      // call from depth 1 makes the frame of depth 2, which the second reuses with fewer.
      {R"(
call TWO 5, 6
a = ret[1]
jump DONE
*TWO
call ONE arg[1] * 10, arg[2] * 10
call ONE arg[1]
return ret[1] + argc[2]
*ONE
return arg[1] + arg[2] + argc[0]
*DONE
)",
       "*UNUSED\nreturn\n", "a", 7, 0},
      // Returns into a frame whose last call was made another way than the one before it: the
      // integer call leaves the frame of depth 1, the call with a real fills it again, and the
      // return goes on after the second call (a return after the first would add 6 to a again
      // and leave m 7); then a call into another file, whose return comes back through the
      // library, and a last call made as the first, from another command.
      {R"(
call ONE 5
a += ret[1]
if a > 10
  jump DONE
endif
call ONE 1.5
b = ret[1] * 10 + a
call LIB 2
c = ret[1]
call ONE c
m = ret[1] * 100 + b
jump DONE
*ONE
return arg[1] + 1
*DONE
)",
       "*LIB\nreturn arg[1] * 3\n", "m", 766, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string listing = std::string(kShapeVariables) + "file main.txt\n*SYSTEM_START\n" + c.body +
                          "*IDLE\nwait frames=1\njump IDLE\nfile library.txt\n" + c.library;
    ExpectSameRuns(listing);
    Run(listing, false);
    EXPECT_EQ(Int(c.name), c.expected);
    EXPECT_EQ(ShownMessage(), c.message);
  }
}

// Calls and returns of integers whose decodes are written only when something reads the
// argument slots: a recursion that notes far more decodes than are kept at once, calls of
// falling value counts left standing at the end (the wait decodes position 1 alone, so the
// positions after it show which decode wrote each), and arguments that leave the references
// as they stood before the command, name a call value or a variable, or name an element
// read with a computed subscript, before and after literals. The slots, references and values
// are the handlers'.
TEST_F(FusedTest, QuietCallsLeaveTheDecodesTheHandlersLeave) {
  struct Case {
    const char* body;
    const char* name;
    int64_t expected;
  };
  const Case cases[] = {
      // fib 10 through 177 calls, each with a computed element or a literal after the value.
      {R"(
call FIB 10, 0, a
b = ret[1]
jump DONE
*FIB
if arg[1] < 2
  jump SMALL
endif
call FIB arg[1] - 1, 0, out[arg[1] % 8]
call FIB arg[1] - 2, ret[1], 4
return ret[1] + arg[2], arg[3]
*SMALL
return arg[1] + arg[2]
*DONE
)",
       "b", 55},
      // Five values, then two, then returns of one: the nine of the call into TWO times 3, plus
      // out[3]'s 0.
      {R"(
call FIVE 1, a, arg[2], out[b], 9
c = ret[1]
jump DONE
*FIVE
call TWO arg[5], 3
return ret[1] + arg[4]
*TWO
return arg[1] * arg[2]
*DONE
)",
       "c", 27},
      // Literals first, after an assignment that named an element; then a variable, a literal
      // after it, and a return of four.
      {R"(
m = out[2] + 1
call LIT 4, 5
a = ret[1]
call LIT2 m, 6, grid[1, 2], 8
b = ret[4]
jump DONE
*LIT
return arg[1] - arg[2]
*LIT2
return arg[1], arg[2], arg[3], arg[4] + arg[1]
*DONE
)",
       "b", 9},
      // A call of a text variable, whose decode is written at once, between quiet ones.
      {R"(
call Q 1, 2, 3
call NQ s, 4
b = ret[1]
call Q 5, 6
a = ret[1]
jump DONE
*Q
return arg[1] + arg[2] + arg[3]
*NQ
return arg[2]
*DONE
)",
       "a", 11},
      // A call of two records, then one of three (which makes the first moot though noted
      // after it), then returns of one: positions 2 and 3 are the second call's, 1 the last
      // return's. Twice, so the second pass runs ops looked up already and keeps its decodes.
      {R"(
loop 2
  call TWO b
  a += ret[1]
endloop
jump DONE
*TWO
call THREE 6, 7
return ret[1]
*THREE
return arg[1] + arg[2]
*DONE
)",
       "a", 26},
      // A return whose value names a call value is the last evaluation the run makes: its
      // references stand at the end.
      {R"(
call R 2, 7
a = 1
call R 3, 8
jump DONE
*R
return arg[2] - arg[1]
*DONE
)",
       "a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string listing = std::string(kShapeVariables) + "file main.txt\n*SYSTEM_START\n" + c.body +
                          "*IDLE\nwait frames=1\njump IDLE\n";
    ExpectSameRuns(listing);
    Run(listing, false);
    EXPECT_EQ(Int(c.name), c.expected);
    EXPECT_EQ(ShownMessage(), 0);
  }
}

// The references a call, a return or an if leaves are read by whatever comes right after it:
// the label and the literals of the next call (as they stood before it), an element read with a
// computed subscript, a real value evaluated as a frame is filled, a handler's own decode, a call
// refused at the 64th level, a call with its label alone, a call into a file not yet loaded and
// an if that fails at once; each twice, as the ops are looked up before their first run.
// Everything the run leaves is the handlers'.
TEST_F(FusedTest, WhatReadsTheReferencesRightAfterACallReadsWhatTheHandlersLeave) {
  struct Case {
    const char* body;
    const char* library;
    const char* name;
    int64_t expected;
    int32_t message = 0;
  };
  const Case cases[] = {
      // A real return value naming a variable right after a return: 4 * 3 in a.
      {R"(
loop 2
  call RR 4
endloop
jump DONE
*RR
a = arg[1] * 3
call R a, 2
return r * 2
*R
return arg[2] + arg[1]
*DONE
)",
       "*UNUSED\nreturn\n", "a", 12},
      // The same right after an if that fails (after a wait, so nothing else is kept to be
      // written): 4 + 1 in a.
      {R"(
loop 2
  call RI 4
endloop
jump DONE
*RI
a = arg[1] + 1
wait frames=1
if arg[1] > 9
  a = 0
endif
return r * 2
*DONE
)",
       "*UNUSED\nreturn\n", "a", 5},
      // An element read with a computed subscript as the first value after a return: its
      // references are the last the run leaves (the calls and returns after it name no
      // variable). c is 5 + 2.
      {R"(
loop 2
  call TWO 5
endloop
jump DONE
*TWO
c = arg[1] + 2
call R arg[1], 1
call S out[ret[1]]
return
*R
return arg[1] - arg[2]
*S
return 7
*DONE
)",
       "*UNUSED\nreturn\n", "c", 7},
      // Literals right after a return, which take the references it left at positions 2 and
      // 3; no later decode covers those. c is 9 - 2.
      {R"(
loop 2
  call R 2, 9
  c = ret[1]
  call R 2, 9
  call LIT 4, 5
endloop
jump DONE
*LIT
return
*R
return arg[2] - arg[1]
*DONE
)",
       "*UNUSED\nreturn\n", "c", 7},
      // A wait (a handler) right after a return, whose literal leaves the references as the
      // return left them; then a call with its label alone and a return without values.
      {R"(
loop 2
  call R 3, 8
  wait frames=1
  c = ret[1]
  call R 2, 9
  call NONE
endloop
jump DONE
*R
return arg[2] - arg[1]
*NONE
return
*DONE
)",
       "*UNUSED\nreturn\n", "c", 5},
      // Recursion where each deeper call follows a return: the call at the 64th level is
      // refused right after the call before it, with a standing at 63.
      {R"(
call DOWN 1
jump DONE
*DOWN
call LEAF arg[1]
a = ret[1]
call DOWN ret[1]
return
*LEAF
return arg[1] + 1
*DONE
)",
       "*UNUSED\nreturn\n", "a", 63, 101600},
      // A call into the library, not yet loaded, right after a return; back from there right
      // after a return into the main file. (5 + 1) * 2 + 3.
      {R"(
loop 2
  call R 1, 2
  call THERE 5
  m = ret[1]
endloop
jump DONE
*R
return arg[1] + arg[2]
*DONE
)",
       "*THERE\ncall BACK arg[1] + 1\nreturn ret[1] + 3\n*BACK\nreturn arg[1] * 2\n", "m", 15},
      // An if that fails and closes at its end-if, inside a loop whose blocks it must leave as
      // they were, right after calls: only the first of 5 passes (counter 1) goes into the
      // block, so b ends 3 + 1.
      {R"(
loop 5
  call R counter, 3
  if ret[1] > 1
    b += 1
  endif
endloop
jump DONE
*R
return arg[2] - arg[1]
*DONE
)",
       "*UNUSED\nreturn\n", "b", 4},
      // The same 300 times in three commands a pass, so the if falls on every step of the
      // turn's checks: m counts the passes from 7.
      {R"(
loop 300
  if counter < 0
    b += 1
  endif
  m += 1
endloop
)",
       "*UNUSED\nreturn\n", "m", 307},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string listing = std::string(kShapeVariables) + "file main.txt\n*SYSTEM_START\n" + c.body +
                          "*IDLE\nwait frames=1\njump IDLE\nfile library.txt\n" + c.library;
    ExpectSameRuns(listing, 3);
    Run(listing, false, 3);
    EXPECT_EQ(Int(c.name), c.expected);
    EXPECT_EQ(ShownMessage(), c.message);
  }
}

// A task waits inside a call into another file; its state is taken there, and a new task
// resumes from that state and finishes the loop around the call. The state text and every
// value after it are the handlers'.
TEST_F(FusedTest, ATaskStateTakenMidCallResumesAsTheHandlersResume) {
  std::string listing = std::string(kShapeVariables) + R"(
file main.txt
*SYSTEM_START
taskstart name="W" label="WORKER"
wait frames=3
taskquery name="W" out=c calls=1
taskquery name="W" out=s state=1
taskend name="W"
taskstart name="V" label="WORKER" state=s
*IDLE
wait frames=1
jump IDLE
*WORKER
loop 4
  call STEP a, 3
  b += ret[1]
  m += 1
endloop
*PARK
wait frames=1
jump PARK
file library.txt
*STEP
a += arg[1] + arg[2]
wait frames=1
return arg[1] * 2 + arg[2]
)";
  ExpectSameRuns(listing, 3);
  ExpectSameRuns(listing, 20);
  Run(listing, false, 20);
  // Taken one call deep; the resumed task ends the four passes of the loop.
  EXPECT_EQ(Int("c"), 1);
  EXPECT_EQ(Int("m"), 11);
  EXPECT_EQ(ShownMessage(), 0);
}

// Every shape of a loop is taken by fused ops: loop counter, array elements read and written,
// reals, texts built and compared, a call passing a value and the return bringing one back, the
// block and loop ends and a resolved jump. Only the loop start and the wait go to handlers.
TEST_F(FusedTest, EveryShapeRunsInFusedOps) {
  std::string listing = std::string(kShapeVariables) + R"(
file main.txt
*SYSTEM_START
loop 3
  a += counter * 3
  out[counter] = out[counter - 1] + 1
  r = r * 1.5 + rs[1]
  s = "n" + str(counter)
  if s == "n2" && r > 1.0
    call SUB counter
    b += ret[1]
  endif
endloop
jump DONE
*SUB
return arg[1] * 2
*DONE
wait frames=1
)";
  ExpectSameRuns(listing);
  Run(listing, false);
  const ScriptFileRecord* file = g_ScriptFiles[0];
  ASSERT_NE(file, nullptr);
  ASSERT_NE(file->mFused, nullptr);
  int taken = 0;
  for (int32_t i = 0; i < file->mCommandCount; i++) {
    CommandHandler h = file->mHandlers[i];
    const FusedCommand& c = file->mFused[i];
    if (h == CmdLoop || h == CmdWait) {
      EXPECT_EQ(c.mOps, nullptr) << i;
      continue;
    }
    ASSERT_NE(c.mOps, nullptr) << "command " << i;
    EXPECT_NE(c.mEpoch, 0u) << "command " << i << " did not run";
    EXPECT_EQ(c.mRun, c.mOps) << "command " << i << " went to its handler";
    taken++;
  }
  EXPECT_EQ(taken, 11);
  // b starts at 3; at counter 2 (r is 6.25 by then) the call doubles 2 and b takes the 4.
  EXPECT_EQ(Int("b"), 7);
  EXPECT_EQ(Text("s"), "n3");
}

// Random programs of the shapes: integer, real and text assignments to variables and elements,
// conditions over all three, loops that read their counter, and calls with values.
class RandomShapes {
 public:
  explicit RandomShapes(uint32_t seed) : random_(seed) {}

  std::string Make() {
    text_.clear();
    Statements(0, 0, 5 + (int)(random_() % 10));
    Line(0, "jump DONE");
    Line(0, "*SUB");
    Statements(1, 0, 1 + (int)(random_() % 3));
    Line(0, "return " + Values());
    Line(0, "*DONE");
    return text_;
  }

 private:
  int Pick(int n) { return (int)(random_() % (uint32_t)n); }
  std::string Index(int size) {
    // Now and then an index outside the array, which ends the run with the same message.
    if (Pick(40) == 0) return std::to_string(size);
    return Pick(3) ? std::to_string(Pick(size)) : "(a % " + std::to_string(size) + " + " + std::to_string(size) + ") % " + std::to_string(size);
  }
  std::string IntAtom() {
    switch (Pick(12)) {
      case 0: return "out[" + Index(8) + "]";
      case 1: return "grid[" + Index(3) + ", " + Index(4) + "]";
      case 2: return "counter";
      case 3: return "arg[" + std::to_string(Pick(4)) + "]";
      case 4: return "ret[" + std::to_string(Pick(4)) + "]";
      case 5: return std::to_string(Pick(9) - 2);
      case 6: return "0x7FFFFFFFFFFFFFFF";
      case 7: return "cube[" + Index(2) + ", " + Index(3) + ", " + Index(4) + "]";
      default: {
        static const char* const names[] = {"a", "b", "c", "m"};
        return names[Pick(4)];
      }
    }
  }
  std::string RealAtom() {
    switch (Pick(8)) {
      case 0: return "rs[" + Index(4) + "]";
      case 1: return "rarg[" + std::to_string(Pick(3)) + "]";
      case 2: return "1.5";
      case 3: return "0.25";
      case 4: return "q";
      case 5: return "r";
      default: return IntAtom();
    }
  }
  std::string Numeric(int depth, bool real) {
    if (depth == 0 || Pick(3) == 0) return real ? RealAtom() : IntAtom();
    static const char* const ops[] = {"+", "-", "*", "/", "%", "&", "|", "^", "&&", "||", "==", "!=", "<", ">", "<=", ">="};
    if (Pick(10) == 0) return "-" + Numeric(depth - 1, real);
    return "(" + Numeric(depth - 1, real) + " " + ops[Pick(16)] + " " + Numeric(depth - 1, real) + ")";
  }
  std::string TextAtom() {
    switch (Pick(6)) {
      case 0: return "s";
      case 1: return "names[" + Index(3) + "]";
      case 2: return "str(" + Numeric(1, false) + ")";
      case 3: return "sarg[" + std::to_string(Pick(3)) + "]";
      case 4: return "sret[" + std::to_string(Pick(3)) + "]";
      default: return Pick(2) ? "\"ab\"" : "\"t\"";
    }
  }
  std::string Text(int depth) {
    if (depth == 0 || Pick(2) == 0) return TextAtom();
    return Text(depth - 1) + " + " + TextAtom();
  }
  std::string Condition() {
    switch (Pick(4)) {
      case 0: return TextAtom() + (Pick(2) ? " == " : " != ") + TextAtom();
      case 1: return Numeric(2, true);
      default: return Numeric(2, false);
    }
  }
  std::string Values() {
    std::string v;
    int n = Pick(4);
    for (int k = 0; k < n; k++) {
      if (k) v += ", ";
      int kind = Pick(3);
      v += kind == 0 ? Numeric(2, false) : kind == 1 ? "(" + Numeric(1, true) + " + 0.5)" : Text(1);
    }
    return v;
  }
  void Line(int indent, const std::string& line) { text_ += std::string((size_t)indent * 2, ' ') + line + "\n"; }
  void Statements(int indent, int loops, int count) {
    static const char* const assigns[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    static const char* const ints[] = {"a", "b", "c", "m"};
    for (int k = 0; k < count; k++) {
      int kind = Pick(24);
      if (kind < 6 || indent >= 3) {
        std::string target = Pick(3)   ? ints[Pick(4)]
                             : Pick(2) ? "out[" + Index(8) + "]"
                             : Pick(2) ? "grid[" + Index(3) + ", " + Index(4) + "]"
                                       : "cube[" + Index(2) + ", " + Index(3) + ", " + Index(4) + "]";
        Line(indent, target + " " + assigns[Pick(9)] + " " + Numeric(3, Pick(4) == 0));
      } else if (kind < 9) {
        std::string target = Pick(2) ? (Pick(2) ? "r" : "q") : "rs[" + Index(4) + "]";
        Line(indent, target + " " + assigns[Pick(9)] + " " + Numeric(2, true));
      } else if (kind < 11) {
        std::string target = Pick(2) ? "s" : "names[" + Index(3) + "]";
        Line(indent, target + (Pick(2) ? " = " : " += ") + Text(2));
      } else if (kind < 15) {
        Line(indent, "if " + Condition());
        Statements(indent + 1, loops, 1 + Pick(3));
        for (int j = Pick(3); j > 0; j--) {
          Line(indent, "elseif " + Condition());
          Statements(indent + 1, loops, 1 + Pick(2));
        }
        if (Pick(2)) {
          Line(indent, "else");
          Statements(indent + 1, loops, 1 + Pick(2));
        }
        Line(indent, "endif");
      } else if (kind < 17) {
        Line(indent, "loop " + std::to_string(Pick(4)));
        Statements(indent + 1, loops + 1, 1 + Pick(4));
        Line(indent, "endloop");
      } else if (kind < 19 && indent < 2) {
        std::string values = Values();
        Line(indent, "call SUB" + (values.empty() ? "" : " " + values));
      } else if (kind == 19 && loops > 0) {
        Line(indent, Pick(2) ? "break" : "continue");
      } else if (kind == 20) {
        Line(indent, Pick(4) ? "dim int c = " + Numeric(1, false) : "dim real c = 1.5");
      } else {
        Line(indent, "a = " + Numeric(2, false));
      }
    }
  }

  std::mt19937 random_;
  std::string text_;
};

TEST_F(FusedTest, RandomShapesLeaveWhatTheHandlersLeave) {
  for (uint32_t seed = 1; seed <= 150; seed++) {
    std::string body = RandomShapes(seed).Make();
    SCOPED_TRACE(body);
    ExpectSameRuns(std::string(kShapeVariables) + "file main.txt\n*SYSTEM_START\n" + body + "wait frames=1\n");
    if (HasFailure()) break;
  }
}

}  // namespace
