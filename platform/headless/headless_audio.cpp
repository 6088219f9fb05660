// The null sound output: takes mixed frames as time passes, so sounds play out and end on time
// where no device plays them, or leaves them to a test that takes frames itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/headless/headless_local.h"
#include "platform/thread_start.h"

namespace {

// At most this much time is taken per step: a clock that jumps ahead (a sleep of the thread
// that owns it, a box answered later in game time) is caught up with in steps the sound
// thread's refills keep pace with.
constexpr uint32_t STEP_LIMIT_MS = 50;
constexpr auto STEP_WAIT = std::chrono::milliseconds(5);

std::atomic<bool> g_ByHand{false};
// Never destroyed: a program may end (exit) with the output open.
std::mutex& g_Lock = *new std::mutex;
std::condition_variable& g_Wake = *new std::condition_variable;
std::thread* g_Thread;
bool g_Stop;
uint32_t (*g_Ticks)();
int g_Rate;
// What has been taken, under g_Lock: the clock time taken up to, the milliseconds and frames
// since counting began (the frames of the milliseconds, their fraction carried), and on which
// clock counting began.
bool g_Counting;
bool g_CountingGameTime;
uint32_t g_Last;
uint64_t g_MsTaken, g_FramesTaken;

// The headless backend's own clock is game time: the thread that moves it takes the frames.
bool OnGameTime() { return g_Ticks == g_HeadlessDriver.GetTicks && HeadlessClockIsGameTime(); }

// Takes the frames of the time from the last step up to `now`: one step of at most
// STEP_LIMIT_MS, or with `everyStep` every step, each followed by the sound thread's pass.
void TakeUpTo(uint32_t now, bool gameTime, std::unique_lock<std::mutex>& hold, std::vector<int16_t>& scratch) {
  int32_t ms = (int32_t)(now - g_Last);
  // Counting begins afresh on another clock, after frames taken by hand, and when the clock
  // was set back (a test's reset).
  if (!g_Counting || g_CountingGameTime != gameTime || ms < 0) {
    g_Counting = true;
    g_CountingGameTime = gameTime;
    g_Last = now;
    g_MsTaken = g_FramesTaken = 0;
    return;
  }
  while (ms > 0) {
    uint32_t step = (uint32_t)ms < STEP_LIMIT_MS ? (uint32_t)ms : STEP_LIMIT_MS;
    g_Last += step;
    ms -= (int32_t)step;
    g_MsTaken += step;
    uint64_t due = g_MsTaken * (uint64_t)g_Rate / 1000;
    int frames = (int)(due - g_FramesTaken);
    g_FramesTaken = due;
    if (frames > 0) {
      scratch.resize((size_t)frames * 2);
      hold.unlock();
      PlatAudioMix(scratch.data(), frames);
      if (gameTime) PlatAudioRunPass();
      hold.lock();
    }
    if (!gameTime) return;
  }
}

void TakeFrames() {
  std::vector<int16_t> scratch;
  std::unique_lock<std::mutex> hold(g_Lock);
  while (!g_Wake.wait_for(hold, STEP_WAIT, [] { return g_Stop; })) {
    if (g_ByHand) {
      g_Counting = false;
      continue;
    }
    // Game time is taken by the thread that moves it (HeadlessAudioKeepUp).
    if (OnGameTime()) continue;
    TakeUpTo(g_Ticks(), false, hold, scratch);
  }
}

void NullClose() {
  std::thread* ending;
  {
    std::lock_guard<std::mutex> g(g_Lock);
    g_Stop = true;
    ending = g_Thread;
    g_Thread = nullptr;
  }
  g_Wake.notify_all();
  if (!ending) return;
  ending->join();
  delete ending;
}

bool NullOpen(int rate) {
  if (rate <= 0) return false;
  // A program that ends with the output open stops the thread before the mixer's buffers go.
  static bool stopAtExit = atexit(NullClose) == 0;
  (void)stopAtExit;
  std::lock_guard<std::mutex> g(g_Lock);
  if (g_Thread) return true;
  g_Stop = false;
  g_Rate = rate;
  g_Ticks = g_Platform->GetTicks;
  // Game time is counted from its 0: the frames by game time t are the same in every run.
  g_Counting = OnGameTime();
  g_CountingGameTime = true;
  g_Last = 0;
  g_MsTaken = g_FramesTaken = 0;
  g_Thread = new (std::nothrow) std::thread;
  if (g_Thread && PlatStartThread(g_Thread, "headless sound", [] { TakeFrames(); })) return true;
  delete g_Thread;
  g_Thread = nullptr;
  return false;
}

}  // namespace

void HeadlessAudioKeepUp(uint32_t now) {
  static std::vector<int16_t>& scratch = *new std::vector<int16_t>;
  std::unique_lock<std::mutex> hold(g_Lock);
  if (!g_Thread || g_Stop || g_ByHand || !OnGameTime()) return;
  // What was asked for at the time the clock leaves starts there.
  hold.unlock();
  PlatAudioRunPass();
  hold.lock();
  if (!g_Thread || g_Stop || g_ByHand) return;
  TakeUpTo(now, true, hold, scratch);
}

PlatAudioOutput g_NullAudioOutput = {"null", NullOpen, NullClose, nullptr, nullptr, nullptr};

void HeadlessSetAudioByHand(bool byHand) { g_ByHand = byHand; }
