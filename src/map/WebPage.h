#pragma once
// The one way native code talks to a page: run a call text, hear its script
// messages. The web-engine implementation is the only code that knows the
// engine; tests use a recording page.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

class WebPage : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~WebPage() override = default;

  virtual void load(const QUrl& address) = 0;
  // Evaluates one JavaScript call text in the page; the result is never read.
  virtual void runJS(const QString& callText) = 0;

 signals:
  // A message the page posted to one of the registered handler names.
  void scriptMessage(const QString& name, const QVariant& body);
  // The page has finished loading (or failed to).
  void loadFinished(bool ok);
};

// Call-text pieces. A text between quotes in a call is written as the content
// of one JavaScript string literal: backslashes doubled, the enclosing quote
// escaped, line feeds and carriage returns as \n and \r.
QString jsQuoted(const QString& text, QChar quote = QLatin1Char('"'));
// A coordinate without quotes: a text is read as a number first, then written
// as a plain decimal number.
QString jsNumber(const QString& text);
