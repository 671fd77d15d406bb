/*
 * Sends requests through one process-wide QNetworkAccessManager, one running reply per client.
 * Each finished reply gives at most one report to the owner, and none once the owner is gone.
 * sendRequest builds a signed form POST: prepareParameters adds "ts", postString makes the body,
 * and signedText with getSign make the "sign" header. sendMapRequest and sendGet build GETs. All
 * three go through send(), which aborts the running reply, sets the transfer timeout, counts the
 * reply in inFlight_ and connects it to finished(). The reply property kEndedBy records why this
 * class aborted a reply, so finished() can tell oversize, superseded and timed-out replies apart.
 */
#include "net/WebServiceManager.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <algorithm>

#include "core/Console.h"
#include "core/Settings.h"
#include "net/TextUtil.h"

QNetworkAccessManager& WebServiceManager::network() {
  // Lives on the main thread for the whole process, like the shared session.
  static QNetworkAccessManager* const manager = new QNetworkAccessManager;
  return *manager;
}

WebServiceManager::WebServiceManager(WebServiceDelegate* delegate, QObject* ownerLifetime, bool cache)
    : delegate_(delegate), ownerLifetime_(ownerLifetime), cache_(cache) {}

WebServiceManager::~WebServiceManager() {
  if (sessionTask_) {
    // Disconnecting first keeps the abort's finished signal from reaching a client that is being
    // destroyed.
    sessionTask_->disconnect(this);
    sessionTask_->abort();
  }
}

WebServiceDelegate* WebServiceManager::owner() const {
  // The QPointer turns null when the owner object is destroyed, which silences every later report.
  return ownerLifetime_ ? delegate_ : nullptr;
}

void WebServiceManager::release() {
  released_ = true;
  // With replies in flight, finished() does the deletion once the count reaches zero.
  if (inFlight_ == 0) deleteLater();
}

QVariantMap WebServiceManager::prepareParameters(const QVariantMap& params, qint64 timestamp) {
  QVariantMap prepared{{QStringLiteral("ts"), QString::number(timestamp)}};
  // insert overwrites, so a caller's own "ts" replaces the generated one.
  for (auto it = params.begin(); it != params.end(); ++it) prepared.insert(it.key(), it.value());
  return prepared;
}

QString WebServiceManager::postString(const QVariantMap& prepared) {
  QString form;
  for (auto it = prepared.begin(); it != prepared.end(); ++it)
    form += '&' + it.key() + '=' + textutil::percentEncoded(it.value().toString());
  return form.mid(1);
}

QString WebServiceManager::signedText(const QVariantMap& prepared, const QString& signingKey) {
  QStringList keys = prepared.keys();
  // Plain, case-sensitive comparison of UTF-16 code units; a prefix sorts first.
  std::sort(keys.begin(), keys.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseSensitive) < 0; });
  QString text;
  // Values are joined with no separators and the key is appended: {"name":"n","ts":"7"} with key K
  // gives "n7K".
  for (const QString& k : keys) text += prepared.value(k).toString();
  return text + signingKey;
}

QString WebServiceManager::getSign(const QVariantMap& prepared, const QString& signingKey) {
  const QString sign = textutil::md5Hex(signedText(prepared, signingKey));
  // The hashed text holds the key, so only the digest is ever logged.
  consoleLog(lcNet(), QStringLiteral("md5 %1").arg(sign));
  return sign;
}

void WebServiceManager::sendRequest(const QString& path, const QVariantMap& params) {
  // Base and path are joined as they stand, with no separator added.
  const QString address = Settings::vendorApiBase() + path;
  // Body and signature come from the same prepared map, so both carry the same "ts".
  const QVariantMap prepared = prepareParameters(params, QDateTime::currentSecsSinceEpoch());
  const QByteArray body = postString(prepared).toUtf8();
  QNetworkRequest request{QUrl(address)};
  request.setRawHeader("sign", getSign(prepared, Settings::signingKey()).toLatin1());
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QByteArrayLiteral("application/x-www-form-urlencoded"));
  send(request, &body, address);
}

void WebServiceManager::sendMapRequest(const QString& path, const QString& query) {
  // The query is appended unencoded; the caller encodes it.
  const QString address = Settings::mapApiBase() + path + '?' + query;
  send(QNetworkRequest{QUrl(address)}, nullptr, address);
}

void WebServiceManager::sendGet(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers) {
  QNetworkRequest request{url};
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  send(request, nullptr, url.toString());
}

int WebServiceManager::transferTimeoutMs() {
  return Settings::httpTimeoutSeconds() * 1000;
}

namespace {
// Why the program itself ended a reply, kept on the reply.
constexpr const char* kEndedBy = "trovelaEndedBy";
}  // namespace

void WebServiceManager::send(QNetworkRequest request, const QByteArray* body, const QString& reportedUrl) {
  // Without the query: a map key may stand there.
  qCDebug(lcNet).noquote() << (body ? "POST" : "GET")
                           << request.url().adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString();
  // The owner hears the start before the previous reply is aborted.
  if (WebServiceDelegate* o = owner()) o->requestDidStartLoad(reportedUrl);
  // The request in flight gives way; its owner hears the cancellation when it ends.
  if (sessionTask_ && sessionTask_->isRunning()) {
    // The mark makes finished() report the old reply as kCancelled and not as a time-out.
    sessionTask_->setProperty(kEndedBy, QStringLiteral("superseded"));
    sessionTask_->abort();
  }
  // The network layer ends a reply with OperationCanceledError when nothing has moved for this
  // long. finished() recognises that case by the missing kEndedBy mark.
  request.setTransferTimeout(transferTimeoutMs());
  QNetworkReply* reply = body ? network().post(request, *body) : network().get(request);
  sessionTask_ = reply;
  // Counts replies whose finished() has not yet run, superseded ones included, so release() can
  // wait for them.
  ++inFlight_;
  connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
    // Aborts once, on the first progress report past 4 MiB; the mark also keeps a later report
    // from aborting again.
    if (received <= kMaxAnswerBytes || reply->property(kEndedBy).isValid()) return;
    reply->setProperty(kEndedBy, QStringLiteral("too-large"));
    reply->abort();
  });
  // The request is captured as sent, with its timeout, so the owner gets it back in its report.
  connect(reply, &QNetworkReply::finished, this, [this, reply, request] { finished(reply, request); });
}

namespace {
// A transfer that ended without an answer: the network's own time-out, a
// reply the network layer could not use, or no connection at all.
Failure::Kind transferKind(QNetworkReply::NetworkError code) {
  switch (code) {
    case QNetworkReply::TimeoutError: return Failure::Kind::kTimedOut;
    case QNetworkReply::UnknownContentError: return Failure::Kind::kBadInput;
    // Anything else, such as a refused connection or an unknown host, counts as no connection.
    default: return Failure::Kind::kNotConnected;
  }
}
}  // namespace

void WebServiceManager::finished(QNetworkReply* reply, const QNetworkRequest& request) {
  // Deferred deletion keeps the reply readable for the rest of this call.
  reply->deleteLater();
  --inFlight_;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  std::optional<WebResponse> response;
  // There is no status when no HTTP answer arrived at all.
  if (status.isValid()) response = WebResponse{status.toInt(), reply->url()};

  const QString endedBy = reply->property(kEndedBy).toString();
  if (WebServiceDelegate* o = owner()) {
    // Checked first because this abort also ends with OperationCanceledError.
    if (endedBy == QLatin1String("too-large")) {
      o->requestFailLoad(this, request, response,
                         WebError{{Failure::Kind::kBadInput,
                                   QStringLiteral("the answer is larger than %1 bytes").arg(kMaxAnswerBytes)},
                                  QNetworkReply::UnknownContentError});
    } else if (reply->error() == QNetworkReply::OperationCanceledError && endedBy.isEmpty()) {
      // Not cancelled by us: the transfer timeout gave up on a silent server.
      o->requestFailLoad(
          this, request, response,
          WebError{{Failure::Kind::kTimedOut,
                    QStringLiteral("no answer within %1 seconds").arg(transferTimeoutMs() / 1000)},
                   QNetworkReply::TimeoutError});
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
      o->requestFailLoad(this, request, response,
                         WebError{{Failure::Kind::kCancelled, reply->errorString()}, reply->error()});
    } else if (reply->error() != QNetworkReply::NoError && !response) {
      // No answer arrived at all. An answer with an error status (401, 500)
      // is not a transfer error: its body is read and the owner judges it.
      o->requestFailLoad(this, request, response,
                         WebError{{transferKind(reply->error()), reply->errorString()}, reply->error()});
    } else {
      // Reached without an error, or with an error status that still carries a body, such as a 404
      // with a JSON error record.
      QJsonParseError parse;
      const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parse);
      if (parse.error != QJsonParseError::NoError || !(doc.isObject() || doc.isArray())) {
        o->requestFailLoad(this, request, response,
                           WebError{{Failure::Kind::kBadInput, parse.errorString()}, parse.error});
      } else {
        // A reply without a status attribute reports status 0.
        o->requestDidFinishLoad(this, request, response.value_or(WebResponse{0, reply->url()}),
                                doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
      }
    }
  }
  // Checked after the report, so an owner that calls release() inside its report is still deleted
  // here once nothing is in flight.
  if (released_ && inFlight_ == 0) deleteLater();
}
