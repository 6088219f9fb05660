// Sound as a player hears it through real sound servers: the runtime started as a program with
// the SDL backend on a private PulseAudio, or PipeWire with and without its session manager,
// each in a D-Bus session of its own, the sink's monitor recorded. A sound ends on time with no
// server at all and ALSA keeps quiet; a server that never answers costs a few seconds at the
// start, not the game; a server killed and started again gets its sound back; a tone plays
// without gaps, idle and with the other cores busy. Skipped cleanly where a tool is missing.
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/runtime_process.h"
#include "tools/lib/assembler.h"
#include "tools/lib/wave_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int RATE = 44100;
constexpr int TONE_HZ = 1000;
constexpr int TONE_LEVEL = 8000;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool ChildRuns() { return getenv("KIVOR_SOUND_SERVER_CHILD") != nullptr; }

// How long the long tone plays: 10 minutes, or KIVOR_GAP_MINUTES.
int LongSeconds() {
  const char* minutes = getenv("KIVOR_GAP_MINUTES");
  return (int)((minutes ? atof(minutes) : 10.0) * 60);
}

// The cores this process may run on (a test run pinned with taskset keeps to its own).
unsigned CoresToUse() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency();
  return (unsigned)CPU_COUNT(&set);
}

// The scheduling of the runtime's thread that feeds the sound server (libpulse's loop thread):
// "realtime N" or "nice N"; "" when it is not found.
std::string FeederPriority(pid_t runtime) {
  std::string tasks = "/proc/" + std::to_string(runtime) + "/task/";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return "";
  std::string found;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || ReadWholeFile(tasks + e->d_name + "/comm") != "threaded-ml\n") continue;
    std::string stat = ReadWholeFile(tasks + e->d_name + "/stat");
    // The fields after the name in parentheses: nice is the 19th field, the policy the 41st.
    std::vector<std::string> fields;
    size_t at = stat.rfind(')');
    for (size_t p = at + 2; at != std::string::npos && p < stat.size();) {
      size_t end = stat.find(' ', p);
      fields.push_back(stat.substr(p, end == std::string::npos ? std::string::npos : end - p));
      if (end == std::string::npos) break;
      p = end + 1;
    }
    if (fields.size() < 39) continue;
    int policy = atoi(fields[38].c_str()), priority = atoi(fields[37].c_str()), nice = atoi(fields[16].c_str());
    found = policy == SCHED_FIFO || policy == SCHED_RR ? "realtime " + std::to_string(priority) : "nice " + std::to_string(nice);
  }
  closedir(dir);
  return found;
}

// One second of a 1 kHz tone: no two samples in a row near zero, so any run of silence in a
// recording of it is a gap.
std::string ToneWave(int seconds) {
  std::vector<int16_t> s((size_t)RATE * seconds);
  for (size_t i = 0; i < s.size(); i++)
    s[i] = (int16_t)std::lround(TONE_LEVEL * std::sin(2 * M_PI * TONE_HZ * (double)i / RATE));
  return WaveFile(1, 1, RATE, 16, Pcm16(s));
}

// Plays the tone once (or `loopFrames` frames of it looped) and writes to its debug log when
// it starts and how many frames passed until `playing` turned 0, then ends.
std::string ToneGame(int loopFrames) {
  std::string play = loopFrames ? "loops=0" : "loops=1";
  std::string wait = loopFrames ? "  if frames >= " + std::to_string(loopFrames) + "\n    break\n  endif\n"
                                : "  soundquery name=\"tone\" playing=1 out=playing\n  if playing == 0\n    break\n  endif\n";
  return "config width=160 height=48 title=\"Tone\" show=1 sound=1\n"
         "global str note = \"\"\nglobal int playing = 1\nglobal int frames = 0\n"
         "file start.txt\n*SYSTEM_START\n"
         "sound name=\"tone\" file=\"tone.wav\" " + play + " play=1\n"
         "note = \"tone playing\"\nenginecall code=51 text=note\n"
         "loop 100000\n  wait frames=1\n  frames += 1\n" + wait + "endloop\n"
         "note = \"tone ended after \" + str(frames) + \" frames\"\nenginecall code=51 text=note\nend\n";
}

void Stop(pid_t* pid, int signal = SIGTERM) {
  if (*pid <= 0) return;
  kill(*pid, signal);
  if (WaitForEnd(*pid, 10) == -1) kill(*pid, SIGKILL);
  *pid = -1;
}

bool Until(double seconds, const std::function<bool()>& done) {
  auto start = Clock::now();
  while (!done()) {
    if (SecondsSince(start) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A sound server of this test's own: its runtime folder, its processes, its null sink.
enum class Server { PULSEAUDIO, PIPEWIRE, PIPEWIRE_WITHOUT_SESSION_MANAGER };

class SoundServer {
 public:
  explicit SoundServer(Server kind) : kind_(kind) {}
  ~SoundServer() { StopAll(); }
  bool Start() {
    log_ = folder_.path() + "/server" + std::to_string(starts_++) + ".log";
    if (kind_ == Server::PULSEAUDIO) {
      pids_.push_back(SpawnProgram({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                             "--disallow-exit", "-L", "module-native-protocol-unix",
                             "-L", "module-null-sink sink_name=kvsink rate=44100 channels=2"},
                            log_, log_));
      return Until(30, [] { return Quiet("pactl list short sinks").find("kvsink") != std::string::npos; });
    }
    pids_.push_back(SpawnProgram({"pipewire"}, log_, log_));
    if (!Until(30, [] { return access((std::string(getenv("XDG_RUNTIME_DIR")) + "/pipewire-0").c_str(), F_OK) == 0; }))
      return false;
    if (kind_ == Server::PIPEWIRE) pids_.push_back(SpawnProgram({"wireplumber"}, log_ + ".wp", log_ + ".wp"));
    pids_.push_back(SpawnProgram({"pipewire-pulse"}, log_ + ".pulse", log_ + ".pulse"));
    if (!Until(30, [] { return Quiet("pactl info").find("Server Name") != std::string::npos; })) return false;
    Quiet("pactl load-module module-null-sink sink_name=kvsink rate=44100 channels=2");
    Quiet("pactl set-default-sink kvsink");
    return Until(30, [] { return Quiet("pactl list short sinks").find("kvsink") != std::string::npos; });
  }
  void StopAll() {
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) Stop(&*it, SIGKILL);
    pids_.clear();
  }
  // Records the sink's monitor into `path` (raw 16-bit stereo at 44.1 kHz) until stopped.
  pid_t Record(const std::string& path) {
    return SpawnProgram({"parec", "-d", "kvsink.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                  "--latency-msec=50"},
                 path, folder_.path() + "/parec.log");
  }
  std::string Logs() const { return ReadWholeFile(log_) + ReadWholeFile(log_ + ".pulse"); }

  static std::string Quiet(const std::string& command) { return ProgramOutput(command + " 2>/dev/null"); }

 private:
  Server kind_;
  TempFolder folder_;
  std::vector<pid_t> pids_;
  std::string log_;
  int starts_ = 0;
};

// The runtime on the SDL backend with no window system (SDL's dummy video), on a game folder.
class ToneRun {
 public:
  explicit ToneRun(int loopFrames, const std::string& driver = "sdl")
      : ToneRun(ToneGame(loopFrames), {{"tone.wav", ToneWave(1)}}, driver) {}
  // Another game: its listing and the files beside it.
  ToneRun(const std::string& listing, const std::vector<std::pair<std::string, std::string>>& files,
          const std::string& driver = "sdl", const std::function<void(const std::string&)>& before = nullptr) {
    AssembledSet set;
    EXPECT_TRUE(AssembleListing(listing, &set)) << set.error;
    EXPECT_TRUE(WritePackedSet(game_.path(), set));
    for (const auto& [name, bytes] : files) game_.Write(name, bytes);
    if (before) before(game_.path());
    started_ = Clock::now();
    pid_ = StartRuntime({"--game", game_.path()}, [&] {
      setenv("KIVOR_PLATFORM", driver.c_str(), 1);
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      OutputToFile(err());
    });
  }
  ~ToneRun() { Stop(&pid_, SIGTERM); }
  std::string log() const { return ReadWholeFile(game_.path() + "/debuglog.txt"); }
  std::string err() const { return game_.path() + "/stderr.txt"; }
  bool Ended() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  // Waits for a line of the log; the seconds since the start, or -1 when the run ended first
  // or `seconds` passed.
  double WaitForLine(const std::string& line, double seconds) {
    auto start = Clock::now();
    while (log().find(line) == std::string::npos) {
      if (Ended() || SecondsSince(start) > seconds) return log().find(line) == std::string::npos ? -1 : SecondsSince(started_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return SecondsSince(started_);
  }
  int EndStatus(double seconds) {
    Until(seconds, [&] { return Ended(); });
    return pid_ > 0 ? -1 : status_;
  }
  pid_t pid() const { return pid_; }

 private:
  TempFolder game_;
  pid_t pid_ = -1;
  int status_ = 0;
  Clock::time_point started_;
};

std::vector<int16_t> ReadRecording(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  std::vector<int16_t> s(bytes.size() / 2);
  memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Frames of the recording (stereo) louder than the tone's quarter.
size_t LoudFrames(const std::vector<int16_t>& s) {
  size_t loud = 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2) loud += std::abs(s[i]) > TONE_LEVEL / 4;
  return loud;
}

// Runs of at least a millisecond of silence between the first and the last loud frame, and
// the longest, in frames.
struct Gaps {
  int count = 0;
  size_t longest = 0;
  size_t total = 0;
  size_t firstAt = 0;   // frame of the first gap
  std::vector<std::pair<size_t, size_t>> each;   // first frame and length of every gap
};
Gaps FindGaps(const std::vector<int16_t>& s) {
  size_t frames = s.size() / 2, first = frames, last = 0;
  for (size_t f = 0; f < frames; f++)
    if (std::abs(s[2 * f]) > TONE_LEVEL / 4) {
      if (first == frames) first = f;
      last = f;
    }
  Gaps g;
  size_t run = 0;
  // The recorder's own first moments (its stream being linked to the monitor) are left out.
  for (size_t f = std::max(first, (size_t)RATE / 2); f <= last && f < frames; f++) {
    bool quiet = std::abs(s[2 * f]) <= 2 && std::abs(s[2 * f + 1]) <= 2;
    if (quiet) {
      run++;
      continue;
    }
    if (run >= RATE / 1000) {
      if (g.count++ == 0) g.firstAt = f - run;
      g.each.emplace_back(f - run, run);
      g.total += run;
      if (run > g.longest) g.longest = run;
    }
    run = 0;
  }
  return g;
}

// Runs one disabled child test of this program in a D-Bus session and a runtime folder of its
// own; its exit status.
int RunChildInSession(const std::string& child, int seconds = 600) {
  TempFolder home;
  mkdir((home.path() + "/run").c_str(), 0700);
  // Made before a server or a client can race to make it: pipewire-pulse gave up ("File
  // exists") when pactl, asking whether it was up yet, made it at the same moment.
  mkdir((home.path() + "/run/pulse").c_str(), 0700);
  home.Write("client.conf", "autospawn = no\n");
  std::string script = "export HOME='" + home.path() + "' XDG_RUNTIME_DIR='" + home.path() +
                       "/run' PULSE_CLIENTCONFIG='" + home.path() + "/client.conf' KIVOR_SOUND_SERVER_CHILD=1; "
                       "unset PULSE_SERVER PIPEWIRE_REMOTE SDL_AUDIODRIVER DISPLAY WAYLAND_DISPLAY; exec timeout " + std::to_string(seconds) + " "
                       "dbus-run-session -- '" + PlatExecutablePath() + "' --gtest_filter=" + child +
                       " --gtest_also_run_disabled_tests";
  return PlatStartProcess({"sh", "-c", script}, true);
}

bool ToolsPresent(std::initializer_list<const char*> tools, std::string* missing) {
  for (const char* tool : tools)
    if (!ProgramOnPath(tool)) {
      *missing = tool;
      return false;
    }
  return true;
}

#define SKIP_WITHOUT(...)                                                          \
  do {                                                                             \
    std::string missing;                                                           \
    if (!ToolsPresent({__VA_ARGS__}, &missing)) GTEST_SKIP() << missing << " is not installed"; \
  } while (0)

// ---------------------------------------------------------------------------------------------
// The tests ctest runs: each starts its child in a session of its own.

TEST(SoundServers, WithNoServerASoundEndsOnTimeAndAlsaSaysNothing) {
  SKIP_WITHOUT("dbus-run-session", "timeout");
  EXPECT_EQ(RunChildInSession("SoundServerChild.DISABLED_NoServer"), 0);
}

TEST(SoundServers, PipeWireWithoutItsSessionManagerCostsSecondsNotTheGame) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pipewire", "pipewire-pulse", "pactl");
  EXPECT_EQ(RunChildInSession("SoundServerChild.DISABLED_PipeWireWithoutSessionManager"), 0);
}

TEST(SoundServers, PulseAudioKilledAndStartedAgainGetsItsSoundBack) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pulseaudio", "pactl", "parec");
  EXPECT_EQ(RunChildInSession("SoundServerChild.DISABLED_RestartPulseAudio"), 0);
}

TEST(SoundServers, PipeWireKilledAndStartedAgainGetsItsSoundBack) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pipewire", "pipewire-pulse", "wireplumber", "pactl", "parec");
  EXPECT_EQ(RunChildInSession("SoundServerChild.DISABLED_RestartPipeWire"), 0);
}

// Gaps are a matter of timing: a runtime slowed down many times by ThreadSanitizer says nothing
// about them, and two such tests (or a desktop test) at once load the machine for each other.
#if defined(__SANITIZE_THREAD__)
constexpr bool kTimingMeansNothing = true;
#else
constexpr bool kTimingMeansNothing = false;
#endif

int RunGapChild(const std::string& child) {
  DesktopTestTurn turn;
  return RunChildInSession(child);
}

TEST(SoundServers, PulseAudioPlaysAToneWithoutGapsIdleAndUnderLoad) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pulseaudio", "pactl", "parec");
  if (kTimingMeansNothing) GTEST_SKIP() << "built with ThreadSanitizer";
  EXPECT_EQ(RunGapChild("SoundServerChild.DISABLED_GapsPulseAudio"), 0);
}

TEST(SoundServers, PipeWirePlaysAToneWithoutGapsIdleAndUnderLoad) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pipewire", "pipewire-pulse", "wireplumber", "pactl", "parec");
  if (kTimingMeansNothing) GTEST_SKIP() << "built with ThreadSanitizer";
  EXPECT_EQ(RunGapChild("SoundServerChild.DISABLED_GapsPipeWire"), 0);
}

TEST(SoundServers, PulseAudioStartsASoundWithinFortyMillisecondsOfItsCommand) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pulseaudio", "pactl");
  if (kTimingMeansNothing) GTEST_SKIP() << "built with ThreadSanitizer";
  EXPECT_EQ(RunGapChild("SoundServerChild.DISABLED_ClicksPulseAudio"), 0);
}

TEST(SoundServers, PipeWireStartsASoundWithinFortyMillisecondsOfItsCommand) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pipewire", "pipewire-pulse", "wireplumber", "pactl");
  if (kTimingMeansNothing) GTEST_SKIP() << "built with ThreadSanitizer";
  EXPECT_EQ(RunGapChild("SoundServerChild.DISABLED_ClicksPipeWire"), 0);
}

// A headless run has no device either: its sound ends on game time, a second of it in about
// sixty frames (the sound thread notices the end at its next pass, a few frames later).
TEST(SoundServers, PulseAudioHearsAChangeWithinFortyMillisecondsOfItsCommand) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pulseaudio", "pactl");
  if (kTimingMeansNothing) GTEST_SKIP() << "built with ThreadSanitizer";
  EXPECT_EQ(RunGapChild("SoundServerChild.DISABLED_ChangesPulseAudio"), 0);
}

TEST(SoundServers, PipeWireHearsAChangeWithinFortyMillisecondsOfItsCommand) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pipewire", "pipewire-pulse", "wireplumber", "pactl");
  if (kTimingMeansNothing) GTEST_SKIP() << "built with ThreadSanitizer";
  EXPECT_EQ(RunGapChild("SoundServerChild.DISABLED_ChangesPipeWire"), 0);
}

TEST(SoundServers, PulseAudioPositionsFollowWhatIsHeard) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pulseaudio", "pactl");
  if (kTimingMeansNothing) GTEST_SKIP() << "built with ThreadSanitizer";
  EXPECT_EQ(RunGapChild("SoundServerChild.DISABLED_CursorPulseAudio"), 0);
}

TEST(SoundServers, PipeWirePositionsFollowWhatIsHeard) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pipewire", "pipewire-pulse", "wireplumber", "pactl");
  if (kTimingMeansNothing) GTEST_SKIP() << "built with ThreadSanitizer";
  EXPECT_EQ(RunGapChild("SoundServerChild.DISABLED_CursorPipeWire"), 0);
}

TEST(SoundServers, PulseAudioHearsASoundPlayedAtTheStartFromItsFirstFrame) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pulseaudio", "pactl");
  if (kTimingMeansNothing) GTEST_SKIP() << "built with ThreadSanitizer";
  EXPECT_EQ(RunGapChild("SoundServerChild.DISABLED_FirstClickPulseAudio"), 0);
}

TEST(SoundServers, PipeWireHearsASoundPlayedAtTheStartFromItsFirstFrame) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pipewire", "pipewire-pulse", "wireplumber", "pactl");
  if (kTimingMeansNothing) GTEST_SKIP() << "built with ThreadSanitizer";
  EXPECT_EQ(RunGapChild("SoundServerChild.DISABLED_FirstClickPipeWire"), 0);
}

TEST(SoundServers, TheThreadFeedingPulseAudioAsksRealtimeKitOrTakesAHigherNice) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pulseaudio", "pactl", "dbus-daemon");
  if (system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") != 0) GTEST_SKIP() << "Python's D-Bus modules are missing";
  EXPECT_EQ(RunChildInSession("SoundServerChild.DISABLED_FeederPriority"), 0);
}

TEST(SoundServers, DISABLED_LongToneOnPulseAudio) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pulseaudio", "pactl", "parec");
  EXPECT_EQ(RunChildInSession("SoundServerChild.DISABLED_LongPulseAudio", LongSeconds() + 300), 0);
}

TEST(SoundServers, DISABLED_LongToneOnPipeWire) {
  SKIP_WITHOUT("dbus-run-session", "timeout", "pipewire", "pipewire-pulse", "wireplumber", "pactl", "parec");
  EXPECT_EQ(RunChildInSession("SoundServerChild.DISABLED_LongPipeWire", LongSeconds() + 300), 0);
}

TEST(SoundServers, AHeadlessRunEndsItsSoundOnGameTime) {
  ToneRun run(0, "headless");
  ASSERT_GE(run.WaitForLine("tone playing", 60), 0) << ReadWholeFile(run.err());
  ASSERT_GE(run.WaitForLine("tone ended", 60), 0) << "the sound never ended\n" << ReadWholeFile(run.err());
  int frames = -1;
  std::string log = run.log();
  sscanf(log.c_str() + log.find("tone ended after ") + 17, "%d", &frames);
  // 60 frames are 999 ms of game time (a frame lasts 65536000 / 60 65536ths of a ms, cut to
  // whole ms as they add up), 44055 frames at 44.1 kHz: the second's tone ends on the 61st.
  EXPECT_EQ(frames, 61) << log;
  EXPECT_EQ(run.EndStatus(60), 0);
}

// ---------------------------------------------------------------------------------------------
// The children, in their own session.

class SoundServerChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ChildRuns()) GTEST_SKIP() << "started by the SoundServers tests";
  }
};

TEST_F(SoundServerChild, DISABLED_NoServer) {
  ToneRun run(0);
  double start = run.WaitForLine("tone playing", 60);
  ASSERT_GE(start, 0) << ReadWholeFile(run.err());
  double end = run.WaitForLine("tone ended", 60);
  ASSERT_GE(end, 0) << "the sound never ended\n" << ReadWholeFile(run.err());
  // One second of sound, a few refills of the sound thread and a loaded machine's slack.
  EXPECT_GE(end - start, 0.8);
  EXPECT_LE(end - start, 4.0);
  EXPECT_EQ(run.EndStatus(30), 0);
  std::string err = ReadWholeFile(run.err());
  EXPECT_EQ(err.find("ALSA"), std::string::npos) << err;
  EXPECT_NE(err.find("sound is off"), std::string::npos) << err;
}

TEST_F(SoundServerChild, DISABLED_PipeWireWithoutSessionManager) {
  SoundServer server(Server::PIPEWIRE_WITHOUT_SESSION_MANAGER);
  ASSERT_TRUE(server.Start()) << server.Logs();
  struct Case {
    const char* driver;   // SDL's choice; "" its own
    bool quitSignal;      // a SIGTERM while the device is being opened
  };
  for (Case c : {Case{"", false}, Case{"pipewire", false}, Case{"pulseaudio", false}, Case{"", true}}) {
    SCOPED_TRACE(std::string("driver '") + c.driver + "'" + (c.quitSignal ? " with SIGTERM" : ""));
    if (*c.driver) setenv("SDL_AUDIODRIVER", c.driver, 1);
    else unsetenv("SDL_AUDIODRIVER");
    ToneRun run(0);
    if (c.quitSignal) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      kill(run.pid(), SIGTERM);
      int status = run.EndStatus(15);
      EXPECT_NE(status, -1) << "SIGTERM did not end the game while the device was opening";
      continue;
    }
    double start = run.WaitForLine("tone playing", 30);
    ASSERT_GE(start, 0) << ReadWholeFile(run.err());
    EXPECT_LE(start, 10.0) << "the start waited on the device";
    ASSERT_GE(run.WaitForLine("tone ended", 30), 0) << ReadWholeFile(run.err());
    int status = run.EndStatus(30);
    EXPECT_EQ(status, 0) << "the run did not end by itself\n" << ReadWholeFile(run.err());
    std::string err = ReadWholeFile(run.err());
    EXPECT_NE(err.find("sound is off"), std::string::npos) << err;
  }
  unsetenv("SDL_AUDIODRIVER");
}

void RestartAndListen(Server kind) {
  SoundServer server(kind);
  ASSERT_TRUE(server.Start()) << server.Logs();
  TempFolder out;
  // Two minutes of the tone, looped: longer than a busy machine takes to start a server again.
  ToneRun run(120 * 60);
  ASSERT_GE(run.WaitForLine("tone playing", 30), 0) << ReadWholeFile(run.err());
  // A recorder on the monitor of a null sink whose server has just started gets its first
  // frames only after the sink's first two seconds.
  pid_t rec = server.Record(out.path() + "/before.raw");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  Stop(&rec);
  ASSERT_GT(LoudFrames(ReadRecording(out.path() + "/before.raw")), (size_t)RATE / 2)
      << "no sound before the server went away\n" << ReadWholeFile(run.err());
  // A server that has not begun to read the stream yet is still there.
  EXPECT_EQ(ReadWholeFile(run.err()).find("lost"), std::string::npos) << ReadWholeFile(run.err());
  server.StopAll();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(server.Start()) << server.Logs();
  ASSERT_FALSE(run.Ended()) << "the game ended with the server\n" << ReadWholeFile(run.err());
  // The runtime looks for the device again every few seconds.
  rec = server.Record(out.path() + "/after.raw");
  std::this_thread::sleep_for(std::chrono::seconds(10));
  Stop(&rec);
  EXPECT_GT(LoudFrames(ReadRecording(out.path() + "/after.raw")), (size_t)RATE)
      << "no sound after the server came back\n" << ReadWholeFile(run.err());
  EXPECT_FALSE(run.Ended()) << ReadWholeFile(run.err());
}

TEST_F(SoundServerChild, DISABLED_RestartPulseAudio) { RestartAndListen(Server::PULSEAUDIO); }
TEST_F(SoundServerChild, DISABLED_RestartPipeWire) { RestartAndListen(Server::PIPEWIRE); }

// Records the looped tone for twenty seconds, idle and then with every other core spinning.
// A machine busy with more than this test can starve the server or the runtime for a moment
// however well they are fed, so each takes up to three recordings: one without a gap passes.
void ListenForGaps(Server kind) {
  SoundServer server(kind);
  ASSERT_TRUE(server.Start()) << server.Logs();
  for (bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "under load" : "idle");
    std::atomic<bool> spin{loaded};
    std::vector<std::thread> burners;
    unsigned cores = std::thread::hardware_concurrency();
    for (unsigned i = 1; loaded && i < (cores > 1 ? cores : 2); i++)
      burners.emplace_back([&] {
        volatile uint64_t x = 0;
        while (spin) x = x + 1;
      });
    std::string tries;
    bool clean = false;
    for (int attempt = 0; attempt < 3 && !clean; attempt++) {
      TempFolder out;
      ToneRun run(30 * 60);
      ASSERT_GE(run.WaitForLine("tone playing", 30), 0) << ReadWholeFile(run.err());
      pid_t rec = server.Record(out.path() + "/tone.raw");
      std::this_thread::sleep_for(std::chrono::seconds(20));
      Stop(&rec);
      std::vector<int16_t> heard = ReadRecording(out.path() + "/tone.raw");
      ASSERT_GT(LoudFrames(heard), (size_t)RATE * 15) << "the tone was not heard\n" << ReadWholeFile(run.err());
      Gaps g = FindGaps(heard);
      clean = g.count == 0;
      tries += std::to_string(g.count) + " gaps, " + std::to_string(g.total * 1000 / RATE) +
               " ms of silence in all, the longest " + std::to_string(g.longest * 1000 / RATE) + " ms, the first at " +
               std::to_string(g.firstAt * 1000 / RATE) + " ms\n" + ReadWholeFile(run.err());
    }
    spin = false;
    for (std::thread& t : burners) t.join();
    EXPECT_TRUE(clean) << tries;
  }
}

TEST_F(SoundServerChild, DISABLED_GapsPulseAudio) { ListenForGaps(Server::PULSEAUDIO); }
TEST_F(SoundServerChild, DISABLED_GapsPipeWire) { ListenForGaps(Server::PIPEWIRE); }

// The machine's load average over the last minute.
double LoadAverage() { return atof(ReadWholeFile("/proc/loadavg").c_str()); }

// A looped tone recorded for a long time (10 minutes, or KIVOR_GAP_MINUTES) with every core
// this test may use kept busy by stress-ng: every gap is counted and printed, with the
// machine's load each minute and the priority the thread feeding the server got. A
// measurement, run by hand (the SoundServers.DISABLED_Long... tests), never in the suite.
void ListenLong(Server kind) {
  SoundServer server(kind);
  ASSERT_TRUE(server.Start()) << server.Logs();
  int seconds = LongSeconds();
  TempFolder out;
  ToneRun run((seconds + 30) * 60);
  ASSERT_GE(run.WaitForLine("tone playing", 30), 0) << ReadWholeFile(run.err());
  pid_t stress = SpawnProgram({"stress-ng", "--cpu", std::to_string(CoresToUse()), "--timeout", std::to_string(seconds + 60)},
                       out.path() + "/stress.log", out.path() + "/stress.log");
  ASSERT_GT(stress, 0);
  printf("the thread feeding the server: %s\n", FeederPriority(run.pid()).c_str());
  double recStart = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  pid_t rec = server.Record(out.path() + "/tone.raw");
  // The recorder must not lose what it hears to the load it measures under.
  setpriority(PRIO_PROCESS, (id_t)rec, -15);
  std::string loads;
  for (int minute = 0; minute * 60 < seconds; minute++) {
    std::this_thread::sleep_for(std::chrono::seconds(std::min(60, seconds - minute * 60)));
    char line[32];
    snprintf(line, sizeof line, " %.1f", LoadAverage());
    loads += line;
  }
  Stop(&rec);
  Stop(&stress, SIGINT);
  std::vector<int16_t> heard = ReadRecording(out.path() + "/tone.raw");
  Gaps g = FindGaps(heard);
  printf("%u cores busy; load each minute:%s\n%.1f s recorded, %.1f s of tone heard: %d gaps, %zu ms of silence in all, the longest %zu ms, "
         "the first %.1f s into the recording\n%s",
         CoresToUse(), loads.c_str(), (double)heard.size() / 2 / RATE, (double)LoudFrames(heard) / RATE, g.count, g.total * 1000 / RATE,
         g.longest * 1000 / RATE, (double)g.firstAt / RATE, ReadWholeFile(run.err()).c_str());
  // On the monotonic clock too, to line them up with what other tools saw meanwhile.
  for (auto [at, length] : g.each)
    printf("gap %.1f ms at %.3f s (clock %.3f)\n", length * 1000.0 / RATE, (double)at / RATE, recStart + (double)at / RATE);
  EXPECT_EQ(g.count, 0);
}

TEST_F(SoundServerChild, DISABLED_LongPulseAudio) { ListenLong(Server::PULSEAUDIO); }
TEST_F(SoundServerChild, DISABLED_LongPipeWire) { ListenLong(Server::PIPEWIRE); }


// ---------------------------------------------------------------------------------------------
// From the play command to the first heard sample. The game logs a line and plays a click right
// after it, a dozen times, over a looped tone; the test sees each line arrive (inotify) and
// hears the sink's monitor with a recorder that knows when each frame passed through the sink.

// Times on one clock for the two processes: CLOCK_MONOTONIC, which steady_clock reads.
double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

constexpr int CLICK_FRAMES = RATE * 30 / 1000;
constexpr int CLICKS = 12;

// Stereo: the tone on the left only (a bed that any rewrite of queued frames would disturb),
// and a 30 ms click of noise on the right only, loud from its first frame.
std::string BedWave() {
  std::vector<int16_t> s((size_t)RATE * 2);
  for (int i = 0; i < RATE; i++)
    s[2 * i] = (int16_t)std::lround(TONE_LEVEL * std::sin(2 * M_PI * TONE_HZ * (double)i / RATE));
  return WaveFile(1, 2, RATE, 16, Pcm16(s));
}
std::string ClickWave() {
  std::vector<int16_t> s((size_t)CLICK_FRAMES * 2);
  uint32_t x = 7;
  for (int i = 0; i < CLICK_FRAMES; i++) {
    x = x * 1664525u + 1013904223u;
    int v = (int)(x >> 17) - 16384;
    s[2 * i + 1] = (int16_t)(v >= 0 ? v + 3000 : v - 3000);
  }
  s[1] = 20000;
  return WaveFile(1, 2, RATE, 16, Pcm16(s));
}

std::string ClickGame() {
  return "config width=160 height=48 title=\"Clicks\" show=1 sound=1\n"
         "global str note = \"\"\n"
         "file start.txt\n*SYSTEM_START\n"
         "sound name=\"bed\" file=\"bed.wav\" loops=0 play=1\n"
         // The log's first line costs its header; the clicks' lines must not.
         "note = \"ready\"\nenginecall code=51 text=note\n"
         "wait frames=60\n"
         "loop " + std::to_string(CLICKS) + "\n"
         "  wait frames=20\n"
         "  note = \"click now\"\n  enginecall code=51 text=note\n"
         "  sound name=\"click\" file=\"click.wav\" loops=1 play=1\n"
         "endloop\n"
         "wait frames=30\nnote = \"done\"\nenginecall code=51 text=note\n"
         "wait frames=60\nend\n";
}

// When each line of the game's debug log was written.
class LogLines {
 public:
  explicit LogLines(const std::string& folder) : path_(folder + "/debuglog.txt") {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_CREATE);
    thread_ = std::thread([this] { Run(); });
  }
  ~LogLines() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  // Times of the lines holding `text`.
  // The lines that start with `prefix`, with their times.
  std::vector<std::pair<std::string, double>> Lines(const std::string& prefix) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::pair<std::string, double>> out;
    for (auto& [line, when] : lines_)
      if (line.rfind(prefix, 0) == 0) out.emplace_back(line, when);
    return out;
  }
  std::vector<double> TimesOf(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<double> t;
    for (auto& [line, when] : lines_)
      if (line.find(text) != std::string::npos) t.push_back(when);
    return t;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      double when = Now();
      char events[4096];
      while (read(fd_, events, sizeof events) > 0) {
      }
      std::string all = ReadWholeFile(path_);
      std::lock_guard<std::mutex> g(lock_);
      for (size_t nl; (nl = all.find('\n', seen_)) != std::string::npos; seen_ = nl + 1)
        lines_.emplace_back(all.substr(seen_, nl - seen_), when);
    }
  }
  std::string path_;
  int fd_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  size_t seen_ = 0;
  std::vector<std::pair<std::string, double>> lines_;
};

// The sink's monitor, in small pieces, each with the time its last frame left the sink. The
// runtime's own libpulse serves it, bound at its first call as the runtime binds it.
class Listener {
 public:
  bool Start(std::string* why) {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "kivor-test");
    bool ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
              Await([&] {
                pa_context_state_t st = pa_context_get_state(context_);
                return st == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(st) ? 0 : -1;
              });
    if (ok) {
      pa_sample_spec spec{PA_SAMPLE_S16LE, (uint32_t)RATE, 2};
      stream_ = pa_stream_new(context_, "monitor", &spec, nullptr);
      pa_buffer_attr attr{(uint32_t)-1, (uint32_t)-1, (uint32_t)-1, (uint32_t)-1, PIECE * 4};
      pa_stream_set_read_callback(stream_, Arrived, this);
      ok = pa_stream_connect_record(stream_, "kvsink.monitor", &attr,
                                    (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                        PA_STREAM_AUTO_TIMING_UPDATE)) >= 0 &&
           Await([&] {
             pa_stream_state_t st = pa_stream_get_state(stream_);
             return st == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(st) ? 0 : -1;
           });
    }
    if (!ok) *why = pa_strerror(pa_context_errno(context_));
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }
  void Stop() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
  ~Listener() { Stop(); }
  std::vector<int16_t> frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
  }
  // When frame `f` was heard. The sink passes its frames on at its rate, so frame f passed at
  // a fixed start plus f / RATE; the piece that arrived soonest after it passed bounds that
  // start best.
  double TimeOf(size_t f) {
    std::lock_guard<std::mutex> g(lock_);
    double start = 1e30;
    // Only the pieces of the second after it: a sink that starts renders ahead and hands its
    // monitor frames faster than they are played, and a recorder starved for a moment loses
    // frames, which would move every later frame.
    for (auto& [end, when] : ends_)
      if (end >= f && end <= f + RATE) start = std::min(start, when - (double)end / RATE);
    if (start > 1e29)
      for (auto& [end, when] : ends_) start = std::min(start, when - (double)end / RATE);
    return start + (double)f / RATE;
  }

 private:
  template <class State>
  bool Await(State state) {
    for (int i = 0; i < 2000; i++) {
      int s = state();
      if (s) return s > 0;
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pa_threaded_mainloop_lock(loop_);
    }
    return false;
  }
  static void Arrived(pa_stream* s, size_t, void* self) {
    Listener* me = static_cast<Listener*>(self);
    double now = Now();
    const void* data;
    size_t bytes;
    std::lock_guard<std::mutex> g(me->lock_);
    while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
      size_t samples = bytes / 2;
      if (data) {
        const int16_t* p = static_cast<const int16_t*>(data);
        me->frames_.insert(me->frames_.end(), p, p + samples);
      } else {
        me->frames_.resize(me->frames_.size() + samples, 0);
      }
      pa_stream_drop(s);
    }
    me->ends_.emplace_back(me->frames_.size() / 2, now);
  }
  // Small pieces: PipeWire runs its graph in the smallest cycle a stream asks for, and a sound
  // is heard from the first cycle after it reached the server.
  static constexpr uint32_t PIECE = 256;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::mutex lock_;
  std::vector<int16_t> frames_;
  std::vector<std::pair<size_t, double>> ends_;
};

struct HeardClick {
  size_t at;        // first frame
  size_t length;    // frames from the first to the last loud one
};

// Clicks on the right channel: a loud frame after at least 10 ms without one, up to the last
// loud frame before the next such stretch. The click's noise never comes near zero, and a
// resampling server's ripples around it stay well below its level.
std::vector<HeardClick> ClicksIn(const std::vector<int16_t>& s) {
  std::vector<HeardClick> found;
  const size_t frames = s.size() / 2, apart = RATE / 100;
  auto loud = [&](size_t f) { return std::abs(s[2 * f + 1]) > 1000; };
  size_t since = apart;   // frames since the last loud one
  for (size_t f = 0; f < frames; f++) {
    if (!loud(f)) {
      since++;
      continue;
    }
    if (since >= apart) found.push_back({f, 1});
    else if (!found.empty()) found.back().length = f - found.back().at + 1;
    since = 0;
  }
  return found;
}

// One game of clicks heard through the server; what was wrong with it, or "".
std::string HearClicks(std::string* report) {
  Listener ear;
  std::string why;
  if (!ear.Start(&why)) return "no recorder: " + why;
  // PulseAudio's null sink renders its first two seconds at once when its server starts and
  // passes on nothing, nor reads any stream, until they are over: the game starts once the
  // monitor's frames come.
  Until(10, [&] { return ear.frames().size() >= (size_t)RATE / 5 * 2; });
  std::unique_ptr<LogLines> lines;
  ToneRun run(ClickGame(), {{"bed.wav", BedWave()}, {"click.wav", ClickWave()}}, "sdl",
              [&](const std::string& folder) { lines = std::make_unique<LogLines>(folder); });
  if (run.WaitForLine("done", 60) < 0) return "the game did not end\n" + ReadWholeFile(run.err());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ear.Stop();
  std::vector<double> played = lines->TimesOf("click now");
  if (played.size() != (size_t)CLICKS) return "the game logged " + std::to_string(played.size()) + " clicks\n" + run.log();
  const std::vector<int16_t> s = ear.frames();
  std::vector<HeardClick> heard = ClicksIn(s);
  std::string wrong;
  std::vector<double> latencies;
  for (size_t k = 0; k < played.size(); k++) {
    double next = k + 1 < played.size() ? played[k + 1] : 1e30;
    const HeardClick* match = nullptr;
    for (const HeardClick& c : heard) {
      double t = ear.TimeOf(c.at);
      if (t >= played[k] - 0.005 && t < next) {
        match = &c;
        break;
      }
    }
    if (!match) {
      wrong += "click " + std::to_string(k) + " was not heard\n";
      latencies.push_back(1e9);
      continue;
    }
    double ms = (ear.TimeOf(match->at) - played[k]) * 1000;
    latencies.push_back(ms);
    char line[160];
    snprintf(line, sizeof line, "click %zu: heard after %.1f ms, %zu frames long\n", k, ms, match->length);
    *report += line;
    // Cut short or broken up, it was placed where the server had already read.
    if (std::fabs((double)match->length - CLICK_FRAMES) > CLICK_FRAMES * 0.02) wrong += "click " + std::to_string(k) + " was cut\n";
  }
  // The tone under the clicks goes on undisturbed: no step larger than a sine of its level
  // makes (a gap, or frames written twice).
  size_t from = 0;
  while (from < s.size() / 2 && std::abs(s[2 * from]) < TONE_LEVEL / 2) from++;
  int steps = 0;
  const int most = (int)(TONE_LEVEL * 2 * M_PI * TONE_HZ / RATE * 1.25);
  for (size_t f = from + 1; f < s.size() / 2; f++) steps += std::abs(s[2 * f] - s[2 * f - 2]) > most;
  if (steps) wrong += std::to_string(steps) + " steps in the tone\n";
  std::sort(latencies.begin(), latencies.end());
  if (latencies[latencies.size() / 2] >= 40.0) wrong += "the median start took 40 ms or more\n";
  if (latencies.back() >= 80.0) wrong += "a start took 80 ms or more\n";
  if (!wrong.empty()) wrong += ReadWholeFile(run.err());
  return wrong;
}

// The clicks are heard whole, the tone under them undisturbed, and a click starts within 40 ms
// of its command (the median; none over 80). A busy machine can starve the recorder for a
// moment, which reads as frames lost, and PipeWire's pulse server now and then plays a graph
// cycle of silence where frames were written again (about one game in ten here), so each
// server gets up to three games: one right passes. Every game's figures are printed.
void ListenForClicks(Server kind) {
  SoundServer server(kind);
  ASSERT_TRUE(server.Start()) << server.Logs();
  std::string tries;
  for (int attempt = 0; attempt < 3; attempt++) {
    std::string report;
    std::string wrong = HearClicks(&report);
    printf("%s%s", report.c_str(), wrong.c_str());
    if (wrong.empty()) return;
    tries += report + wrong;
  }
  ADD_FAILURE() << tries;
}

TEST_F(SoundServerChild, DISABLED_ClicksPulseAudio) { ListenForClicks(Server::PULSEAUDIO); }
TEST_F(SoundServerChild, DISABLED_ClicksPipeWire) { ListenForClicks(Server::PIPEWIRE); }

// The bed tone turned down, up and stopped while it plays: each change logged just before its
// command. A stop is a fade-out of 0 ms; the bed starts again between stops.
constexpr int CHANGES = 10;
std::string ChangeGame() {
  std::string log = "  enginecall code=51 text=note\n";
  return "config width=160 height=48 title=\"Changes\" show=1 sound=1\n"
         "global str note = \"\"\n"
         "file start.txt\n*SYSTEM_START\n"
         "sound name=\"bed\" file=\"bed.wav\" loops=0 play=1\n"
         "wait frames=60\n"
         "loop " + std::to_string(CHANGES) + "\n"
         "  wait frames=15\n  note = \"quiet now\"\n" + log + "  sound name=\"bed\" volume=16\n"
         "  wait frames=15\n  note = \"loud now\"\n" + log + "  sound name=\"bed\" volume=256\n"
         "endloop\n"
         "loop " + std::to_string(CHANGES) + "\n"
         "  wait frames=15\n  note = \"stop now\"\n" + log + "  sound name=\"bed\" play=0\n"
         "  wait frames=10\n  sound name=\"bed\" play=1\n"
         "endloop\n"
         "wait frames=15\nnote = \"done\"\nenginecall code=51 text=note\nend\n";
}

// The first frame at or after `from` from which the bed's channel stays within `below` for
// 10 ms (longer than a server's glitch), or rises above `above` when `below` is negative;
// frames.size() / 2 when there is none.
size_t ChangeAt(const std::vector<int16_t>& s, size_t from, int below, int above) {
  const size_t frames = s.size() / 2, hold = RATE / 100;
  for (size_t f = from; f + hold < frames; f++) {
    if (below < 0) {
      if (std::abs(s[2 * f]) > above) return f;
      continue;
    }
    size_t i = 0;
    while (i < hold && std::abs(s[2 * (f + i)]) <= below) i++;
    if (i == hold) return f;
    f += i;
  }
  return frames;
}

struct Latencies {
  std::vector<double> ms;
  std::string Report(const char* what) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    char line[200];
    snprintf(line, sizeof line, "%s: median %.1f ms, max %.1f ms over %zu\n", what,
             sorted.empty() ? -1.0 : sorted[sorted.size() / 2], sorted.empty() ? -1.0 : sorted.back(), sorted.size());
    return line;
  }
  bool Within(double median, double most) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return !sorted.empty() && sorted[sorted.size() / 2] <= median && sorted.back() <= most;
  }
};

// One game of changes heard through the server; what was wrong, or "".
std::string HearChanges(std::string* report) {
  Listener ear;
  std::string why;
  if (!ear.Start(&why)) return "no recorder: " + why;
  Until(10, [&] { return ear.frames().size() >= (size_t)RATE / 5 * 2; });
  std::unique_ptr<LogLines> lines;
  ToneRun run(ChangeGame(), {{"bed.wav", BedWave()}}, "sdl",
              [&](const std::string& folder) { lines = std::make_unique<LogLines>(folder); });
  if (run.WaitForLine("done", 90) < 0) return "the game did not end\n" + ReadWholeFile(run.err());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ear.Stop();
  const std::vector<int16_t> s = ear.frames();
  // The frame heard at a time, and the time of a frame.
  auto frameAt = [&](double t) {
    double at = 0;
    // Each frame's time comes from the second after it: a few rounds settle on the frame.
    for (int round = 0; round < 4; round++) at = std::max(0.0, at + (t - ear.TimeOf((size_t)at)) * RATE);
    return (size_t)at;
  };
  struct Kind {
    const char* line;
    int below, above;   // as ChangeAt takes them
    Latencies heard;
  } kinds[] = {{"quiet now", TONE_LEVEL / 8, 0, {}}, {"loud now", -1, TONE_LEVEL / 2, {}}, {"stop now", 2, 0, {}}};
  std::string wrong;
  for (Kind& k : kinds) {
    std::vector<double> times = lines->TimesOf(k.line);
    if (times.size() != (size_t)CHANGES) return std::string("the game logged ") + std::to_string(times.size()) + " " + k.line;
    for (double t : times) {
      // The change is looked for from 5 ms before its command: the log's time comes a little
      // after the line was written.
      size_t f = ChangeAt(s, frameAt(t - 0.005), k.below, k.above);
      double ms = f >= s.size() / 2 ? 1e9 : (ear.TimeOf(f) - t) * 1000;
      k.heard.ms.push_back(ms);
    }
    *report += k.heard.Report(k.line);
    if (!k.heard.Within(40, 80)) wrong += std::string(k.line) + ": the median over 40 ms or one over 80 ms\n";
  }
  if (!wrong.empty()) wrong += ReadWholeFile(run.err());
  return wrong;
}

// A change to a playing sound is heard as fast as a start: the median within 40 ms of its
// command, none over 80 ms, for volume down, volume up and stop. Up to three games, as for the
// clicks; every game's figures are printed.
void ListenForChanges(Server kind) {
  SoundServer server(kind);
  ASSERT_TRUE(server.Start()) << server.Logs();
  std::string tries;
  for (int attempt = 0; attempt < 3; attempt++) {
    std::string report;
    std::string wrong = HearChanges(&report);
    printf("%s%s", report.c_str(), wrong.c_str());
    if (wrong.empty()) return;
    tries += report + wrong;
  }
  ADD_FAILURE() << tries;
}

TEST_F(SoundServerChild, DISABLED_ChangesPulseAudio) { ListenForChanges(Server::PULSEAUDIO); }
TEST_F(SoundServerChild, DISABLED_ChangesPipeWire) { ListenForChanges(Server::PIPEWIRE); }

// A two-second tone played once; every frame the script looks at it, every 6th frame it logs
// its position, and it logs its end.
std::string CursorGame() {
  return "config width=160 height=48 title=\"Cursor\" show=1 sound=1\n"
         "global str note = \"\"\nglobal int p = 1\nglobal int q = 0\n"
         "file start.txt\n*SYSTEM_START\n"
         "wait frames=30\n"
         "sound name=\"tone\" file=\"tone.wav\" loops=1 play=1\n"
         "loop 100000\n"
         "  wait frames=1\n"
         "  soundquery name=\"tone\" playing=1 out=p\n"
         "  soundquery name=\"tone\" position=1 out=q\n"
         "  if p == 0\n    break\n  endif\n"
         "  if $48 % 6 == 0\n    note = \"pos \" + str(q)\n    enginecall code=51 text=note\n  endif\n"
         "endloop\n"
         "note = \"ended\"\nenginecall code=51 text=note\n"
         "wait frames=15\nend\n";
}

// What the script reads of a sound follows what is heard: a position read at a moment is the
// time the tone has been heard by then (within 40 ms, the median; none over 80 ms), and
// `playing` turns 0 once its last frame has been heard, at most 40 ms later (plus the frame
// between two looks and the log's own delay).
std::string HearCursor(std::string* report) {
  Listener ear;
  std::string why;
  if (!ear.Start(&why)) return "no recorder: " + why;
  Until(10, [&] { return ear.frames().size() >= (size_t)RATE / 5 * 2; });
  std::unique_ptr<LogLines> lines;
  ToneRun run(CursorGame(), {{"tone.wav", ToneWave(2)}}, "sdl",
              [&](const std::string& folder) { lines = std::make_unique<LogLines>(folder); });
  if (run.WaitForLine("ended", 60) < 0) return "the tone never ended\n" + ReadWholeFile(run.err());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ear.Stop();
  const std::vector<int16_t> s = ear.frames();
  size_t first = s.size() / 2, last = 0;
  for (size_t f = 0; f < s.size() / 2; f++)
    if (std::abs(s[2 * f]) > TONE_LEVEL / 4) first = std::min(first, f), last = f;
  if (first >= last) return "the tone was not heard";
  double heardFrom = ear.TimeOf(first), heardTo = ear.TimeOf(last);
  Latencies ahead;
  std::string wrong;
  for (const auto& [line, when] : lines->Lines("pos ")) {
    int ms = atoi(line.c_str() + 4);
    double heard = std::clamp((when - heardFrom) * 1000, 0.0, (heardTo - heardFrom) * 1000);
    // The look came a little before the line's time: what was heard then is the bound.
    ahead.ms.push_back(std::fabs(ms - heard));
    if (ms > heard + 5) wrong += "position " + std::to_string(ms) + " ms read when " + std::to_string((int)heard) + " ms were heard\n";
  }
  *report += ahead.Report("position against the heard time");
  if (!ahead.Within(40, 80)) wrong += "positions: the median off by over 40 ms or one by over 80 ms\n";
  std::vector<double> ended = lines->TimesOf("ended");
  double after = ended.empty() ? 1e9 : (ended[0] - heardTo) * 1000;
  char line[120];
  snprintf(line, sizeof line, "playing turned 0 %.1f ms after the last frame was heard\n", after);
  *report += line;
  if (after < -5 || after > 40 + 1000.0 / 60 + 10) wrong += "playing did not turn 0 as the end was heard\n";
  if (!wrong.empty()) wrong += ReadWholeFile(run.err());
  return wrong;
}

void ListenToTheCursor(Server kind) {
  SoundServer server(kind);
  ASSERT_TRUE(server.Start()) << server.Logs();
  std::string tries;
  for (int attempt = 0; attempt < 3; attempt++) {
    std::string report;
    std::string wrong = HearCursor(&report);
    printf("%s%s", report.c_str(), wrong.c_str());
    if (wrong.empty()) return;
    tries += report + wrong;
  }
  ADD_FAILURE() << tries;
}

// A click played by the game's first script turn, right after the device opened; the run's
// start and the click's are timed.
std::string FirstClickGame() {
  return "config width=160 height=48 title=\"First\" show=1 sound=1\n"
         "global str note = \"\"\n"
         "file start.txt\n*SYSTEM_START\n"
         "note = \"click now\"\nenginecall code=51 text=note\n"
         "sound name=\"click\" file=\"click.wav\" loops=1 play=1\n"
         "wait frames=40\nnote = \"done\"\nenginecall code=51 text=note\nend\n";
}

// A sound played as soon as the game starts is heard from its first frame, within `mostMs` of its
// command: the device is opened while the program starts, beside it, and the game does not wait
// for it, so where the server takes longer to make a stream than the program takes to start
// (PipeWire's session manager links it), the click waits for the stream and starts it. The
// game's first turn after the run's start is printed.
std::string HearFirstClick(std::string* report, double mostMs) {
  Listener ear;
  std::string why;
  if (!ear.Start(&why)) return "no recorder: " + why;
  Until(10, [&] { return ear.frames().size() >= (size_t)RATE / 5 * 2; });
  std::unique_ptr<LogLines> lines;
  double spawned = Now();
  ToneRun run(FirstClickGame(), {{"click.wav", ClickWave()}}, "sdl",
              [&](const std::string& folder) { lines = std::make_unique<LogLines>(folder); });
  if (run.WaitForLine("done", 60) < 0) return "the game did not end\n" + ReadWholeFile(run.err());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ear.Stop();
  std::vector<double> played = lines->TimesOf("click now");
  std::vector<HeardClick> heard = ClicksIn(ear.frames());
  if (played.size() != 1 || heard.empty()) return "the click was not heard\n" + ReadWholeFile(run.err());
  double ms = (ear.TimeOf(heard[0].at) - played[0]) * 1000;
  char line[200];
  snprintf(line, sizeof line, "the game's first turn %.0f ms after its start; its click heard after %.1f ms, %zu frames long\n",
           (played[0] - spawned) * 1000, ms, heard[0].length);
  *report += line;
  std::string wrong;
  if (std::fabs((double)heard[0].length - CLICK_FRAMES) > CLICK_FRAMES * 0.02) wrong += "the click was cut\n";
  // The log's time comes a little after the line was written (up to 20 ms on a busy machine).
  if (ms > mostMs || ms < -20) wrong += "the first click was not heard within " + std::to_string((int)mostMs) + " ms\n";
  return wrong;
}

// Up to three games, as for the clicks: one right passes.
void ListenForTheFirstClick(Server kind, double mostMs) {
  SoundServer server(kind);
  ASSERT_TRUE(server.Start()) << server.Logs();
  std::string tries;
  for (int game = 0; game < 3; game++) {
    std::string report;
    std::string wrong = HearFirstClick(&report, mostMs);
    printf("%s%s", report.c_str(), wrong.c_str());
    if (wrong.empty()) return;
    tries += report + wrong;
  }
  ADD_FAILURE() << tries;
}

TEST_F(SoundServerChild, DISABLED_FirstClickPulseAudio) { ListenForTheFirstClick(Server::PULSEAUDIO, 100); }
// PipeWire makes a stream in 50-200 ms here (more on a loaded machine), as long as the program's
// start or longer.
TEST_F(SoundServerChild, DISABLED_FirstClickPipeWire) { ListenForTheFirstClick(Server::PIPEWIRE, 300); }

TEST_F(SoundServerChild, DISABLED_CursorPulseAudio) { ListenToTheCursor(Server::PULSEAUDIO); }
TEST_F(SoundServerChild, DISABLED_CursorPipeWire) { ListenToTheCursor(Server::PIPEWIRE); }

// The runtime asks for the thread that feeds the server: RealtimeKit (a stand-in on a bus of
// the test's own, named as the system bus) is asked to make it realtime at priority 1, after
// the process's realtime CPU time is limited to its most; without RealtimeKit the thread takes
// the lowest nice value the user may set (root: -11).
TEST_F(SoundServerChild, DISABLED_FeederPriority) {
  SoundServer server(Server::PULSEAUDIO);
  ASSERT_TRUE(server.Start()) << server.Logs();
  TempFolder bus;
  std::string socket = bus.path() + "/bus", report = bus.path() + "/calls.txt", log = bus.path() + "/log.txt";
  pid_t daemon = SpawnProgram({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket}, log, log);
  ASSERT_TRUE(Until(30, [&] { return access(socket.c_str(), F_OK) == 0; })) << ReadWholeFile(log);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
  pid_t rtkit = SpawnProgram({"/usr/bin/python3", std::string(KIVOR_SOURCE_DIR) + "/tests/sound/fake_rtkit.py", report, "20",
                       "200000", "-15", "all"},
                      log, log);
  ASSERT_TRUE(Until(30, [&] { return ReadWholeFile(report).find("ready") != std::string::npos; })) << ReadWholeFile(log);
  {
    ToneRun run(10 * 60);
    ASSERT_GE(run.WaitForLine("tone playing", 30), 0) << ReadWholeFile(run.err());
    Until(10, [&] { return ReadWholeFile(report).find("Make") != std::string::npos; });
    // The thread asked for is libpulse's loop thread in the runtime.
    std::string calls = ReadWholeFile(report);
    int tid = 0;
    size_t at = calls.find("MakeThreadRealtime ");
    ASSERT_NE(at, std::string::npos) << calls;
    sscanf(calls.c_str() + at, "MakeThreadRealtime %d", &tid);
    EXPECT_EQ(ReadWholeFile("/proc/" + std::to_string(run.pid()) + "/task/" + std::to_string(tid) + "/comm"), "threaded-ml\n");
    EXPECT_EQ(calls.substr(at), "MakeThreadRealtime " + std::to_string(tid) + " 1 own rttime=200000,200000\n");
  }
  Stop(&rtkit);
  Stop(&daemon);
  {
    // A bus with nobody there.
    daemon = SpawnProgram({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket + "2"}, log, log);
    ASSERT_TRUE(Until(30, [&] { return access((socket + "2").c_str(), F_OK) == 0; })) << ReadWholeFile(log);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket + "2").c_str(), 1);
    ToneRun run(10 * 60);
    ASSERT_GE(run.WaitForLine("tone playing", 30), 0) << ReadWholeFile(run.err());
    if (geteuid() == 0) {
      EXPECT_TRUE(Until(10, [&] { return FeederPriority(run.pid()) == "nice -11"; })) << FeederPriority(run.pid());
    }
  }
  Stop(&daemon);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
