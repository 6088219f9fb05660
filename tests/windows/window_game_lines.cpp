// The desktop window games' shared script lines: the ready note and clicks, the mode keys, the Q key.
#include "tests/windows/window_game_lines.h"

// The text stops inside the *LOOP body with no jump back, so the loop's own lines and then
// LoopEndLines, which jumps, must follow it.
std::string ReadyLoopLines(const std::string& prefix) {
  // Clearing click after noting it keeps one click from being noted again on every later frame.
  return R"(wait frames=2
note = ")" + prefix + R"(: ready"
enginecall code=51 text=note
*LOOP
wait frames=1
if click != 0
  note = ")" + prefix + R"(: click " + str(mx) + "," + str(my)
  enginecall code=51 text=note
  click = 0
endif
)";
}

// The key codes are uppercase ASCII: 77 M, 70 F, 87 W, 73 I.
std::string WindowKeyLines(const std::string& prefix) {
  return R"(if lastkey == 77
  window window=0 maximize=1
endif
if lastkey == 70
  window window=0 fullscreen=1
endif
if lastkey == 87
  window window=0 fullscreen=0
endif
if lastkey == 73
  windowquery window=0 out=m maximized=1
  windowquery window=0 out=f fullscreen=1
  windowquery window=0 out=cw clientwidth=1
  windowquery window=0 out=ch clientheight=1
  note = ")" + prefix + R"(: info " + str(m) + " " + str(f) + " " + str(cw) + "x" + str(ch)
  enginecall code=51 text=note
endif
)";
}

// Resetting lastkey before the jump makes each key act on one frame only; Q (81) ends first.
std::string LoopEndLines() {
  return R"(if lastkey == 81
  end
endif
lastkey = 0
jump LOOP
)";
}
