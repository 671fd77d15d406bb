#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

// A child process whose output is read chunk by chunk as it arrives, and whose
// standard input may be written from any thread while it runs.
//
// The device-services tool needs all of that at once (a line per coordinate
// written from the UI thread while a worker reads both output streams), which
// QProcess cannot do across threads. POSIX only; this file and its .cpp are
// the tunnel module's platform layer.

// The write end of a child's standard input. Shared: a writer keeps it open
// while it writes, so the descriptor cannot be closed and reused under it.
class InputPipe {
 public:
  explicit InputPipe(int fd) : fd_(fd) {}
  ~InputPipe();
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;
  // Writes all bytes; false when the child has gone (EPIPE) or on another error.
  // Never raises SIGPIPE.
  bool write(const QByteArray& bytes);
  void close();

 private:
  std::mutex mutex_;
  int fd_;
};

class ChildProcess {
 public:
  struct Result {
    bool started = false;
    bool notFound = false;  // the program does not exist
    QString error;          // why it could not start
  };

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` (an absolute path) with `arguments`: standard output and
  // error are pipes; standard input is a pipe when `pipeInput`, else the null
  // device. Signal dispositions are reset to their defaults in the child.
  static std::unique_ptr<ChildProcess> start(const QString& program, const QStringList& arguments,
                                             bool pipeInput, Result* result);

  int pid() const { return pid_; }
  const std::shared_ptr<InputPipe>& input() const { return input_; }

  // Reads both streams, handing each chunk to its callback as it arrives, on
  // the calling thread, until the child has exited and both streams are drained.
  // An empty chunk tells that the stream ended. Returns the exit status (the
  // signal number when a signal ended it).
  int pump(const std::function<void(const QByteArray&)>& onOutput,
           const std::function<void(const QByteArray&)>& onError);

  // Sends SIGINT.
  void interrupt();

 private:
  ChildProcess() = default;
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::shared_ptr<InputPipe> input_;
  // The child is collected under this lock, so interrupt() can never signal a
  // process id that was already handed back to the system and reused.
  std::mutex reapMutex_;
  bool reaped_ = false;
  int reap();             // blocks until the child exits, then collects it
  bool hasExited();       // without collecting it
};
