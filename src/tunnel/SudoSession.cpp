#include "tunnel/SudoSession.h"

#include <QRandomGenerator>

namespace {
// sudo's prompt for one run: nothing the tool or sudo would print by chance,
// and no "%" (sudo expands those in a prompt).
QByteArray promptMarker() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  QByteArray marker = "[trovela-sudo-prompt-";
  for (quint32 w : words) marker += QByteArray::number(w, 16).rightJustified(8, '0');
  return marker + "]";
}
}  // namespace

SudoSession::SudoSession() : marker_(promptMarker()) {}

QStringList SudoSession::arguments(const QString& tool, const QStringList& toolArguments) const {
  return QStringList{QStringLiteral("-S"), QStringLiteral("-p"), QString::fromLatin1(marker_), tool} +
         toolArguments;
}

bool SudoSession::promptSeen(const QByteArray& piece) {
  if (asked_ || piece.isEmpty()) return false;
  tail_ += piece;
  if (tail_.contains(marker_)) {
    asked_ = true;
    tail_.clear();
    return true;
  }
  tail_ = tail_.right(marker_.size() - 1);
  return false;
}

QString SudoSession::withoutPrompt(QString line) const {
  line.remove(QString::fromLatin1(marker_));
  return line;
}

QByteArray SudoSession::passwordLine(const std::optional<QString>& password) {
  return password.value_or(QString()).toUtf8() + '\n';
}
