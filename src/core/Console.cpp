#include "core/Console.h"

// Debug lines are off unless asked for; info and above always show.
Q_LOGGING_CATEGORY(lcCore, "trovela.core", QtInfoMsg)
Q_LOGGING_CATEGORY(lcIos, "trovela.ios", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTunnel, "trovela.tunnel", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAndroid, "trovela.android", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMovement, "trovela.movement", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMap, "trovela.map", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNet, "trovela.net", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "trovela.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApp, "trovela.app", QtInfoMsg)

void consoleLog(const QLoggingCategory& category, const QString& line) {
  if (category.isInfoEnabled())
    QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info().noquote() << line;
}

namespace logging {

void setVerbose(bool on) {
  // Rules set here rank below QT_LOGGING_RULES and QT_LOGGING_CONF, so the
  // user's own rules still decide.
  QLoggingCategory::setFilterRules(on ? QStringLiteral("trovela.*.debug=true") : QString());
}

}  // namespace logging
