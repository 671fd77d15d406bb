// Only in the ThreadSanitizer build (see the top CMakeLists.txt): every
// program of that build starts its child processes as true copies of itself.
//
// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): until it runs
// the new program, the child shares our memory. ThreadSanitizer intercepts
// clone() and, in the child, resets its own bookkeeping as after a fork (only
// one thread left, descriptors forgotten). With a shared memory that reset
// happens to the parent's bookkeeping too, and every later lock of the
// starting thread stops counting: a deque handed between two threads under
// one mutex is then reported as a race although it never is one.
//
// A child that does not share our memory keeps that reset to itself. The
// child's code runs the same way either way (it writes nothing that the parent
// reads, it reports a failed start through a pipe), so only the two flags go.
// Threads (CLONE_THREAD) are passed on untouched.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list rest;
  va_start(rest, arg);
  pid_t* parentTid = va_arg(rest, pid_t*);
  void* tls = va_arg(rest, void*);
  pid_t* childTid = va_arg(rest, pid_t*);
  va_end(rest);
  using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
  // The next clone is the sanitizer's, which prepares itself for a fork.
  static const Clone next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
  if (!(flags & CLONE_THREAD) && (flags & CLONE_VM)) flags &= ~(CLONE_VM | CLONE_VFORK);
  return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
