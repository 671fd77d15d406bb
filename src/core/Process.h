#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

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
  enum class Status {
    Finished,       // ran and exited (any exit code)
    NotFound,       // no such program
    FailedToStart,  // exists but could not be started (not executable, ...)
    Crashed,        // ended by a signal
  };
  Status status = Status::NotFound;
  int exitCode = -1;
  QByteArray standardOutput;
  QByteArray standardError;
  QString errorText;  // why it could not run, for the log

  bool ran() const { return status == Status::Finished || status == Status::Crashed; }
};

// Runs `program` with `arguments` and reads its output to the end.
ProcessResult runProcess(const QString& program, const QStringList& arguments,
                         const ProcessOptions& options = {});

// Strict UTF-8 decoding: text that is not valid UTF-8 gives the empty text.
QString decodeUtf8Strict(const QByteArray& bytes);
