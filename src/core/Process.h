#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Failure.h"

class QEvent;
class QProcess;

// The one way this program starts other programs: an argument vector, never a
// shell text, so nothing a user or a phone says can change what runs.
// Synchronous; call it from a worker thread.

struct ProcessOptions {
  // Bytes written to the child's standard input, which is then closed. Without
  // input the child reads from the null device (nothing it waits for can arrive).
  QByteArray input;
  bool writeInput = false;
  // Standard error goes to ours unless it is captured.
  bool captureStderr = false;
};

struct ProcessResult {
  // Set when it could not run: kMissing (no such program) or kCannotStart
  // (there, but not startable: not executable, ...), with the reason for the log.
  std::optional<Failure> failure;
  bool crashed = false;  // it ran and a signal ended it
  int exitCode = -1;
  QByteArray standardOutput;
  QByteArray standardError;

  bool ran() const { return !failure; }
};

// Runs `program` with `arguments` and reads its output to the end.
ProcessResult runProcess(const QString& program, const QStringList& arguments,
                         const ProcessOptions& options = {});

// A child that runs for a while and talks as it goes: its two output streams
// are handed over chunk by chunk as they arrive, and its standard input can be
// written, closed or the child interrupted from any thread.
//
// It belongs to the thread that starts it, which must be a QThread (the
// child's pipes are watched by that thread's event loop, inside pump()).
// write(), closeInput(), interrupt() and kill() are posted to that thread and
// happen there in the order they were asked for; none of them waits, so a
// caller on the main thread never waits for a child. The child starts with
// default signal handling and nothing blocked, whatever this program ignores
// or blocks on its own threads.
class StreamedProcess {
 public:
  using Sink = std::function<void(const QByteArray&)>;

  // Starts `program` with `arguments`. Standard input is a pipe when
  // `pipeInput`, else the null device. When it could not start, the failure
  // says why (kMissing or kCannotStart, with the reason).
  static Result<std::shared_ptr<StreamedProcess>> start(const QString& program, const QStringList& arguments,
                                                        bool pipeInput);
  ~StreamedProcess();
  StreamedProcess(const StreamedProcess&) = delete;
  StreamedProcess& operator=(const StreamedProcess&) = delete;

  // On the starting thread: runs its event loop, handing each chunk to its
  // sink as it arrives, until the child has exited and what it left in the
  // pipes is read; then each sink gets an empty chunk (the stream ended).
  // Returns the exit status (the signal number when a signal ended it). Once
  // it returns the child is collected and the calls below do nothing.
  int pump(const Sink& onOutput, const Sink& onError);

  // From any thread. write() is false (and nothing is sent) once the child
  // has ended or its input was closed; a child that ends with bytes still on
  // their way costs nothing but those bytes (never a SIGPIPE).
  bool write(const QByteArray& bytes);
  void closeInput();
  void interrupt();  // SIGINT
  void kill();       // SIGKILL, for a child that does not heed an interrupt

 private:
  StreamedProcess() = default;
  class Inbox;
  enum class Input { Untouched, Written, Closes };
  // Queues `fn` for the child's thread while the child is there to act on
  // (and, for what writes or closes its input, while that input is open).
  bool post(std::function<void(QProcess&)> fn, Input input);
  // On the child's thread, for one of the inbox's events: runs the oldest
  // queued function.
  void runNextPending(QEvent* event);

  // The functions travel through a queue of our own under this mutex; Qt's
  // event only says "take the next one" (its own queue synchronises out of
  // sight of thread checkers).
  std::mutex mutex_;
  std::deque<std::function<void(QProcess&)>> pending_;
  // Both owned by the starting thread; null once the child is collected.
  QProcess* process_ = nullptr;
  Inbox* inbox_ = nullptr;
  bool inputClosed_ = false;
};

// Strict UTF-8 decoding: text that is not valid UTF-8 gives the empty text.
QString decodeUtf8Strict(const QByteArray& bytes);
