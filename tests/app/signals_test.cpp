// Signals and lost output as a Linux program meets them, in the runtime's own process: the
// signals whose default ends a program still end it so but take the game's lock along and say
// a line, a second quit signal ends it at once the same way, output to a pipe nobody reads is
// dropped rather than ending the game, and a box open on the desktop gives way to the first
// quit signal.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "tests/support/game_start_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/runtime_process.h"
#include "tools/lib/assembler.h"

namespace {

class Signals : public ::testing::Test {
 protected:
  void WriteGame(const std::string& listing) {
    AssembledSet set;
    ASSERT_TRUE(AssembleListing(listing, &set)) << set.error;
    ASSERT_TRUE(WritePackedSet(game_.path(), set));
    PlatDeleteFile(log());
  }
  std::string log() const { return game_.path() + "/debuglog.txt"; }
  std::string err() const { return game_.path() + "/stderr.txt"; }
  // Starts the game; true once its loop runs (and the lock of the game is there).
  bool StartLooping(pid_t* pid, const std::function<void()>& prepare) {
    *pid = StartRuntime({"--game", game_.path()}, prepare);
    if (*pid < 0) return false;
    int status;
    bool looping = WaitForText(log(), "looping", [&] { return waitpid(*pid, &status, WNOHANG) == *pid; });
    return looping && GameLockFiles(game_.path()).size() == 1;
  }

  // Waits (two minutes at most) for the game to end cleanly with `status`: by itself, not
  // killed, without "ended at once", and with its lock removed.
  void ExpectCleanEnd(pid_t pid, int status) {
    int end = WaitForEnd(pid, 120);
    ASSERT_NE(end, -1) << "the game did not end: " << ReadWholeFile(err());
    ASSERT_TRUE(WIFEXITED(end)) << "killed by signal " << WTERMSIG(end) << ": " << ReadWholeFile(err());
    EXPECT_EQ(WEXITSTATUS(end), status) << ReadWholeFile(err());
    EXPECT_EQ(ReadWholeFile(err()).find("ended at once"), std::string::npos) << ReadWholeFile(err());
    EXPECT_EQ(GameLockFiles(game_.path()).size(), 0u);
  }

  TempFolder game_;
};

// A core dump of the ends tested here would only fill the disk.
void WithoutCoreDump() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

TEST_F(Signals, OtherSignalsThatEndAProgramStillEndItButTakeTheLockAlongAndSayALine) {
  struct Case {
    int signal;
    const char* name;
  };
  for (Case c : {Case{SIGQUIT, "SIGQUIT"}, Case{SIGUSR1, "SIGUSR1"}, Case{SIGUSR2, "SIGUSR2"}, Case{SIGALRM, "SIGALRM"}}) {
    SCOPED_TRACE(c.name);
    WriteGame(SpinningGameListing(0));
    pid_t pid;
    ASSERT_TRUE(StartLooping(&pid, [&] {
      OutputToFile(err());
      WithoutCoreDump();
    })) << ReadWholeFile(err());
    kill(pid, c.signal);
    int status = WaitForEnd(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_NE(ReadWholeFile(err()).find("kivor: ended by signal " + std::to_string(c.signal) + " (" + c.name + ")"),
              std::string::npos)
        << ReadWholeFile(err());
    EXPECT_EQ(GameLockFiles(game_.path()).size(), 0u);
  }
}

// Two quit signals at once (sent while the game is stopped): one asks for the clean end, the
// other ends the game at once, and the lock goes with it.
TEST_F(Signals, ASecondQuitSignalEndsTheGameAtOnceAndTakesTheLockAlong) {
  WriteGame(SpinningGameListing(1));
  pid_t pid;
  ASSERT_TRUE(StartLooping(&pid, [&] { OutputToFile(err()); })) << ReadWholeFile(err());
  kill(pid, SIGSTOP);
  kill(pid, SIGHUP);
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);
  int status = WaitForEnd(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ": " << ReadWholeFile(err());
  EXPECT_TRUE(WTERMSIG(status) == SIGHUP || WTERMSIG(status) == SIGTERM) << WTERMSIG(status);
  EXPECT_NE(ReadWholeFile(err()).find("kivor: ended at once by signal"), std::string::npos) << ReadWholeFile(err());
  EXPECT_EQ(GameLockFiles(game_.path()).size(), 0u);
}

// `kivor ... | true`: stdout and stderr lead into a pipe whose reader has gone. Each line the
// game writes (a box's echo, the last word) is dropped, and SIGTERM's status stays 143.
TEST_F(Signals, OutputIntoAPipeNobodyReadsIsDroppedAndTheGameGoesOn) {
  for (int gameThread : {0, 1}) {
    SCOPED_TRACE(gameThread);
    WriteGame(SpinningGameListing(gameThread, "messagebox caption=\"Q\" text=\"into the void\"\n"));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    pid_t pid;
    ASSERT_TRUE(StartLooping(&pid, [&] {
      dup2(ends[1], 1);
      dup2(ends[1], 2);
    }));
    close(ends[1]);
    kill(pid, SIGTERM);
    int status = WaitForEnd(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  }
  // So does an answer that goes only to stdout.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  pid_t pid = StartRuntime({"--help"}, [&] { dup2(ends[1], 1); });
  close(ends[1]);
  int status = WaitForEnd(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), EXIT_NORMAL);
}

// Started with stdout and stderr closed (`kivor >&- 2>&-`): what the game would say goes
// nowhere, and never into a file the game opened in their place (the lock file, the pack).
TEST_F(Signals, ClosedStandardStreamsTakeNoFileOfTheGame) {
  WriteGame(SpinningGameListing(0, "messagebox caption=\"Q\" text=\"into the void\"\n"));
  std::string pack = ReadWholeFile(game_.path() + "/data.kpk");
  pid_t pid;
  ASSERT_TRUE(StartLooping(&pid, [&] {
    close(1);
    close(2);
  }));
  for (const std::string& lock : GameLockFiles(game_.path())) EXPECT_EQ(ReadWholeFile(lock), "");
  kill(pid, SIGTERM);
  int status = WaitForEnd(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  std::string written = ReadWholeFile(log());
  EXPECT_EQ(written.find("into the void"), std::string::npos) << written;
  EXPECT_EQ(ReadWholeFile(game_.path() + "/data.kpk"), pack);
}

// A turn that never waits and whose every command is slow (a layer made anew at another size)
// reaches no count of commands that would answer the window for minutes: the first quit
// signal still ends it cleanly, with or without the game-logic thread.
TEST_F(Signals, TheFirstQuitSignalEndsATurnOfSlowCommandsThatNeverWaits) {
  for (int gameThread : {0, 1}) {
    SCOPED_TRACE(gameThread);
    WriteGame("config width=160 height=48 title=\"Spin\" show=1 gamethread=" + std::to_string(gameThread) +
              "\nglobal str note = \"\"\nglobal int side = 512\nfile start.txt\n*SYSTEM_START\nwait frames=1\n"
              "note = \"looping\"\nenginecall code=51 text=note\n*spin\n"
              "layer name=\"big\" file=\"\" width=side height=side priority=1 visible=1\n"
              "side = 1024 - side + 1\njump spin\n");
    pid_t pid;
    ASSERT_TRUE(StartLooping(&pid, [&] { OutputToFile(err()); })) << ReadWholeFile(err());
    kill(pid, SIGTERM);
    ExpectCleanEnd(pid, 128 + SIGTERM);
  }
}

// A frame of many large layers with alpha, moved every frame, spends most of its time waiting
// on the pixel workers: the first quit signal ends it cleanly, with or without the game-logic
// thread, and so does, with that thread, a click on the close box of a window that closes
// without a question.
TEST_F(Signals, TheFirstQuitSignalOrTheCloseBoxEndsAFrameWaitingOnThePixelWorkers) {
  std::string layers;
  for (int i = 0; i < 12; i++)
    layers += "layer name=\"L" + std::to_string(i) + "\" file=\"\" width=1024 height=1024 priority=1 visible=1\n";
  std::string move;
  for (int i = 0; i < 12; i++) move += "layer name=\"L" + std::to_string(i) + "\" x=shift opacity=200\n";
  struct Case {
    int gameThread;
    bool closeBox;
  } const cases[] = {{0, false}, {1, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "game thread " << c.gameThread << (c.closeBox ? ", close box" : ", SIGTERM"));
    WriteGame("config width=1024 height=1024 title=\"Big\" show=1 gamethread=" + std::to_string(c.gameThread) +
              "\nglobal str note = \"\"\nglobal int shift = 0\nfile start.txt\n*SYSTEM_START\nwindow closemode=2\n" +
              layers + "wait frames=1\nnote = \"looping\"\nenginecall code=51 text=note\n*spin\nshift = 1 - shift\n" +
              move + "wait frames=1\njump spin\n");
    pid_t pid;
    if (c.closeBox) {
      // The close box, once the game has drawn a few frames.
      game_.Write("input.txt", "200 close 0\n");
      pid = StartRuntime({"--game", game_.path()}, [&] {
        OutputToFile(err());
        setenv("KIVOR_INPUT_SCRIPT", (game_.path() + "/input.txt").c_str(), 1);
      });
      ASSERT_GT(pid, 0);
    } else {
      ASSERT_TRUE(StartLooping(&pid, [&] { OutputToFile(err()); })) << ReadWholeFile(err());
      kill(pid, SIGTERM);
    }
    ExpectCleanEnd(pid, c.closeBox ? 0 : 128 + SIGTERM);
  }
}

// A task state saved by one version of a game and resumed by the next, whose scripts changed:
// the state puts the task into a loop without a wait, whose turn never ends. The first quit
// signal still ends the game cleanly.
TEST_F(Signals, TheFirstQuitSignalEndsATaskResumedFromAnOutdatedStateOntoALoopWithoutAWait) {
  WriteGame("config width=160 height=48\nglobal str saved = \"\"\nfile start.txt\n*SYSTEM_START\n"
            "taskstart name=\"T\" label=\"PARKED\"\nwait frames=2\ntaskquery name=\"T\" out=saved state=1\n"
            "savewrite slot=1 var=saved\nsavewrite file=\"state\"\nend\n"
            "file worker.txt\n*PARKED\nwait frames=100000\nwait frames=100000\nwait frames=100000\n");
  int first = WaitForEnd(StartRuntime({"--game", game_.path()}, [&] { OutputToFile(err()); }), 60);
  ASSERT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0) << first << ": " << ReadWholeFile(err());
  ASSERT_NE(ReadWholeFile(game_.path() + "/save/state.sd"), "") << "the first version saved the state";
  // The next version: wherever in its first commands the task stood, it now runs on without end
  // (where the task starts anew it only waits).
  WriteGame("config width=160 height=48\nglobal str saved = \"\"\nglobal str note = \"\"\nglobal int n = 0\n"
            "file start.txt\n*SYSTEM_START\nsaveload file=\"state\" slot=1 var=saved\n"
            "taskstart name=\"T\" label=\"IDLE\"\ntaskstart name=\"T\" state=saved\nnote = \"looping\"\nenginecall code=51 text=note\n"
            "wait frames=100000\nfile worker.txt\n*spin\nn += 1\njump spin\nn += 1\njump spin\n*IDLE\nwait frames=100000\n");
  pid_t pid;
  ASSERT_TRUE(StartLooping(&pid, [&] { OutputToFile(err()); })) << ReadWholeFile(err());
  WallSleep(100);
  kill(pid, SIGTERM);
  ExpectCleanEnd(pid, 128 + SIGTERM);
}

// The sound thread stuck in a pass holds the lock for good. The script's sound commands (here a
// query, which takes the lock) give up once the first quit signal comes, and the shutdown waits
// for the stuck thread only a moment: the game ends cleanly, without it, with the signal's
// status and its lock removed.
std::string g_StallFile;

void StallOnceAsked() {
  if (access(g_StallFile.c_str(), F_OK) != 0) return;
  for (;;) pause();
}

TEST_F(Signals, TheFirstQuitSignalEndsARunWhoseSoundThreadIsStuck) {
  for (int gameThread : {0, 1}) {
    SCOPED_TRACE(gameThread);
    WriteGame("config width=160 height=48 sound=1 gamethread=" + std::to_string(gameThread) +
              "\nglobal str note = \"\"\nglobal int playing = 0\nfile start.txt\n*SYSTEM_START\nwait frames=1\n"
              "note = \"looping\"\nenginecall code=51 text=note\n*spin\nsoundquery name=\"se\" playing=1 out=playing\n"
              "wait frames=1\njump spin\n");
    g_StallFile = game_.path() + "/stall";
    PlatDeleteFile(g_StallFile);
    // In a child: the engine with the stuck sound thread runs in a process of its own.
    pid_t pid = fork();
    if (pid == 0) {
      OutputToFile(err());
      SetSoundThreadPassHook(StallOnceAsked);
      int code = RunEngine({"kivor", "--game", game_.path()});
      fflush(stderr);
      _exit(code);
    }
    ASSERT_GT(pid, 0);
    int status;
    ASSERT_TRUE(WaitForText(log(), "looping", [&] { return waitpid(pid, &status, WNOHANG) == pid; }))
        << ReadWholeFile(err());
    FILE* stall = fopen(g_StallFile.c_str(), "w");
    ASSERT_NE(stall, nullptr);
    fclose(stall);
    // The thread's next pass stalls, and the script's next query waits on the lock.
    WallSleep(200);
    kill(pid, SIGTERM);
    ExpectCleanEnd(pid, 128 + SIGTERM);
    EXPECT_NE(ReadWholeFile(err()).find("kivor: ended by signal 15 (SIGTERM)"), std::string::npos) << ReadWholeFile(err());
  }
}

// ---------------------------------------------------------------------------------------------
// Boxes on a real desktop.

// The boxes the game shows while it waits for the player, on the SDL backend: the error box, the
// library notices, a script's message box (with and without the game-logic thread) and its
// text-input box. The caption names the box's window.
struct BoxCase {
  const char* caption;
  const char* listing;    // lines run before the loop, or the whole listing when `whole`
  bool whole;
  const char* argument;   // the game's first argument, "" for none
  int gameThread;
  int signal;
};

const BoxCase kBoxCases[] = {
    {"KIVOR Debug Info.", "config width=160 height=48\nfile start.txt\n*SYSTEM_START\nwait frames=1\n", true, "", 0,
     SIGTERM},
    {"License Information", "config width=160 height=48\nfile start.txt\n*SYSTEM_START\nend\n", true, "/info", 0, SIGINT},
    {"Question", "messagebox caption=\"Question\" text=\"Go on?\" yesno=1\n", false, "", 0, SIGTERM},
    {"Question", "messagebox caption=\"Question\" text=\"Go on?\" yesno=1\n", false, "", 1, SIGINT},
    {"Name", "messagebox caption=\"Name\" text=\"Who?\" default=\"Anon\" dialog=1 input=name\n", false, "", 0, SIGTERM},
};

TEST(SignalsDuringBoxes, TheFirstQuitSignalEndsTheGameWhileABoxIsOpen) {
  if (!ProgramOnPath("xvfb-run") || !ProgramOnPath("xdotool") || !ProgramOnPath("timeout"))
    GTEST_SKIP() << "xvfb-run, xdotool or timeout is not installed";
  // X and SDL keep allocations until exit: the runs are about how they end, not leaks.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  EXPECT_EQ(RunTestChildUnderXvfb("SignalsDuringBoxesChild.DISABLED_EachBox", 241), 0);
}

TEST(SignalsDuringBoxesChild, DISABLED_EachBox) {
  if (!getenv("DISPLAY")) GTEST_SKIP();
  for (const BoxCase& c : kBoxCases) {
    SCOPED_TRACE(std::string(c.caption) + (c.gameThread ? " with the game-logic thread" : ""));
    TempFolder game;
    AssembledSet set;
    std::string listing = c.whole ? c.listing : SpinningGameListing(c.gameThread, c.listing, "global str name = \"\"\n");
    ASSERT_TRUE(AssembleListing(listing, &set)) << set.error;
    ASSERT_TRUE(WritePackedSet(game.path(), set));
    std::string errPath = game.path() + "/stderr.txt";
    std::vector<std::string> args{"--game", game.path()};
    if (*c.argument) args.push_back(c.argument);
    pid_t pid = StartRuntime(args, [&] {
      setenv("KIVOR_PLATFORM", "sdl", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      OutputToFile(errPath);
    });
    ASSERT_GT(pid, 0);
    // The box is on the screen.
    EXPECT_EQ(PlatStartProcess({"/bin/sh", "-c", FindXWindowStep("id", c.caption) + "[ -n \"$id\" ]"}, true), 0)
        << ReadWholeFile(errPath);
    kill(pid, c.signal);
    int status = WaitForEnd(pid, 120);
    ASSERT_NE(status, -1) << "the game did not end: " << ReadWholeFile(errPath);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    EXPECT_NE(ReadWholeFile(errPath).find("ended by signal " + std::to_string(c.signal)), std::string::npos)
        << ReadWholeFile(errPath);
  }
}

}  // namespace
