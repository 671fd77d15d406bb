/*
 * Asks the vendor API for the current version record, turns its "data" member into a VersionModel,
 * stores it in AppSession and then either enables the start button or shows an update alert
 * through the host. webVersion() starts the request on a fresh WebServiceManager client with
 * target 0. The client's reports arrive in requestDidStartLoad, requestDidFinishLoad and
 * requestFailLoad, which post the busy and hide notices and send errors to the host. showUpdate is
 * reached both from a good answer and from the path without a vendor server. It clears
 * showVersionResult_, so the "latest version" notice asked for from the menu appears once.
 */
#include "net/VersionCheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

#include <memory>

#include "core/AppSession.h"
#include "core/UserData.h"
#include "core/Format.h"
#include "core/Localizer.h"
#include "core/Logger.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Settings.h"

// "force" is accepted as a number or as numeric text ("1"). A non-numeric text, a non-integral
// number or any other type gives 0, which means the update is optional.
VersionModel VersionModel::fromJson(const QJsonObject& dic) {
  VersionModel m;
  const auto text = [&](const char* key) {
    const QJsonValue v = dic.value(QLatin1String(key));
    // A number where a text belongs ("version": 1.6) is read as its text.
    if (v.isDouble()) return numberText(v.toDouble());
    // Null, missing, boolean, array and object members all give an empty text.
    return v.toString();
  };
  m.version = text("version");
  m.upgrade_url = text("upgrade_url");
  m.contact_url = text("contact_url");
  m.help_url = text("help_url");
  m.driver_url = text("driver_url");
  const QJsonValue force = dic.value(QLatin1String("force"));
  m.force = force.isString() ? force.toString().toInt() : force.toInt();
  // Shown in a dialog: a server's text is bounded first.
  m.message = boundedText(text("message"), 4000);
  return m;
}

VersionCheck::VersionCheck(VersionCheckHost* host, QObject* parent) : QObject(parent), host_(host) {}

QString VersionCheck::systemVersion() {
  // The product version ("12", "22.04", "14.2.1"): its first three numbers, 0 for those missing.
  const QStringList parts = QSysInfo::productVersion().split('.');
  int n[3] = {0, 0, 0};
  for (int i = 0; i < 3 && i < parts.size(); ++i) n[i] = parts[i].toInt();
  return cformat("%d.%d.%d", n[0], n[1], n[2]);
}

QVariantMap VersionCheck::requestParameters() {
  return QVariantMap{
      {QStringLiteral("name"), QStringLiteral("trovelamac")},
      {QStringLiteral("device_token"), userdata::machineId().value_or(QString())},
      {QStringLiteral("device_type"), QStringLiteral("mac")},
      {QStringLiteral("device_version"), systemVersion()},
      {QStringLiteral("device"), QSysInfo::machineHostName()},
  };
}

// Example: "1.10" against "1.5" gives [1,10] against [1,5]. The second part decides, 10 > 5, so
// the result is 1. An empty version becomes an empty list, which compares equal to "0".
int VersionCheck::compareVersions(const QString& a, const QString& b) {
  const auto numbers = [](const QString& v) {
    QList<qint64> out;
    for (const QString& part : v.split('.')) {
      // The leading digits of each part; none reads as 0.
      static const QRegularExpression digits(QStringLiteral("^\\d+"));
      // At most 18 digits are kept, so the value always fits in a qint64. Longer runs are compared
      // by their first 18 digits.
      out << digits.match(part.trimmed()).captured(0).left(18).toLongLong();
    }
    while (!out.isEmpty() && out.last() == 0) out.removeLast();  // "1.5" == "1.5.0"
    return out;
  };
  const QList<qint64> x = numbers(a), y = numbers(b);
  // The shorter list reads 0 past its end, so [1] against [1,2] compares 0 with 2 and gives -1.
  for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
    const qint64 p = x.value(i, 0), q = y.value(i, 0);
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

void VersionCheck::webVersion() {
  if (Settings::vendorApiBase().isEmpty()) {
    // A build without a vendor server: nothing to ask. The build's own
    // settings give the addresses the other screens read from the answer.
    VersionModel local;
    local.version = QString::fromLatin1(kOwnVersion);
    local.driver_url = Settings::driverUrl();
    local.help_url = Settings::siteUrl();
    AppSession::shared().setVersionModel(std::make_shared<VersionModel>(local));
    showUpdate(local);
    return;
  }
  // Replacing the client releases the previous one through WebServiceRelease, which deletes it
  // once its own request has ended. Cancellation only happens within one client, so the old
  // request is not aborted here.
  sManager_.reset(WebServiceManager::create(this));
  // requestDidFinishLoad reads an answer only from a client whose target is 0.
  sManager_->setTarget(0);
  sManager_->sendRequest(QStringLiteral("versionInfo"), requestParameters());
}

void VersionCheck::requestDidStartLoad(const QString&) {
  MBInfoModel busy;
  busy.type = MBInfoModel::kBusy;
  busy.title = localized(QStringLiteral("check_version"));
  NotificationCenter::defaultCenter().post(notification::kMessage, QVariant::fromValue(busy));
}

void VersionCheck::requestDidFinishLoad(WebServiceManager* client, const QNetworkRequest&, const WebResponse&,
                                        const QJsonValue& responseObj) {
  // The hide notice goes first, so the busy message closes for every answer, including the ones
  // ignored below.
  NotificationCenter::defaultCenter().post(notification::kHideMessage);
  if (client->target() != 0) return;
  const QJsonObject answer = responseObj.toObject();
  // Reading through toVariant makes a number and a numeric text count alike. A missing error_code
  // reads 0, which is success.
  if (answer.value(QLatin1String("error_code")).toVariant().toInt() != 0) {
    Logger::shared().log(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
    host_->showNetworkError(boundedText(answer.value(QLatin1String("error_message")).toString(), 1000));
    return;
  }
  const VersionModel model = VersionModel::fromJson(answer.value(QLatin1String("data")).toObject());
  AppSession::shared().setVersionModel(std::make_shared<VersionModel>(model));
  showUpdate(model);
}

void VersionCheck::requestFailLoad(WebServiceManager*, const QNetworkRequest&,
                                   const std::optional<WebResponse>& response, const WebError& error) {
  Logger::shared().log(error.failure.detail);
  NotificationCenter::defaultCenter().post(notification::kHideMessage);
  // The order of the checks decides the message. A 502 HTML page arrives as kBadInput with status
  // 502, so it is shown as an unusable server and not as a missing network.
  if (error.failure.kind == Failure::Kind::kCancelled) return;  // a newer check took its place
  // The server answered, but not with a usable version record (an error
  // status, an HTML page, garbage): that is not a missing network.
  const int status = response ? response->httpStatus : 0;
  if (error.failure.kind == Failure::Kind::kBadInput || status >= 400) {
    host_->showNetworkError(
        localized(QStringLiteral("update_server_unusable"))
            .replace(QStringLiteral("{status}"), status > 0 ? QString::number(status) : QStringLiteral("-")));
    return;
  }
  if (error.failure.kind == Failure::Kind::kTimedOut) {
    host_->showNetworkError(localized(QStringLiteral("server_timeout"))
                                .replace(QStringLiteral("{seconds}"),
                                         QString::number(WebServiceManager::transferTimeoutMs() / 1000)));
    return;
  }
  host_->showNoNetwork();
}

void VersionCheck::showUpdate(const VersionModel& model) {
  // An own version equal to or newer than the server's needs no alert: "1.5" against "1.5.0"
  // compares 0.
  if (compareVersions(QString::fromLatin1(kOwnVersion), model.version) >= 0) {
    host_->setStartButtonEnable(true);
    if (showVersionResult_) host_->showLastVersion();
  } else {
    const QUrl upgrade(model.upgrade_url);
    const bool force = model.force != 0;
    QStringList buttons{localized(QStringLiteral("update_now"))};
    if (!force) buttons << localized(QStringLiteral("cancel"));
    // The callback copies the host pointer, the URL and the flag rather than capturing this.
    VersionCheckHost* host = host_;
    host_->showUpdateAlert(model.message, buttons, [host, upgrade, force](int pressed) {
      // Button 0 is always "update_now"; "cancel", when present, is index 1.
      if (pressed == 0) host->openUrl(upgrade);
      // A compulsory update cannot be declined: the wizard stays closed.
      if (!force) host->setStartButtonEnable(true);
    });
  }
  // Cleared on both branches, so the next check stays quiet unless the menu sets it again.
  showVersionResult_ = false;
}
