#pragma once
#include <QString>

// The console log: debug lines for developers (standard error, or the
// system log where Qt sends it). Not the application log (Logger).
void consoleLog(const QString& line);
