#pragma once
#include <functional>

// The one way to move work onto the UI thread: queued invocation on the
// application object. The function always runs later, in a later turn of the
// main event loop, even when called from the main thread itself.
// Without an application object the function is dropped (nothing could run it).
void runOnMain(std::function<void()> fn);

// Like runOnMain, after a delay in milliseconds (a single-shot main-loop timer).
void runOnMainAfter(int milliseconds, std::function<void()> fn);

// True on the thread of the application object (or when there is none yet).
bool isMainThread();
