#pragma once
// A page that records every call text it is asked to run, for asserting on the
// exact texts native code sends; messages can be played back into the owner.

#include <QStringList>

#include "map/WebPage.h"

class RecordingWebPage : public WebPage {
 public:
  using WebPage::WebPage;
  void load(const QUrl& address) override { loaded << address; }
  void runJS(const QString& callText) override { calls << callText; }
  // Plays the end of loading.
  void finishLoad(bool ok = true) { emit loadFinished(ok); }
  // Plays a script message from the page.
  void post(const QString& name, const QVariant& body) { emit scriptMessage(name, body); }
  QStringList callsStartingWith(const QString& prefix) const {
    QStringList out;
    for (const QString& c : calls)
      if (c.startsWith(prefix)) out << c;
    return out;
  }

  QStringList calls;
  QList<QUrl> loaded;
};
