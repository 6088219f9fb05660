// Test fixture helpers shared by every test program.
#include "tests/support/engine_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/engine.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "tests/support/runtime_process.h"

// mkdtemp creates the folder and writes the random name over the X's in pattern's own buffer. When
// it fails, path_ keeps the pattern as it stands.
TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivor-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : pattern;
}

// remove_all with an error_code never throws from the destructor, and it takes the whole tree,
// including the subfolders Write made.
TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempFolder::Write(const std::string& name, const std::string& bytes) const {
  std::filesystem::path p = std::filesystem::path(path_) / name;
  // Creating the parent folders first lets `name` hold subfolders, as in "data/a.txt".
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

// The platform is chosen before the headless state is reset. g_QuitFlag is cleared so a value set
// by an earlier test in the same process does not carry over.
void HeadlessTest::SetUp() {
  PlatformInit("headless");
  HeadlessReset();
  ResetMessageState();
  g_QuitFlag = 0;
}

void HeadlessTest::TearDown() { HeadlessReset(); }

namespace {
const char* const kLanguageVariables[3] = {"LANG", "LC_ALL", "LC_MESSAGES"};
}  // namespace

// Every variable's value and presence is saved for the destructor. LC_ALL and LC_MESSAGES are
// unset (the i > 0 case) because they take precedence over LANG, so LANG alone decides.
ScopedLanguage::ScopedLanguage(const char* lang) {
  for (int i = 0; i < 3; i++) {
    const char* v = getenv(kLanguageVariables[i]);
    had_[i] = v != nullptr;
    saved_[i] = v ? v : "";
    if (i > 0) unsetenv(kLanguageVariables[i]);
  }
  setenv("LANG", lang, 1);
}

// A variable that was unset before is unset again, rather than set to "".
ScopedLanguage::~ScopedLanguage() {
  for (int i = 0; i < 3; i++) {
    if (had_[i]) setenv(kLanguageVariables[i], saved_[i].c_str(), 1);
    else unsetenv(kLanguageVariables[i]);
  }
}

// The fallback list is used only when PATH is unset.
bool ProgramOnPath(const char* program) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Because `<=` lets the loop reach an empty last entry, "/usr/bin:" tests "/usr/bin/prog" and
  // then "/prog".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (std::filesystem::exists(dirs.substr(start, end - start) + "/" + program)) return true;
    start = end + 1;
  }
  return false;
}

// The test executable runs itself again, filtered to the one child test, with disabled tests
// allowed so that a DISABLED_ child runs only this way. timeout ends it after 300 seconds.
int RunTestChildUnderXvfb(const std::string& child, int display) {
  return PlatStartProcess({"timeout", "300", KIVOR_XVFB_RUN, "-a", "-n", std::to_string(display), "-s", "-screen 0 800x600x24",
                           PlatExecutablePath(), "--gtest_filter=" + child, "--gtest_also_run_disabled_tests"},
                          true);
}

// The fragment polls xdotool 1200 times at 0.1 s, about 120 seconds, for a visible window whose
// whole name matches. It leaves the first id in the shell variable, or leaves the variable empty.
std::string FindXWindowStep(const std::string& var, const std::string& name) {
  return "for i in $(seq 1200); do " + var + "=$(xdotool search --onlyvisible --name '^" + name +
         "$' 2>/dev/null | head -1); [ -n \"$" + var + "\" ] && break; sleep 0.1; done; ";
}

// Reads all of the command's output in 512-byte pieces. It gives "" when popen fails, and the exit
// status is dropped.
std::string ProgramOutput(const std::string& shellCommand) {
  std::string text;
  FILE* p = popen(shellCommand.c_str(), "r");
  if (!p) return text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) text += buffer;
  pclose(p);
  return text;
}

// The lock file beside the runtime lets desktop tests in separate processes take turns. flock is
// tried without blocking every 100 ms for up to 240 s. On a timeout, or when open fails, fd_ is -1
// and the test runs anyway.
DesktopTestTurn::DesktopTestTurn() {
  std::string path = std::filesystem::path(KIVOR_PROGRAM).parent_path() / "desktop-tests.lock";
  // Close-on-exec: a program the test starts (a window manager may outlive it) must not keep
  // the turn.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Real time: this process's own clock is the headless backend's game time.
  for (auto start = std::chrono::steady_clock::now(); fd_ >= 0; WallSleep(100)) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(240)) break;
  }
  fprintf(stderr, "no turn for the desktop tests (%s): going ahead alongside another\n", path.c_str());
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Closing the descriptor releases the flock and gives the turn to the next waiting test.
DesktopTestTurn::~DesktopTestTurn() {
  if (fd_ >= 0) close(fd_);
}
