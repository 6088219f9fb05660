// Starting a thread without the program aborting when the system refuses one.
#pragma once

#include <functional>
#include <thread>

// Runs `body` on a new thread held by `*thread`. False, with nothing started and a line on
// stderr naming the thread (`name`), when the system gives no thread (a process limit, no
// memory): the caller fails as the work the thread stands for would, and nothing aborts.
bool PlatStartThread(std::thread* thread, const char* name, std::function<void()> body);
// Test hook: every start of the thread named `name` fails as the system's refusal would
// (null: none). The text must outlive the hook.
void PlatFailThreadStart(const char* name);
