// The runtime playing a game on a real desktop, for the desktop tests: the game, the window
// manager, and what the screen shows.
#include "tests/windows/desktop_game.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/runtime_process.h"
#include "tests/windows/window_game_lines.h"
#include "tools/lib/assembler.h"
#include "tools/lib/title_images.h"

namespace {

using Clock = std::chrono::steady_clock;

// User settings of 32 words, each one no setting knows (so each keeps its default), but for
// those the game asks for: GPU drawing, and the monitor's display mode kept in full screen.
std::string UserSettings(const GameSpec& g) {
  // Each word is written low byte first, so 1 becomes 01 00 00 00 and 0xFFFFFFFF becomes four 0xFF
  // bytes.
  std::string words;
  for (int i = 0; i < 32; i++) {
    // Word 8 becomes 0 only when the game asks for GPU drawing, and word 6 becomes 1 only when it
    // asks to keep the display mode. Every other word is 0xFFFFFFFF.
    uint32_t v = i == 8 && g.gpu ? 0 : i == 6 && g.keepDisplayMode ? 1 : 0xFFFFFFFFu;
    for (int b = 0; b < 4; b++) words += (char)(v >> (8 * b) & 0xFF);
  }
  return words;
}

// The variables bound with @ read runtime values by number. The listing then runs its setup, a
// ready loop, and a reaction for each key. Each reaction writes a "win: ..." line through
// enginecall code=51, and Game::Line and Game::Count read those lines from debuglog.txt. The
// window title "Win" is what Game::Ready searches for.
std::string Listing(const GameSpec& g) {
  return "config width=" + std::to_string(g.width) + " height=" + std::to_string(g.height) + " title=\"Win\" show=1 " +
         g.config + R"(
global int lastkey@135
global int click@136
global int mx@123
global int my@128
global int closed@109
global int keyhold@134[1024]
global str answer = ""
global int m = 0
global int f = 0
global int cw = 0
global int ch = 0
global int wx = 0
global int wy = 0
global int mon = 0
global str note = ""
file start.txt
*SYSTEM_START
layer name="bg" file="bg.bmp" priority=0 visible=1
)" + g.setup + R"(
)" + ReadyLoopLines("win") + R"(if closed != 0
  closed = 0
  note = "win: close"
  enginecall code=51 text=note
endif
)" + WindowKeyLines("win") + R"(if lastkey == 72
  window window=0 minimize=1
  wait frames=30
  window window=0 minimize=0
  note = "win: shown"
  enginecall code=51 text=note
endif
if lastkey == 67
  note = "win: cursor " + str(mx) + "," + str(my)
  enginecall code=51 text=note
endif
if lastkey == 79
  windowquery window=0 out=wx x=1
  windowquery window=0 out=wy y=1
  windowquery window=0 out=mon monitor=1
  note = "win: where " + str(wx) + "," + str(wy) + " monitor " + str(mon)
  enginecall code=51 text=note
endif
if keyhold[1] == 1
  note = "win: press"
  enginecall code=51 text=note
endif
if lastkey == 84
  messagebox caption="Name" text="Who?" default="Anon" dialog=1 input=answer
  note = "win: typed " + answer
  enginecall code=51 text=note
endif
if lastkey == 80
  note = "win: ping"
  enginecall code=51 text=note
endif
)" + LoopEndLines();
}

// Where the picture lies along a line of the client area: the first and last of `count` pixels
// from (x, y) on, a step (dx, dy) apart, that are not black (the letterbox around the picture is
// black), as screen columns for a row and screen rows for a column.
struct Span {
  // Both fields stay -1 when no pixel along the line is non-black.
  int first = -1, last = -1;
};
// Walks count pixels from (x, y), skipping black ones. For a row it records x, and for a column it
// records y. For example, with a letterbox over columns 0 to 99 and the picture over 100 to 539, a
// row gives first 100 and last 539.
Span PictureAlong(const std::vector<uint8_t>& rgb, int screenWidth, int x, int y, int dx, int dy, int count) {
  Span s;
  for (int i = 0; i < count; i++, x += dx, y += dy) {
    // Three bytes per pixel in R, G, B order. The caller keeps the walk inside the screen.
    const uint8_t* p = &rgb[((size_t)y * screenWidth + x) * 3];
    if (!(p[0] | p[1] | p[2])) continue;
    if (s.first < 0) s.first = dx ? x : y;
    s.last = dx ? x : y;
  }
  return s;
}

}  // namespace

// Spawned as a whole: this process has threads (a sanitizer's among them), so nothing may run
// between a fork and the new program.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& errPath,
            const std::map<std::string, std::string>& env) {
  // Starts from this process's environment minus every name given in env. Then only names with a
  // non-empty value are added back, so an empty value removes a variable. Game::Start uses this to
  // drop KIVOR_PLATFORM when no platform is given.
  std::vector<std::string> environment;
  for (char** e = environ; *e; e++) {
    std::string entry = *e;
    if (!env.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (!value.empty()) environment.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  // posix_spawn takes char pointers. The strings in argv and environment outlive the call, so
  // these pointers stay valid while it runs.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The child's standard output is discarded, and its standard error goes to errPath, truncated
  // and created with mode 0600.
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0]. Any failure is reported as pid -1.
  if (posix_spawnp(&pid, args[0], &files, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// Polls every 50 ms until the deadline, then checks once more, so a condition met during the last
// sleep still counts.
bool WaitUntil(int seconds, const std::function<bool()>& done) {
  for (auto deadline = Clock::now() + std::chrono::seconds(seconds); Clock::now() < deadline; WallSleep(50))
    if (done()) return true;
  return done();
}


// The picture has a one-pixel white ring at its edges and a black square over 16..79 in both
// directions. Everything else is B 200, G 80, R 40, which is never black, so outside the square
// every pixel counts as picture for PictureAlong.
std::string GamePicture(int width, int height) {
  return MakeBmp24(width, height, [&](int x, int y, uint8_t bgr[3]) {
    bool ring = x == 0 || y == 0 || x == width - 1 || y == height - 1;
    bool square = x >= 16 && x < 80 && y >= 16 && y < 80;
    bgr[0] = ring ? 255 : square ? 0 : 200;
    bgr[1] = ring ? 255 : square ? 0 : 80;
    bgr[2] = ring ? 255 : square ? 0 : 40;
  });
}

// Waits up to 120 s for the root window to carry _NET_SUPPORTING_WM_CHECK, the property an EWMH
// window manager sets. On timeout it records a failure with the manager's standard error, but the
// object is still built.
WindowManager::WindowManager(const std::vector<std::string>& argv) {
  pid_ = Spawn(argv, folder_.path() + "/manager.txt");
  if (!WaitUntil(120, [] {
        return ProgramOutput("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
      }))
    ADD_FAILURE() << "no window manager: " << ReadWholeFile(folder_.path() + "/manager.txt");
}

// Asks the manager to end, then waits up to 30 s for it.
WindowManager::~WindowManager() {
  kill(pid_, SIGTERM);
  WaitForEnd(pid_, 30);
}

// Waits only when a process is still recorded; Exit and Running set pid_ to -1 once the process
// has been reaped.
Game::~Game() {
  if (pid_ > 0) WaitForEnd(pid_, 0);
}

// Assembles the listing and adds bg.bmp at the game's size, the file the listing's first layer
// loads. It packs the set into the folder, and writes the settings file only when a setting
// differs from its default. The runtime then starts with dummy audio, KIVOR_PLATFORM set to "sdl"
// or removed, and DISPLAY only when one is given.
bool Game::Start(const std::string& display, bool platformGiven) {
  AssembledSet set;
  if (!AssembleListing(Listing(spec_), &set)) {
    ADD_FAILURE() << set.error;
    return false;
  }
  set.files["bg.bmp"] = GamePicture(spec_.width, spec_.height);
  if (!WritePackedSet(folder_.path(), set)) return false;
  if (spec_.gpu || spec_.keepDisplayMode) folder_.Write("kvcfg.dat", UserSettings(spec_));
  std::map<std::string, std::string> env = {{"SDL_AUDIODRIVER", "dummy"}, {"KIVOR_PLATFORM", platformGiven ? "sdl" : ""}};
  if (!display.empty()) env["DISPLAY"] = display;
  // Mesa's software rasterizer, all a test machine may have, is taken only when named.
  if (spec_.gpu) env["KIVOR_GPU"] = "gl";
  pid_ = Spawn({std::string(KIVOR_BINARY_DIR) + "/kivor", "--game", folder_.path()}, folder_.path() + "/stderr.txt",
               env);
  return pid_ > 0;
}

// Rereads the whole log on each poll, for up to 60 s, and takes the n-th line that starts with
// prefix, counting from 1. When none appears, it returns an empty string and reports the runtime's
// standard error.
std::string Game::Line(const std::string& prefix, int n) {
  std::string found;
  WaitUntil(60, [&] {
    std::istringstream log(ReadWholeFile(folder_.path() + "/debuglog.txt"));
    std::string line;
    int seen = 0;
    while (std::getline(log, line))
      if (line.rfind(prefix, 0) == 0 && ++seen == n) {
        found = line;
        return true;
      }
    return false;
  });
  if (found.empty()) ADD_FAILURE() << "no line " << n << " \"" << prefix << "\"; the runtime said: " << Stderr();
  return found;
}

// Counts the lines that start with prefix in the log as it is now, without waiting.
int Game::Count(const std::string& prefix) {
  std::istringstream log(ReadWholeFile(folder_.path() + "/debuglog.txt"));
  std::string line;
  int seen = 0;
  while (std::getline(log, line)) seen += line.rfind(prefix, 0) == 0;
  return seen;
}

// After the listing's ready line, searches for a visible window titled exactly Win. It drops
// xdotool's trailing newline so that id_ can be pasted into later commands.
bool Game::Ready() {
  if (Line("win: ready").empty()) return false;
  WaitUntil(60, [&] {
    id_ = ProgramOutput("xdotool search --onlyvisible --name '^Win$' 2>/dev/null | head -1");
    while (!id_.empty() && id_.back() == '\n') id_.pop_back();
    return !id_.empty();
  });
  return !id_.empty();
}

// Keys go to the focused window, so the script first activates the window, with a 10 s limit. It
// then retries focusing up to 300 times, 0.1 s apart, stops as soon as the focus is that window,
// and only then sends the keys.
void Game::KeysTo(const std::string& id, const std::string& keys) {
  PlatStartProcess({"/bin/sh", "-c",
                    "timeout 10 xdotool windowactivate --sync " + id + " 2>/dev/null; for i in $(seq 300); do "
                    "xdotool windowfocus " + id + " 2>/dev/null; [ \"$(xdotool getwindowfocus)\" = " + id +
                        " ] && break; sleep 0.1; done; xdotool key " + keys},
                   true);
}

// Reads the position and size from xwininfo's text. A field that is not found gives -1, so a lost
// window never matches a size.
Rect Game::Client() const {
  std::string info = ProgramOutput("xwininfo -id " + id_ + " 2>/dev/null");
  Rect r;
  auto field = [&](const char* name) {
    size_t at = info.find(name);
    return at == std::string::npos ? -1 : atoi(info.c_str() + at + strlen(name));
  };
  r.x = field("Absolute upper-left X:");
  r.y = field("Absolute upper-left Y:");
  r.width = field("Width:");
  r.height = field("Height:");
  return r;
}

// Polls the client size for up to 60 s.
bool Game::WaitForClient(int width, int height) {
  return WaitUntil(60, [&] {
    Rect r = Client();
    return r.width == width && r.height == height;
  });
}

// n is one past the current count, so only a line written after this call can answer. A key may be
// lost, so it is sent up to six times, with a 10 s wait after each. Line then waits for the n-th
// line, which is the first answer even if more than one key got through.
std::string Game::Ask(const std::string& key, const std::string& prefix) {
  int n = Count(prefix) + 1;
  for (int i = 0; i < 6; i++) {
    Keys(key);
    if (WaitUntil(10, [&] { return Count(prefix) >= n; })) break;
  }
  return Line(prefix, n);
}

// The same retry as Ask, with the caller's condition: up to six sends of the key, each followed by
// a wait of up to 15 s.
bool Game::Press(const std::string& key, const std::function<bool()>& done) {
  for (int i = 0; i < 6; i++) {
    Keys(key);
    if (WaitUntil(15, done)) return true;
  }
  return false;
}

bool Game::PressUntilClient(const std::string& key, int width, int height) {
  return Press(key, [&] {
    Rect r = Client();
    return r.width == width && r.height == height;
  });
}

// Sends q until the process has ended, then reaps it for its status.
int Game::Quit() {
  Press("q", [&] { return !Running(); });
  return Exit();
}

// Returns the exit code only for a normal exit. An end by signal, or no status at all, gives -1.
// status_ may already hold what Running collected.
int Game::Exit() {
  if (pid_ > 0) status_ = WaitForEnd(pid_, 60);
  pid_ = -1;
  return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Polls without blocking. Once the process has been reaped, status_ holds its status and pid_
// becomes -1, so it is never waited for again.
bool Game::Running() {
  if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

std::string Game::Stderr() const { return ReadWholeFile(folder_.path() + "/stderr.txt"); }

// The whole screen, R, G, B per pixel; empty when it could not be taken.
std::vector<uint8_t> Screen(const std::string& folder, int width, int height) {
  // Grabs the root window as raw 8-bit RGB with ImageMagick's import. The result is kept only when
  // its size is exactly width * height * 3, which fails when the screen has another size.
  std::string path = folder + "/screen.rgb";
  if (PlatStartProcess({"import", "-window", "root", "-depth", "8", "rgb:" + path}, true) != 0) return {};
  std::string bytes = ReadWholeFile(path);
  if (bytes.size() != (size_t)width * height * 3) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Fits the game picture into the area at its own aspect ratio, centred. For a 320x240 game in an
// 800x800 area, 800 > 240 * 800 / 320 = 600, so the picture is 800x600, placed 100 pixels down.
Rect FittedPicture(int gw, int gh, const Rect& area) {
  Rect p;
  if ((double)area.height > (double)gh * area.width / gw) {
    p.width = area.width;
    p.height = (int)((int64_t)gh * area.width / gw);
  } else {
    p.width = (int)((int64_t)gw * area.height / gh);
    p.height = area.height;
  }
  p.x = area.x + (area.width - p.width) / 2;
  p.y = area.y + (area.height - p.height) / 2;
  return p;
}

// Waits up to 60 s for a row and a column through the middle of the expected rectangle, scanned
// across the whole client area, to start and end exactly at its edges. It then checks that a mouse
// position and a click map back into game coordinates.
void ExpectPictureAndClicks(Game& game, const Rect& want, int screenWidth, int screenHeight, int clicks) {
  Span row, column;
  WaitUntil(60, [&] {
    std::vector<uint8_t> rgb = Screen(game.Folder(), screenWidth, screenHeight);
    if (rgb.empty()) return false;
    Rect client = game.Client();
    row = PictureAlong(rgb, screenWidth, client.x, want.y + want.height / 2, 1, 0, client.width);
    column = PictureAlong(rgb, screenWidth, want.x + want.width / 2, client.y, 0, 1, client.height);
    return row.first == want.x && row.last == want.x + want.width - 1 && column.first == want.y &&
           column.last == want.y + want.height - 1;
  });
  EXPECT_EQ(row.first, want.x);
  EXPECT_EQ(row.last, want.x + want.width - 1);
  EXPECT_EQ(column.first, want.y);
  EXPECT_EQ(column.last, want.y + want.height - 1);
  // A point three quarters across and a quarter down the picture.
  int sx = want.x + want.width * 3 / 4, sy = want.y + want.height / 4;
  // Maps the screen point back to game pixels. For an 800-pixel-wide picture of a 320-wide game,
  // 600 pixels in gives 600 * 320 / 800 = 240.
  int gx = (int)((int64_t)(sx - want.x) * game.Spec().width / want.width);
  int gy = (int)((int64_t)(sy - want.y) * game.Spec().height / want.height);
  std::string point = std::to_string(gx) + "," + std::to_string(gy);
  PlatStartProcess({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy)}, true);
  std::string seen;
  // The pointer move may reach the game after a key, so a fresh cursor line is asked for until one
  // matches the point.
  WaitUntil(60, [&] { return (seen = game.Ask("c", "win: cursor ")) == "win: cursor " + point; });
  EXPECT_EQ(seen, "win: cursor " + point);
  PlatStartProcess({"xdotool", "click", "1"}, true);
  // clicks is how many click lines the game should have written by now, counting this one, so the
  // clicks-th line must be this click at the same point.
  EXPECT_EQ(game.Line("win: click ", clicks), "win: click " + point);
}

