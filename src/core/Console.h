#pragma once
// The console log: lines for developers on standard error (or wherever Qt
// sends its messages), one logging category per module, "trovela.<module>".
// Not the application log (Logger). Info lines show by default; debug lines
// show with --verbose or when Qt's logging rules (QT_LOGGING_RULES,
// QT_LOGGING_CONF, qtlogging.ini) turn them on, and those rules also win over
// --verbose ("trovela.map.debug=false" keeps the map quiet).

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcCore)
Q_DECLARE_LOGGING_CATEGORY(lcIos)
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)
Q_DECLARE_LOGGING_CATEGORY(lcAndroid)
Q_DECLARE_LOGGING_CATEGORY(lcMovement)
Q_DECLARE_LOGGING_CATEGORY(lcMap)
Q_DECLARE_LOGGING_CATEGORY(lcNet)
Q_DECLARE_LOGGING_CATEGORY(lcUi)
Q_DECLARE_LOGGING_CATEGORY(lcApp)

// One info line of a module.
void consoleLog(const QLoggingCategory& category, const QString& line);
// One info line of the shared core.
inline void consoleLog(const QString& line) {
  consoleLog(lcCore(), line);
}

namespace logging {
// Debug lines of every trovela.* category on (--verbose) or back to the default.
void setVerbose(bool on);
}  // namespace logging
