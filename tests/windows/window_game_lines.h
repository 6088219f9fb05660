// The script lines both desktop window games share: the ready note and frame loop that notes
// clicks, keys that change the window's mode and a line that reports it, and the loop's end.
#pragma once

#include <string>

// Each line is sent through enginecall 51 as "<prefix>: ...". The game declares lastkey@135,
// click@136, mx@123, my@128, the integers m, f, cw and ch and the text note.

// Script lines that wait two frames, note "<prefix>: ready", and open the frame loop *LOOP, which
// waits a frame and notes a click as "<prefix>: click X,Y".
std::string ReadyLoopLines(const std::string& prefix);

// Script lines, for the frame loop, that answer M maximise, F full screen, W window mode and I
// a line "<prefix>: info M F WxH" (maximised, full screen, client size).
std::string WindowKeyLines(const std::string& prefix);

// Script lines that close the frame loop: Q ends the game, any other key is forgotten.
std::string LoopEndLines();
