// The vendor's answer to the version check, as the HTTP client hands it over
// (a JSON object or array), and the version comparison on any texts.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "FuzzSupport.h"
#include "net/VersionCheck.h"

namespace {

// Counts each host callback so the test can tell which outcome an answer led to; only
// networkError, updates and last are counted as outcomes.
struct RecordingHost : VersionCheckHost {
  int noNetwork = 0, networkError = 0, updates = 0, last = 0, enables = 0;
  void showNoNetwork() override { ++noNetwork; }
  void showNetworkError(const QString&) override { ++networkError; }
  void showUpdateAlert(const QString&, const QStringList& buttons, std::function<void(int)> answer) override {
    ++updates;
    if (buttons.isEmpty()) fuzz::fail("an update offer without buttons", QString());
    // Answers at once with choice 1, so the code that runs after a choice is reached within the
    // same input.
    answer(1);
  }
  void showLastVersion() override { ++last; }
  void setStartButtonEnable(bool) override { ++enables; }
  void openUrl(const QUrl&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::init(argc, argv, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  // Any three texts: equal to itself, and the two orders disagree.
  const QStringList texts = QString::fromUtf8(body).split(QLatin1Char('\n'));
  // At most the first three lines are compared, each with itself and with the others: for
  // "1.2\n1.10" that is four pairs, and each result must be the negation of the reverse order.
  for (const QString& a : texts.mid(0, 3)) {
    if (VersionCheck::compareVersions(a, a) != 0) fuzz::fail("a version not equal to itself", a);
    for (const QString& b : texts.mid(0, 3))
      if (VersionCheck::compareVersions(a, b) != -VersionCheck::compareVersions(b, a))
        fuzz::fail("a comparison that depends on the order", a + QStringLiteral(" / ") + b);
  }

  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  // Only a JSON object or array goes on, since that is all the HTTP client hands over.
  if (error.error != QJsonParseError::NoError || !(doc.isObject() || doc.isArray())) return 0;
  RecordingHost host;
  VersionCheck check(&host);
  check.setShowVersionResult(true);
  WebServiceManager client(&check, &check);
  client.setTarget(0);
  check.requestDidFinishLoad(&client, QNetworkRequest(), WebResponse{200, QUrl()},
                             doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
  // Exactly one outcome per answer.
  const int outcomes = host.networkError + host.updates + host.last;
  if (outcomes != 1) fuzz::fail("an answer with no outcome or several", QString::fromUtf8(body.left(2000)));
  // For an array body this object is empty, so version is undefined and the comparison check below
  // is skipped.
  const QJsonObject answer = doc.object();
  if (host.networkError == 0) {
    const QJsonValue version = answer.value(QLatin1String("data")).toObject().value(QLatin1String("version"));
    const QString text = version.isString() ? version.toString() : QString();
    // An offer must appear exactly when compareVersions("1.5", text) is negative, and must be
    // absent otherwise.
    if (version.isString() &&
        (host.updates == 1) != (VersionCheck::compareVersions(QStringLiteral("1.5"), text) < 0))
      fuzz::fail("an update offered or kept back against the comparison", text);
  }
  // Lets deferred work started by the answer run before the host and check go out of scope.
  fuzz::drainEvents();
  return 0;
}
