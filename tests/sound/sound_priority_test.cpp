// The priority the thread that feeds the sound server asks for: of a stand-in RealtimeKit on a
// bus of the test's own (realtime within RealtimeKit's limits, the realtime CPU time limited
// first; its high priority when realtime is refused), and without RealtimeKit the lowest nice
// value the user may set.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sdl/sdl_driver.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/runtime_process.h"

namespace {

void End(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  WaitForEnd(*pid, 10);
  *pid = -1;
}

// A thread that waits to be let go; its kernel id.
class Sleeper {
 public:
  Sleeper() : thread_([this] { Run(); }) {
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [&] { return tid_ != 0; });
  }
  ~Sleeper() {
    {
      std::lock_guard<std::mutex> l(lock_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  pid_t tid() const { return tid_; }
  int nice() const { return getpriority(PRIO_PROCESS, (id_t)tid_); }
  // Its nice value when it began (the process's own).
  int first() const { return first_; }

 private:
  void Run() {
    std::unique_lock<std::mutex> l(lock_);
    first_ = getpriority(PRIO_PROCESS, 0);
    tid_ = gettid();
    changed_.notify_all();
    changed_.wait(l, [&] { return done_; });
  }
  std::mutex lock_;
  std::condition_variable changed_;
  pid_t tid_ = 0;
  int first_ = 0;
  bool done_ = false;
  std::thread thread_;
};

// The nice value an unprivileged user may set at the least, down to -11 (the system's nice limit
// allows 20 less its value); 0 when the user may not go below it. Root may set any.
int LowestNiceAllowed() {
  if (geteuid() == 0) return -11;
  rlimit r;
  getrlimit(RLIMIT_NICE, &r);
  int allowed = r.rlim_cur == RLIM_INFINITY ? 40 : (int)std::min<rlim_t>(r.rlim_cur, 40);
  return std::min(0, std::max(-11, 20 - allowed));
}

class SoundPriorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProgramOnPath("dbus-daemon") || system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") != 0)
      GTEST_SKIP() << "dbus-daemon or Python's D-Bus modules are missing";
    const char* was = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    hadAddress_ = was != nullptr;
    if (was) savedAddress_ = was;
  }
  void TearDown() override {
    End(&service_);
    End(&bus_);
    if (hadAddress_) setenv("DBUS_SYSTEM_BUS_ADDRESS", savedAddress_.c_str(), 1);
    else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  // The bus library reads the system bus's address once: every bus of this program has the same.
  static void SetUpTestSuite() { busFolder_ = new TempFolder; }
  static void TearDownTestSuite() {
    delete busFolder_;
    busFolder_ = nullptr;
  }
  // A bus of the test's own, named as the system bus.
  void StartBus() {
    std::string socket = busFolder_->path() + "/bus";
    unlink(socket.c_str());
    bus_ = SpawnProgram({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket}, log(), log());
    ASSERT_GT(bus_, 0);
    for (int i = 0; i < 600 && access(socket.c_str(), F_OK) != 0; i++) WallSleep(50);
    ASSERT_EQ(access(socket.c_str(), F_OK), 0) << ReadWholeFile(log());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
  }
  // The stand-in RealtimeKit with its limits and what it grants; waits until it has its name.
  void StartRtkit(int maxRealtime, int rttimeMax, int minNice, const char* grants) {
    service_ = SpawnProgram({"/usr/bin/python3", std::string(KIVOR_SOURCE_DIR) + "/tests/sound/fake_rtkit.py", report(),
                      std::to_string(maxRealtime), std::to_string(rttimeMax), std::to_string(minNice), grants},
                     log(), log());
    ASSERT_GT(service_, 0);
    for (int i = 0; i < 600 && ReadWholeFile(report()).find("ready") == std::string::npos; i++) WallSleep(50);
    ASSERT_NE(ReadWholeFile(report()).find("ready"), std::string::npos) << ReadWholeFile(log());
  }
  std::string report() const { return folder_.path() + "/calls.txt"; }
  std::string log() const { return folder_.path() + "/log.txt"; }
  // The calls the stand-in saw.
  std::string Calls() const {
    std::string all = ReadWholeFile(report());
    return all.substr(std::min(all.size(), all.find('\n') + 1));
  }

  static TempFolder* busFolder_;
  TempFolder folder_;
  pid_t bus_ = -1;
  pid_t service_ = -1;
  bool hadAddress_ = false;
  std::string savedAddress_;
};

TempFolder* SoundPriorityTest::busFolder_ = nullptr;

// RealtimeKit's own defaults are 20, 200000 µs and -15.
TEST_F(SoundPriorityTest, RealtimeKitMakesTheThreadRealtimeOnceTheRealtimeTimeIsLimited) {
  StartBus();
  StartRtkit(20, 200000, -15, "all");
  Sleeper feeder;
  EXPECT_EQ(SdlRaiseSoundThread(feeder.tid()), SoundPriority::REALTIME);
  // The lowest realtime priority, for the thread itself, with both limits at RealtimeKit's most
  // (a hard limit already lower stays).
  rlimit now;
  getrlimit(RLIMIT_RTTIME, &now);
  ASSERT_LE(now.rlim_max, 200000u);
  std::string limit = std::to_string(now.rlim_max);
  EXPECT_EQ(Calls(), "MakeThreadRealtime " + std::to_string(feeder.tid()) + " 1 own rttime=" + limit + "," + limit + "\n");
}

TEST_F(SoundPriorityTest, RealtimeRefusedOrNotOfferedGivesRealtimeKitsHighPriorityWithinItsLeast) {
  struct Case {
    int maxRealtime;
    int minNice;
    bool realtimeAsked;
    int nice;   // asked of MakeThreadHighPriority
  } const cases[] = {
      {20, -8, true, -8},     // its least is above -11: its least
      {20, -15, true, -11},   // below: -11, as a sound server's own threads
      {0, -15, false, -11},   // no realtime at all: not asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxRealtime);
    SCOPED_TRACE(c.minNice);
    StartBus();
    StartRtkit(c.maxRealtime, 200000, c.minNice, "high");
    Sleeper feeder;
    EXPECT_EQ(SdlRaiseSoundThread(feeder.tid()), SoundPriority::HIGH);
    std::string tid = std::to_string(feeder.tid());
    std::string calls = Calls();
    EXPECT_EQ(calls.find("MakeThreadRealtime " + tid + " 1 own") == 0, c.realtimeAsked) << calls;
    EXPECT_NE(calls.find("MakeThreadHighPriority " + tid + " " + std::to_string(c.nice) + " own"), std::string::npos)
        << calls;
    // RealtimeKit grants it: the thread's nice value is left to it.
    EXPECT_EQ(feeder.nice(), feeder.first());
    End(&service_);
    End(&bus_);
    unlink(report().c_str());
  }
}

// Without RealtimeKit (a bus without it, no bus at all, or one that grants nothing) the thread
// takes the lowest nice value the user may set.
TEST_F(SoundPriorityTest, WithoutRealtimeKitTheThreadTakesTheLowestNiceTheUserMaySet) {
  const int lowest = LowestNiceAllowed();
  const SoundPriority got = lowest < 0 ? SoundPriority::NICE : SoundPriority::NONE;
  auto expectLowest = [&](const Sleeper& feeder) { EXPECT_EQ(feeder.nice(), lowest < 0 ? lowest : feeder.first()); };
  {
    SCOPED_TRACE("a bus without RealtimeKit");
    StartBus();
    Sleeper feeder;
    EXPECT_EQ(SdlRaiseSoundThread(feeder.tid()), got);
    expectLowest(feeder);
  }
  {
    SCOPED_TRACE("RealtimeKit that grants nothing");
    StartRtkit(20, 200000, -15, "none");
    Sleeper feeder;
    EXPECT_EQ(SdlRaiseSoundThread(feeder.tid()), got);
    expectLowest(feeder);
    EXPECT_NE(Calls().find("MakeThreadHighPriority " + std::to_string(feeder.tid()) + " -11 own"), std::string::npos);
  }
  {
    SCOPED_TRACE("no bus");
    End(&service_);
    End(&bus_);
    Sleeper feeder;
    EXPECT_EQ(SdlRaiseSoundThread(feeder.tid()), got);
    expectLowest(feeder);
  }
  // No thread named: nothing is asked, and the calling thread stays as it was.
  int before = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(SdlRaiseSoundThread(0), SoundPriority::NONE);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
}

}  // namespace
