// The layer commands' view of the argument slots: parameters by number, the layer name and
// the result variable.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/engine.h"
#include "layers/layer_args.h"
#include "script/script_set.h"
#include "script/task.h"
#include "script/vars.h"

namespace {

// The command code given to the last DecodeLayerArguments call; CurrentCommandName and
// CurrentParameterName read it, so they describe whatever command was decoded most recently.
int g_DecodedCommand;

// Layer parameters are numbered from 1 while ParamPosition counts from 0; a position of 0 means
// the parameter was not given.
int Position(int param) { return ParamPosition(param - 1); }

// The array element a result reference names, or -1 when the stored index is negative or beyond 32
// bits.
int32_t ResultElement(int position) {
  int64_t e = g_ArgRefElement[position];
  return e >= 0 && e <= INT32_MAX ? int32_t(e) : -1;
}

}  // namespace

// Must run before any other accessor here, since the argument slots and g_DecodedCommand both come
// from this decode.
int DecodeLayerArguments(int code) {
  g_DecodedCommand = code;
  return DecodeCommandArguments(code);
}

bool ArgGiven(int param) { return Position(param) != 0; }

// An absent parameter reads slot 0, so callers check ArgGiven first when absence matters.
int64_t ArgInt(int param) { return g_ArgInteger[Position(param)]; }

const char* ArgText(int param) {
  int p = Position(param);
  // An absent parameter and a null string both read as "".
  return p && g_ArgString[p] ? g_ArgString[p] : "";
}

int32_t ArgOperator(int param) { return g_ArgOperator[Position(param)]; }

const char* CurrentCommandName() {
  const char* name = g_CommandDefs[g_DecodedCommand].mName;
  return name ? name : "";
}

const char* CurrentParameterName(int param) { return CommandParamName(g_DecodedCommand, param - 1); }

// With name "bg", number 3 and size 8, the suffix is ".3", room is 6, "bg" is copied and the
// result is "bg.3". When the suffix alone does not fit, room is 1 and the name is dropped.
void AppendLayerNumber(char* out, size_t size, const char* name, int64_t number) {
  char suffix[24];
  snprintf(suffix, sizeof suffix, ".%" PRId64, number);
  // The name is cut first, on a character boundary, so the number always stays whole.
  size_t room = size > strlen(suffix) ? size - strlen(suffix) : 1;
  CopyTextBounded(out, room, name);
  if (strlen(out) + strlen(suffix) < size) strcat(out, suffix);
}

// With parameter 2 given, the name becomes name.number and the kind is reported as 0; otherwise
// the kind comes from NormalizeObjectPath. Both paths return -1 when normalisation fails.
int32_t NormalizeLayerArgument(char* path) {
  char name[OBJECT_PATH_BYTES];
  if (ArgGiven(2)) AppendLayerNumber(name, sizeof name, ArgText(1), ArgInt(2));
  else CopyTextBounded(name, sizeof name, ArgText(1));
  int32_t kind = NormalizeObjectPath(path, name, g_LayerFolder, false);
  if (kind < 0) return -1;
  return ArgGiven(2) ? 0 : kind;
}

void StoreResultInt(int param, int64_t value) {
  int p = Position(param);
  // Nothing is stored when the result parameter was not given.
  if (p) StoreIntElement(g_ArgReference[p], ResultElement(p), value);
}

void StoreResultText(int param, const char* text) {
  int p = Position(param);
  if (p) StoreStringElement(g_ArgReference[p], ResultElement(p), text);
}

void ClearResult(int param) {
  int p = Position(param);
  const VarRecord* var = p ? GetVariable(g_ArgReference[p]) : nullptr;
  if (!var) return;
  // Variables of any other type are left unchanged.
  if (var->mType == VAR_INT) StoreIntElement(g_ArgReference[p], ResultElement(p), 0);
  else if (var->mType == VAR_REAL) StoreRealElement(g_ArgReference[p], ResultElement(p), 0.0);
  else if (var->mType == VAR_STRING) StoreStringElement(g_ArgReference[p], ResultElement(p), "");
}
