// Starting the built runtime in a process of its own and reading what it leaves behind.
#include "tests/support/runtime_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"

void WallSleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// rfind(prefix, 0) only matches at the start of the line, so an empty prefix matches every line.
std::vector<std::string> LinesStartingWith(const std::string& path, const std::string& prefix) {
  std::istringstream text(ReadWholeFile(path));
  std::vector<std::string> found;
  for (std::string line; std::getline(text, line);)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// The whole file is read again every 5 ms. `ended` is asked only after a miss, so text already
// there returns true even when the run has ended.
bool WaitForText(const std::string& path, const std::string& text, const std::function<bool()>& ended) {
  while (ReadWholeFile(path).find(text) == std::string::npos) {
    if (ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // O_TRUNC empties the file when it opens. O_APPEND makes every write go to the end, so when out
  // and err name one file, the two streams add to it and do not overwrite each other.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_APPEND;
  if (!out.empty()) posix_spawn_file_actions_addopen(&files, 1, out.c_str(), flags, 0644);
  if (!err.empty()) posix_spawn_file_actions_addopen(&files, 2, err.c_str(), flags, 0644);
  std::vector<char*> args;
  // posix_spawnp takes char*, but argv is not changed and its strings outlive the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Any failure from posix_spawnp gives -1.
  if (posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// argv points into `all`, which fork copies, so those pointers stay valid in the child.
pid_t StartRuntime(const std::vector<std::string>& args, const std::function<void()>& prepare) {
  std::vector<std::string> all{KIVOR_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  // The parent returns here with the child's id, or with -1 when fork fails, since that is also
  // non-zero.
  if (pid != 0) return pid;
  // headless is set before `prepare`, so `prepare` can choose another backend. The parent's
  // KIVOR_INPUT_SCRIPT is removed so the child does not inherit it.
  setenv("KIVOR_PLATFORM", "headless", 1);
  unsetenv("KIVOR_INPUT_SCRIPT");
  if (prepare) prepare();
  execv(KIVOR_PROGRAM, argv.data());
  // This is reached only when execv fails. _exit skips exit handlers and stdio flushing that were
  // copied from the parent.
  _exit(127);
}

void OutputToFile(const std::string& path, bool both) {
  // Exit code 126 reports a log file that cannot be opened. dup2 then points fd 1 at the same
  // file.
  if (!freopen(path.c_str(), "w", stderr)) _exit(126);
  if (both) dup2(fileno(stderr), 1);
}

// Polls every 10 ms. On the deadline the child is killed and reaped with a blocking waitpid, so no
// zombie is left.
int WaitForEnd(pid_t pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

std::vector<std::string> GameLockFiles(const std::string& gameFolder) {
  // The runtime names a lock file after the game's path in lower case, with every other
  // character than a letter or a digit written as '_'; the folder's own name finds it.
  std::string name = gameFolder.substr(gameFolder.rfind('/') + 1);
  for (char& c : name) c = isalnum((unsigned char)c) ? (char)tolower((unsigned char)c) : '_';
  // The folder comes from the effective uid under /tmp, not from TMPDIR.
  std::string folder = "/tmp/kivor-" + std::to_string((unsigned long)geteuid());
  std::vector<std::string> names, found;
  PlatListFolder(folder, &names);
  // The size check keeps a file named just ".lock" from matching.
  for (const std::string& file : names)
    if (file.find(name) != std::string::npos && file.size() > 5 && file.compare(file.size() - 5, 5, ".lock") == 0)
      found.push_back(folder + "/" + file);
  return found;
}

// `globals` come after the note declaration and before "file start.txt". `before` runs after one
// frame, and the spin label jumps to itself forever, so the process never ends unless it is
// killed.
std::string SpinningGameListing(int gameThread, const std::string& before, const std::string& globals) {
  return "config width=160 height=48 title=\"Spin\" show=1 gamethread=" + std::to_string(gameThread) +
         "\nglobal str note = \"\"\n" + globals + "file start.txt\n*SYSTEM_START\nwait frames=1\n" + before +
         "note = \"looping\"\nenginecall code=51 text=note\n*spin\njump spin\n";
}
