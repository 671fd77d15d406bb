#pragma once
#include <QString>

// printf-style formatting that never follows the user's locale: "%.5f" always
// writes a full stop, whatever LC_NUMERIC or QLocale::setDefault say. Every
// number that goes into a page call, a log line, a stored text or a label
// goes through here. Plain std::snprintf is not safe for this: QCoreApplication
// calls setlocale(LC_ALL, "") on Unix, after which "%f" writes "48,85660" under
// a German locale. QString::asprintf is no answer either: it rounds ties
// differently from printf ("%.1f" of 12.25 gives 12.3 there, 12.2 in printf).
// "%s" takes UTF-8.
QString cformat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Text from outside (a server's message, a phone's name) cut to `limit`
// characters, with "…" when something was cut, before it reaches a label or a
// page: a label laying out hundreds of megabytes of text takes the window down.
QString boundedText(const QString& text, int limit);

// A double as the shortest plain decimal text that reads back as the same value
// ("48.8566", "-1", "0.1", "0.00001"; never an exponent).
QString numberText(double value);
