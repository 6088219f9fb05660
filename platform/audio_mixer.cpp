// The backend-independent sound mixer: streaming buffers, their cursors, gains and resampling,
// the frames an output may ask for again, and the choice between the sound server's stream,
// SDL's device and the null output as the device comes and goes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/headless/headless.h"
#include "platform/sdl/sdl_driver.h"
#include "platform/thread_start.h"

// What a buffer did from a mixed frame on: mixed frames count from the output's open.
struct VoiceMark {
  uint64_t at;           // the mixed-frame count where it begins
  uint64_t position;     // frames in 32.32 fixed point
  uint64_t step;         // position advance per mixed frame
  int32_t gainLeft;
  int32_t gainRight;
  bool playing;
  bool looping;
};

struct PlatSoundBuffer {
  std::vector<uint8_t> data;
  int channels;
  int bits;
  uint32_t blockAlign;
  uint32_t frames;
  uint32_t frequency;
  uint64_t position;     // frames in 32.32 fixed point
  bool playing;
  bool looping;
  int32_t volume;
  int32_t pan;
  int32_t gainLeft;      // 1.0 = 65536
  int32_t gainRight;
  bool late;             // started while the output can still place it in its queued frames
  uint64_t lateSince;    // the mixed-frame count when it started
  bool changed;          // stopped or given other gains or another rate since it was placed
  uint64_t changedAt;    // the mixed-frame count at its first such change
  // Its marks over the recent mixed frames, oldest first (a new one for every block it plays
  // in): the position of any recent frame, the one the speaker plays among them.
  std::vector<VoiceMark> marks;
  // While the output keeps history: the buffer's samples before gains, in the same ring as the
  // sums, so that its share of the queued frames can be taken out exactly.
  std::vector<int16_t> raw;
};

namespace {

// Guards the buffer list and every buffer's fields; the output thread holds it while mixing.
std::mutex g_MixLock;
std::vector<PlatSoundBuffer*> g_Buffers;
std::atomic<int> g_Rate{44100};
std::vector<int32_t> g_Sum;
std::atomic<const PlatAudioOutput*> g_Output{nullptr};
// The sums of the last mixed frames (a ring of g_HistoryFrames stereo frames), kept while the
// output may ask for them again, and the frames mixed since it began to keep them.
std::vector<int32_t> g_History;
int g_HistoryFrames = 0;
uint64_t g_Mixed = 0;
std::vector<int16_t> g_RawScratch;
// Released buffers whose sound is still in the queued frames: they go once it is taken out.
std::vector<PlatSoundBuffer*> g_Retired;
// The mixed-frame count of the frame the speaker played at the last look.
uint64_t g_Heard = 0;
// How far back the marks reach at least: past any queue of an output (a sound server's stream
// with the player's own latency included).
constexpr uint64_t MARK_SECONDS = 4;
// The play cursor may lag the mixer by the queue, but the write cursor, which says what the
// owner may fill again, never lags it more than this: the data ahead of the mixer must be there
// before the mixer gets to it (a half of a second's buffer is refilled at least 200 ms ahead of
// it). The frames an output can still give again (a sound server's queue of about 190 ms, a
// block more while it asks for one) lie within it, so the data they were mixed from is still
// there.
constexpr int WRITE_LAG_MS = 300;

int32_t GainOf(int32_t hundredthsDb) {
  if (hundredthsDb <= PLAT_VOLUME_SILENT) return 0;
  if (hundredthsDb >= 0) return 65536;
  return (int32_t)std::lround(65536.0 * std::pow(10.0, hundredthsDb / 2000.0));
}

// A negative pan attenuates the right channel, a positive one the left, as the volume does.
void UpdateGains(PlatSoundBuffer* b) {
  int64_t g = GainOf(b->volume);
  int64_t left = b->pan > 0 ? GainOf(-b->pan) : 65536;
  int64_t right = b->pan < 0 ? GainOf(b->pan) : 65536;
  b->gainLeft = (int32_t)((g * left) >> 16);
  b->gainRight = (int32_t)((g * right) >> 16);
}

template <int BITS>
inline int32_t SampleAt(const uint8_t* p) {
  if constexpr (BITS == 8) return ((int32_t)p[0] - 128) << 8;
  else return (int16_t)(p[0] | (p[1] << 8));
}

// Adds one buffer to the sum with linear interpolation; at the buffer's own rate (step 1.0)
// the fraction stays 0 and the samples pass through unchanged.
template <int BITS, int CHANNELS>
void MixVoice(PlatSoundBuffer* b, int32_t* sum, int16_t* raw, int frames) {
  const uint8_t* data = b->data.data();
  const uint32_t align = b->blockAlign;
  const uint32_t count = b->frames;
  const uint64_t step = ((uint64_t)b->frequency << 32) / (uint64_t)g_Rate;
  const int64_t gl = b->gainLeft, gr = b->gainRight;
  uint64_t pos = b->position;
  for (int i = 0; i < frames; i++) {
    uint32_t index = (uint32_t)(pos >> 32);
    if (index >= count) {
      if (!b->looping) {
        b->playing = false;
        pos = 0;
        break;
      }
      pos %= (uint64_t)count << 32;
      index = (uint32_t)(pos >> 32);
    }
    uint32_t next = index + 1;
    if (next >= count) next = b->looping ? 0 : index;
    int32_t frac = (int32_t)((pos >> 16) & 0xFFFF);
    const uint8_t* a = data + (size_t)index * align;
    const uint8_t* c = data + (size_t)next * align;
    int32_t l0 = SampleAt<BITS>(a), l1 = SampleAt<BITS>(c);
    int32_t left = l0 + (int32_t)(((int64_t)(l1 - l0) * frac) >> 16);
    int32_t right = left;
    if constexpr (CHANNELS == 2) {
      int32_t r0 = SampleAt<BITS>(a + BITS / 8), r1 = SampleAt<BITS>(c + BITS / 8);
      right = r0 + (int32_t)(((int64_t)(r1 - r0) * frac) >> 16);
    }
    sum[2 * i] += (int32_t)((left * gl) >> 16);
    sum[2 * i + 1] += (int32_t)((right * gr) >> 16);
    if (raw) raw[2 * i] = (int16_t)left, raw[2 * i + 1] = (int16_t)right;
    pos += step;
  }
  if (b->playing && (uint32_t)(pos >> 32) >= count) {
    if (b->looping) pos %= (uint64_t)count << 32;
    else b->playing = false, pos = 0;
  }
  b->position = pos;
}

// `raw`, when given, receives the buffer's samples before gains (0 where it does not play).
void MixBuffer(PlatSoundBuffer* b, int32_t* sum, int frames, int16_t* raw = nullptr) {
  if (frames <= 0) return;
  if (raw) memset(raw, 0, (size_t)frames * 2 * sizeof(int16_t));
  if (!b->playing) return;
  if (b->bits == 8) {
    if (b->channels == 1) MixVoice<8, 1>(b, sum, raw, frames);
    else MixVoice<8, 2>(b, sum, raw, frames);
  } else {
    if (b->channels == 1) MixVoice<16, 1>(b, sum, raw, frames);
    else MixVoice<16, 2>(b, sum, raw, frames);
  }
}

uint64_t StepOf(const PlatSoundBuffer* b) { return ((uint64_t)b->frequency << 32) / (uint64_t)g_Rate; }

// Notes what the buffer does from mixed frame `at` on; marks past the reach of every queue go.
void PushMark(PlatSoundBuffer* b, uint64_t at) {
  std::vector<VoiceMark>& m = b->marks;
  while (!m.empty() && m.back().at >= at) m.pop_back();
  m.push_back({at, b->position, StepOf(b), b->gainLeft, b->gainRight, b->playing, b->looping});
  uint64_t reach = std::max<uint64_t>((uint64_t)g_HistoryFrames, MARK_SECONDS * (uint64_t)g_Rate);
  size_t drop = 0;
  while (drop + 1 < m.size() && m[drop + 1].at + reach <= g_Mixed) drop++;
  if (drop) m.erase(m.begin(), m.begin() + (ptrdiff_t)drop);
}

// Where the buffer was at mixed frame `at`, as the mixer moved it, and whether it played
// there. Before its first mark it stands where that mark begins.
uint64_t PositionAt(const PlatSoundBuffer* b, uint64_t at, bool* playing) {
  const std::vector<VoiceMark>& m = b->marks;
  size_t i = m.size();
  while (i > 0 && m[i - 1].at > at) i--;
  if (i == 0) {
    *playing = false;
    return m.empty() ? b->position : m.front().position;
  }
  const VoiceMark& k = m[i - 1];
  *playing = k.playing;
  if (!k.playing) return k.position;
  unsigned __int128 end = (unsigned __int128)b->frames << 32;
  unsigned __int128 pos = (unsigned __int128)k.position + (unsigned __int128)(at - k.at) * k.step;
  if (k.looping) return (uint64_t)(pos % end);
  if (pos < end) return (uint64_t)pos;
  // A buffer played once stops at its end with its cursor back at 0.
  *playing = false;
  return 0;
}

void Clip(const int32_t* sum, int16_t* out, size_t samples) {
  for (size_t i = 0; i < samples; i++) {
    int32_t s = sum[i];
    out[i] = (int16_t)(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
  }
}

// A held-back buffer the output has not placed within a quarter second starts where the mixer
// is: an output that never asks must not lose it.
bool StillLate(const PlatSoundBuffer* b) { return b->late && g_Mixed - b->lateSince < (uint64_t)g_Rate / 4; }

// A change to a buffer whose sound is in the queued frames: the output gives those frames again
// from as close to the speaker as it can, with the buffer as it is now.
void NoteChange(PlatSoundBuffer* b) {
  if (g_HistoryFrames == 0 || b->late || b->marks.empty() || b->changed) return;
  b->changed = true;
  b->changedAt = g_Mixed;
}

void SetGains(PlatSoundBuffer* b) {
  int32_t left = b->gainLeft, right = b->gainRight;
  UpdateGains(b);
  if (b->gainLeft != left || b->gainRight != right) NoteChange(b);
}

// Stops the buffer where the mixer is; it keeps its play cursor.
void StopVoice(PlatSoundBuffer* b) {
  if (b->playing && !b->late) {
    NoteChange(b);
    b->playing = false;
    if (!b->marks.empty()) PushMark(b, g_Mixed);
  }
  b->playing = false;
  b->late = false;
}

// Tells the output, outside the mixer's lock (it takes the lock itself to give the frames
// again), that something may want placing.
void TellChanged(bool changed) {
  const PlatAudioOutput* o = g_Output;
  if (changed && o && o->Changed) o->Changed();
}

// Whether the output has something to place for the buffer.
bool Placing(const PlatSoundBuffer* b) { return b->late || b->changed; }

bool ValidRange(const PlatSoundBuffer* b, uint32_t offset, uint32_t bytes) {
  return b && offset < b->data.size() && bytes <= b->data.size();
}

// The output in use and the device's watcher. The watcher thread opens the device, watches it
// while it plays, and when it is lost hands the frames to the null output and opens it again
// later. An open takes tens of milliseconds on a running sound server and may hang for ever on
// one without its session manager, so nobody waits on the watcher: the server's stream is begun
// as the program starts (PlatAudioPrepare), and until a device or the null output takes frames
// none are mixed, so a sound played meanwhile is heard from its first frame once one does.
constexpr auto OPEN_LIMIT = std::chrono::milliseconds(3000);
constexpr auto WATCH_STEP = std::chrono::milliseconds(100);
constexpr auto RETRY_WAIT = std::chrono::milliseconds(3000);
constexpr auto STOP_LIMIT = std::chrono::milliseconds(1500);

struct DeviceWatch {
  int rate = 0;            // every device is opened at this rate
  bool wanted = false;     // PlatAudioOpen asked for sound: SDL has started, its device may be tried
  bool stop = false;       // the output is being closed
  bool decided = false;    // a device took the frames, or the null output took them without one
  bool finished = false;   // the watcher is leaving
  bool waited = false;     // the wait for the first device is over
};

// Never destroyed: a watcher stuck in an open outlives everything, even the program's end.
std::mutex& g_OutputLock = *new std::mutex;   // guards the watch and the switches between outputs
std::condition_variable& g_OutputChanged = *new std::condition_variable;
std::shared_ptr<DeviceWatch> g_Watch;
std::thread* g_Watcher;
std::thread* g_Waiter;   // ends the wait for the first device

void UseNullOutput() {
  g_NullAudioOutput.Open(g_Rate);
  g_Output = &g_NullAudioOutput;
}

// The devices an open tries, in order: a stream on the desktop's sound server, which can start
// a sound inside the frames it already holds, then SDL's device (ALSA on a machine without a
// server). A player who names SDL's driver gets SDL. Once one has opened, only it is tried
// again, so that a server that comes back is found rather than a bare card behind it.
std::vector<const PlatAudioOutput*> DevicesToTry(const PlatAudioOutput* chosen) {
  if (chosen) return {chosen};
  if (getenv("SDL_AUDIODRIVER")) return {&g_SdlAudioOutput};
  return {&g_PulseAudioOutput, &g_SdlAudioOutput};
}

// Under g_OutputLock: with no device yet, sounds play on against the null output's clock.
void DecideWithoutDevice(DeviceWatch* w, const char* why) {
  if (w->decided) return;
  w->decided = true;
  UseNullOutput();
  fprintf(stderr, "kivor: %s\n", why);
  g_OutputChanged.notify_all();
}

void WatchDevice(std::shared_ptr<DeviceWatch> w) {
  const PlatAudioOutput* chosen = nullptr;
  std::unique_lock<std::mutex> hold(g_OutputLock);
  bool lost = false;
  while (!w->stop) {
    const PlatAudioOutput* opened = nullptr;
    for (const PlatAudioOutput* candidate : DevicesToTry(chosen)) {
      // SDL's device belongs to SDL, which starts beside the server's stream: it is tried once
      // the game asks for sound.
      if (candidate == &g_SdlAudioOutput) g_OutputChanged.wait(hold, [&] { return w->wanted || w->stop; });
      if (w->stop) break;
      hold.unlock();
      bool ok = candidate->Open(w->rate);
      hold.lock();
      if (ok) {
        opened = candidate;
        break;
      }
    }
    if (opened && w->stop) {
      hold.unlock();
      opened->Close();
      hold.lock();
      break;
    }
    if (!opened) {
      if (w->wanted) DecideWithoutDevice(w.get(), "no sound device opened; sound is off until one does");
      g_OutputChanged.wait_for(hold, RETRY_WAIT, [&] { return w->stop; });
      continue;
    }
    const PlatAudioOutput& device = *opened;
    chosen = opened;
    if (g_Output == &g_NullAudioOutput) {
      g_NullAudioOutput.Close();
      fprintf(stderr, lost ? "kivor: the sound device is back\n" : "kivor: a sound device opened; sound is on\n");
    }
    w->decided = true;
    g_Output = &device;
    g_OutputChanged.notify_all();
    while (!w->stop && !device.Lost()) g_OutputChanged.wait_for(hold, WATCH_STEP);
    if (!w->stop) {
      // The voices go on against the null output's clock from where the device left them.
      UseNullOutput();
      lost = true;
      fprintf(stderr, "kivor: the sound device was lost; sound comes back when it does\n");
    }
    hold.unlock();
    device.Close();
    hold.lock();
  }
  w->finished = true;
  g_OutputChanged.notify_all();
}

// The game does not wait for the first device; this thread gives up on it after OPEN_LIMIT.
void AwaitFirstDevice(std::shared_ptr<DeviceWatch> w) {
  std::unique_lock<std::mutex> hold(g_OutputLock);
  if (!g_OutputChanged.wait_for(hold, OPEN_LIMIT, [&] { return w->decided || w->stop; }))
    DecideWithoutDevice(w.get(), "the sound device did not answer; sound is off until it does");
  w->waited = true;
  g_OutputChanged.notify_all();
}

// Under g_OutputLock: a watcher opening the device at the mixer's rate, or false without a thread.
bool StartWatch() {
  auto w = std::make_shared<DeviceWatch>();
  w->rate = g_Rate;
  g_Watcher = new (std::nothrow) std::thread;
  if (!g_Watcher || !PlatStartThread(g_Watcher, "sound device opener", [w] { WatchDevice(w); })) {
    delete g_Watcher;
    g_Watcher = nullptr;
    return false;
  }
  g_Watch = w;
  return true;
}

bool OnSdl() { return strcmp(g_Platform->name, "sdl") == 0; }

}  // namespace

void PlatAudioPrepare() {
  std::lock_guard<std::mutex> hold(g_OutputLock);
  if (!g_Watch && !g_Output) StartWatch();
}

int PlatAudioOpen(int rate) {
  if (rate < 8000 || rate > 192000) rate = 44100;
  std::unique_lock<std::mutex> hold(g_OutputLock);
  // A stream begun at the start is taken as it is when the game wants the rate it has.
  bool prepared = g_Watch && !g_Watch->wanted && g_Watch->rate == rate && OnSdl();
  if (!prepared) {
    hold.unlock();
    PlatAudioClose();
    hold.lock();
    g_Rate = rate;
  }
  if (!OnSdl()) {
    UseNullOutput();
    return g_Rate;
  }
  if (!prepared && !StartWatch()) {
    // Without a thread to open it the device stays unopened: sound is off, as on a silent server.
    UseNullOutput();
    fprintf(stderr, "kivor: no sound device opened; sound is off until one does\n");
    return g_Rate;
  }
  std::shared_ptr<DeviceWatch> w = g_Watch;
  w->wanted = true;
  g_OutputChanged.notify_all();
  if (w->decided) return g_Rate;
  g_Waiter = new (std::nothrow) std::thread;
  if (!g_Waiter || !PlatStartThread(g_Waiter, "sound device wait", [w] { AwaitFirstDevice(w); })) {
    delete g_Waiter;
    g_Waiter = nullptr;
    DecideWithoutDevice(w.get(), "the sound device did not answer; sound is off until it does");
  }
  return g_Rate;
}

void PlatAudioClose() {
  std::unique_lock<std::mutex> hold(g_OutputLock);
  if (g_Watch) {
    std::shared_ptr<DeviceWatch> w = g_Watch;
    w->stop = true;
    g_OutputChanged.notify_all();
    if (g_Waiter) {
      // It leaves at once on the stop.
      g_OutputChanged.wait(hold, [&] { return w->waited; });
      g_Waiter->join();
      delete g_Waiter;
      g_Waiter = nullptr;
    }
    // A watcher stuck in an open is left to it; it closes what it gets and leaves.
    if (g_OutputChanged.wait_for(hold, STOP_LIMIT, [&] { return w->finished; })) g_Watcher->join();
    else g_Watcher->detach();
    delete g_Watcher;
    g_Watcher = nullptr;
    g_Watch.reset();
  }
  g_NullAudioOutput.Close();
  g_Output = nullptr;
}

void PlatAudioUseOutputForTest(const PlatAudioOutput* output) {
  std::lock_guard<std::mutex> hold(g_OutputLock);
  g_Output = output;
}

bool PlatAudioIsOpen() { return g_Output != nullptr; }
int PlatAudioRate() { return g_Rate; }
const char* PlatAudioOutputName() {
  const PlatAudioOutput* o = g_Output;
  return o ? o->name : "";
}

namespace {
std::atomic<void (*)()> g_Pass{nullptr};
}  // namespace

void PlatAudioSetPass(void (*pass)()) { g_Pass = pass; }

void PlatAudioRunPass() {
  if (void (*pass)() = g_Pass) pass();
}

int PlatAudioQueuedFrames() {
  const PlatAudioOutput* o = g_Output;
  return o && o->Queued ? o->Queued() : 0;
}

void PlatAudioMix(int16_t* out, int frames) {
  if (frames <= 0) return;
  std::lock_guard<std::mutex> g(g_MixLock);
  g_Sum.assign((size_t)frames * 2, 0);
  // Copied into the rings in at most two pieces; a block longer than the ring keeps its end.
  int keep = std::min(frames, g_HistoryFrames);
  size_t at = keep ? (size_t)((g_Mixed + (uint64_t)(frames - keep)) % (uint64_t)g_HistoryFrames) : 0;
  size_t first = std::min((size_t)keep, (size_t)g_HistoryFrames - at);
  if (keep) g_RawScratch.resize((size_t)frames * 2);
  for (PlatSoundBuffer* b : g_Buffers) {
    if (StillLate(b)) continue;
    b->late = false;
    if (!b->playing) continue;
    PushMark(b, g_Mixed);
    if (!keep) {
      MixBuffer(b, g_Sum.data(), frames);
      continue;
    }
    if (b->raw.empty()) b->raw.assign((size_t)g_HistoryFrames * 2, 0);
    MixBuffer(b, g_Sum.data(), frames, g_RawScratch.data());
    const int16_t* from = g_RawScratch.data() + (size_t)(frames - keep) * 2;
    memcpy(b->raw.data() + at * 2, from, first * 2 * sizeof(int16_t));
    memcpy(b->raw.data(), from + first * 2, ((size_t)keep - first) * 2 * sizeof(int16_t));
  }
  if (keep) {
    const int32_t* from = g_Sum.data() + (size_t)(frames - keep) * 2;
    memcpy(g_History.data() + at * 2, from, first * 2 * sizeof(int32_t));
    memcpy(g_History.data(), from + first * 2, ((size_t)keep - first) * 2 * sizeof(int32_t));
  }
  g_Mixed += (uint64_t)frames;
  Clip(g_Sum.data(), out, (size_t)frames * 2);
}

void PlatAudioKeepHistory(int frames) {
  std::lock_guard<std::mutex> g(g_MixLock);
  g_HistoryFrames = frames > 0 ? frames : 0;
  g_History.assign((size_t)g_HistoryFrames * 2, 0);
  g_Mixed = 0;
  g_Heard = 0;
  for (PlatSoundBuffer* b : g_Buffers) {
    b->late = b->changed = false;
    b->marks.clear();
    b->raw.clear();
    b->raw.shrink_to_fit();
  }
  for (PlatSoundBuffer* b : g_Retired) delete b;
  g_Retired.clear();
}

namespace {

// The ring's frames from mixed frame `from` on to the end, in at most two pieces.
template <class Piece>
void ForRingPieces(uint64_t from, Piece piece) {
  uint64_t count = g_Mixed - from;
  size_t at = (size_t)(from % (uint64_t)g_HistoryFrames);
  size_t first = std::min((size_t)count, (size_t)g_HistoryFrames - at);
  piece(at, first);
  if (count > first) piece((size_t)0, (size_t)count - first);
}

// Takes the buffer's share out of the kept sums from mixed frame `from` on, mark by mark.
// Whether it had added anything there.
bool TakeOut(PlatSoundBuffer* b, uint64_t from) {
  bool any = false;
  const std::vector<VoiceMark>& m = b->marks;
  for (size_t i = 0; i < m.size(); i++) {
    uint64_t begin = std::max(m[i].at, from);
    uint64_t end = i + 1 < m.size() ? m[i + 1].at : g_Mixed;
    if (!m[i].playing || begin >= end || b->raw.empty()) continue;
    const int64_t gl = m[i].gainLeft, gr = m[i].gainRight;
    for (uint64_t f = begin; f < end; f++) {
      size_t k = (size_t)(f % (uint64_t)g_HistoryFrames) * 2;
      int32_t left = (int32_t)((b->raw[k] * gl) >> 16), right = (int32_t)((b->raw[k + 1] * gr) >> 16);
      g_History[k] -= left;
      g_History[k + 1] -= right;
      any = any || left || right;
    }
  }
  return any;
}

// Mixes the buffer again into the kept sums from mixed frame `from` on, as it is now: a start
// from its first frame there, a change from where the buffer was there. What it added before
// from there is taken out first. Whether it was heard there, before or now: a sound whose
// frames were silent either way changes nothing.
bool MixAgain(PlatSoundBuffer* b, uint64_t from) {
  if (!b->late) {
    // A change the mixer has already mixed since its start, or a buffer that never played
    // within the kept frames, has nothing to give again.
    if (b->marks.empty()) return false;
    from = std::max(from, b->marks.front().at);
    if (from >= b->changedAt) return false;
  }
  bool heard = TakeOut(b, from);
  if (!b->late) {
    bool wasPlaying;
    b->position = PositionAt(b, from, &wasPlaying);
    b->playing = b->playing && wasPlaying;
  }
  if (b->raw.empty()) b->raw.assign((size_t)g_HistoryFrames * 2, 0);
  PushMark(b, from);
  bool audible = b->gainLeft || b->gainRight;
  ForRingPieces(from, [b, audible, &heard](size_t at, size_t count) {
    int16_t* raw = b->raw.data() + at * 2;
    MixBuffer(b, g_History.data() + at * 2, (int)count, raw);
    for (size_t i = 0; audible && !heard && i < count * 2; i++) heard = raw[i] != 0;
  });
  return heard;
}

}  // namespace

int PlatAudioMixLate(int16_t* out, int back) {
  std::lock_guard<std::mutex> g(g_MixLock);
  if (back < 0) back = 0;
  if (back > g_HistoryFrames) back = g_HistoryFrames;
  if ((uint64_t)back > g_Mixed) back = (int)g_Mixed;
  bool any = !g_Retired.empty();
  for (PlatSoundBuffer* b : g_Buffers) any = any || b->late || b->changed;
  bool heard = false;
  uint64_t from = g_Mixed - (uint64_t)back;
  if (any && back > 0) {
    for (PlatSoundBuffer* b : g_Buffers)
      if (b->late || b->changed) heard = MixAgain(b, from) || heard;
    for (PlatSoundBuffer* b : g_Retired) heard = MixAgain(b, from) || heard;
  }
  // Frames that come out the same are not given again: every rewrite is a risk on some servers.
  if (heard) {
    ForRingPieces(from, [&out](size_t at, size_t count) {
      Clip(g_History.data() + at * 2, out, count * 2);
      out += count * 2;
    });
  } else {
    back = 0;
  }
  // Whatever is held back starts with the next frames mixed.
  for (PlatSoundBuffer* b : g_Buffers) b->late = b->changed = false;
  for (PlatSoundBuffer* b : g_Retired) delete b;
  g_Retired.clear();
  return back;
}

PlatSoundBuffer* PlatSoundBufferCreate(int channels, int bits, uint32_t rate, uint32_t bytes) {
  if (channels < 1 || channels > 2 || (bits != 8 && bits != 16)) return nullptr;
  uint32_t align = (uint32_t)(channels * bits / 8);
  if (bytes == 0 || bytes % align != 0 || rate < PLAT_FREQUENCY_MIN || rate > PLAT_FREQUENCY_MAX) return nullptr;
  PlatSoundBuffer* b = new (std::nothrow) PlatSoundBuffer{};
  if (!b) return nullptr;
  // Fresh buffers hold silence of their own format.
  b->data.assign(bytes, bits == 8 ? 0x80 : 0);
  b->channels = channels;
  b->bits = bits;
  b->blockAlign = align;
  b->frames = bytes / align;
  b->frequency = rate;
  UpdateGains(b);
  std::lock_guard<std::mutex> g(g_MixLock);
  g_Buffers.push_back(b);
  return b;
}

void PlatSoundBufferRelease(PlatSoundBuffer* b) {
  if (!b) return;
  bool kept;
  {
    std::lock_guard<std::mutex> g(g_MixLock);
    for (size_t i = 0; i < g_Buffers.size(); i++)
      if (g_Buffers[i] == b) {
        g_Buffers.erase(g_Buffers.begin() + (ptrdiff_t)i);
        break;
      }
    // Still sounding in the queued frames: it stays until the output has taken it out there.
    StopVoice(b);
    kept = b->changed;
    if (kept) g_Retired.push_back(b);
  }
  TellChanged(kept);
  if (!kept) delete b;
}

bool PlatSoundBufferPlay(PlatSoundBuffer* b, bool looping) {
  if (!b) return false;
  bool tell;
  {
    std::lock_guard<std::mutex> g(g_MixLock);
    bool started = !b->playing;
    if (started && g_HistoryFrames > 0) {
      b->late = true;
      b->lateSince = g_Mixed;
    } else if (b->looping != looping) {
      NoteChange(b);
    }
    b->playing = true;
    b->looping = looping;
    tell = Placing(b);
  }
  TellChanged(tell);
  return true;
}

void PlatSoundBufferStop(PlatSoundBuffer* b) {
  if (!b) return;
  bool tell;
  {
    std::lock_guard<std::mutex> g(g_MixLock);
    StopVoice(b);
    tell = Placing(b);
  }
  TellChanged(tell);
}

bool PlatSoundBufferIsPlaying(PlatSoundBuffer* b) {
  if (!b) return false;
  std::lock_guard<std::mutex> g(g_MixLock);
  return b->playing;
}

namespace {

// Under g_MixLock: the mixed-frame count of the frame the speaker plays now. The output's queue
// is asked under the lock, so no block is mixed between the two. It only moves on: a queue that
// the output reports a little longer than before would step the cursor back, and a cursor that
// stepped back reads as one that went round its whole buffer. It stands still while no output
// is in use: a stream being opened takes frames before it is, and its queue is not known yet.
uint64_t HeardFrame() {
  const PlatAudioOutput* o = g_Output;
  if (!o) return g_Heard;
  int queued = o->Queued ? o->Queued() : 0;
  uint64_t heard = g_Mixed - std::min<uint64_t>(queued > 0 ? (uint64_t)queued : 0, g_Mixed);
  g_Heard = std::max(g_Heard, heard);
  return g_Heard;
}

}  // namespace

bool PlatSoundBufferGetCursors(PlatSoundBuffer* b, uint32_t* play, uint32_t* write) {
  if (!b) return false;
  std::lock_guard<std::mutex> g(g_MixLock);
  auto cursorAt = [b](uint64_t frame) {
    bool playing;
    uint32_t cursor = (uint32_t)(PositionAt(b, frame, &playing) >> 32) * b->blockAlign;
    return cursor >= b->data.size() ? 0 : cursor;
  };
  uint64_t heard = HeardFrame();
  if (play) *play = cursorAt(heard);
  uint64_t lag = (uint64_t)g_Rate * WRITE_LAG_MS / 1000;
  if (write) *write = cursorAt(std::max(heard, g_Mixed - std::min(lag, g_Mixed)));
  return true;
}

bool PlatSoundBufferWrite(PlatSoundBuffer* b, uint32_t offset, const void* src, uint32_t bytes) {
  std::lock_guard<std::mutex> g(g_MixLock);
  if (!ValidRange(b, offset, bytes)) return false;
  size_t first = b->data.size() - offset < bytes ? b->data.size() - offset : bytes;
  memcpy(b->data.data() + offset, src, first);
  memcpy(b->data.data(), (const uint8_t*)src + first, bytes - first);
  return true;
}

bool PlatSoundBufferRead(PlatSoundBuffer* b, uint32_t offset, void* dest, uint32_t bytes) {
  std::lock_guard<std::mutex> g(g_MixLock);
  if (!ValidRange(b, offset, bytes)) return false;
  size_t first = b->data.size() - offset < bytes ? b->data.size() - offset : bytes;
  memcpy(dest, b->data.data() + offset, first);
  memcpy((uint8_t*)dest + first, b->data.data(), bytes - first);
  return true;
}

void PlatSoundBufferSetVolume(PlatSoundBuffer* b, int32_t volume) {
  if (!b) return;
  bool tell;
  {
    std::lock_guard<std::mutex> g(g_MixLock);
    b->volume = volume < PLAT_VOLUME_SILENT ? PLAT_VOLUME_SILENT : volume > 0 ? 0 : volume;
    SetGains(b);
    tell = Placing(b);
  }
  TellChanged(tell);
}

void PlatSoundBufferSetPan(PlatSoundBuffer* b, int32_t pan) {
  if (!b) return;
  bool tell;
  {
    std::lock_guard<std::mutex> g(g_MixLock);
    b->pan = pan < PLAT_PAN_LEFT ? PLAT_PAN_LEFT : pan > PLAT_PAN_RIGHT ? PLAT_PAN_RIGHT : pan;
    SetGains(b);
    tell = Placing(b);
  }
  TellChanged(tell);
}

void PlatSoundBufferSetFrequency(PlatSoundBuffer* b, uint32_t hz) {
  if (!b) return;
  bool tell;
  {
    std::lock_guard<std::mutex> g(g_MixLock);
    uint32_t was = b->frequency;
    b->frequency = hz < PLAT_FREQUENCY_MIN ? PLAT_FREQUENCY_MIN : hz > PLAT_FREQUENCY_MAX ? PLAT_FREQUENCY_MAX : hz;
    if (b->frequency != was) NoteChange(b);
    tell = Placing(b);
  }
  TellChanged(tell);
}

int32_t PlatSoundBufferGetVolume(PlatSoundBuffer* b) {
  if (!b) return PLAT_VOLUME_SILENT;
  std::lock_guard<std::mutex> g(g_MixLock);
  return b->volume;
}

int32_t PlatSoundBufferGetPan(PlatSoundBuffer* b) {
  if (!b) return 0;
  std::lock_guard<std::mutex> g(g_MixLock);
  return b->pan;
}

uint32_t PlatSoundBufferGetFrequency(PlatSoundBuffer* b) {
  if (!b) return 0;
  std::lock_guard<std::mutex> g(g_MixLock);
  return b->frequency;
}
