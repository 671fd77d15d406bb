#include "core/Process.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

ProcessResult runProcess(const QString& program, const QStringList& arguments, const ProcessOptions& options) {
  ProcessResult result;
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setProcessChannelMode(options.captureStderr ? QProcess::SeparateChannels
                                                      : QProcess::ForwardedErrorChannel);
  if (!options.writeInput) process.setStandardInputFile(QProcess::nullDevice());
  process.start(QIODevice::ReadWrite);
  if (!process.waitForStarted(-1)) {
    const QFileInfo info(program);
    const bool missing =
        info.isAbsolute() ? !info.exists() : QStandardPaths::findExecutable(program).isEmpty();
    result.status = missing ? ProcessResult::Status::NotFound : ProcessResult::Status::FailedToStart;
    result.errorText = process.errorString();
    return result;
  }
  if (options.writeInput) {
    process.write(options.input);
    process.closeWriteChannel();
  }
  // While it waits, QProcess keeps draining the pipes, so a chatty child never stalls.
  process.waitForFinished(-1);
  result.standardOutput = process.readAllStandardOutput();
  if (options.captureStderr) result.standardError = process.readAllStandardError();
  result.status = process.exitStatus() == QProcess::NormalExit ? ProcessResult::Status::Finished
                                                               : ProcessResult::Status::Crashed;
  result.exitCode = process.exitCode();
  return result;
}

QString decodeUtf8Strict(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return QString();
  return text;
}
