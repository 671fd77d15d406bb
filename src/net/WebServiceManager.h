#pragma once
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "core/Failure.h"

class QNetworkAccessManager;
class WebServiceManager;

// What came back: the HTTP status (0 when none arrived) and the address.
struct WebResponse {
  int httpStatus = 0;
  QUrl url;
};

// Why a request failed. The failure's kind is what owners decide on:
//   kCancelled     a newer request of the same client took its place
//   kTimedOut      no answer in time
//   kBadInput      an answer came that cannot be used: a body that is not a
//                  JSON object or array, or one larger than kMaxAnswerBytes
//   kNotConnected  no answer arrived at all (no server, no network)
// Its detail is the text for the log. `code` is the transfer's own code
// (QNetworkReply::NetworkError), or QJsonParseError::ParseError for a body
// that is no JSON.
struct WebError {
  Failure failure;
  int code = 0;
};

// The owner of a client implements the three reports; they arrive on the main thread.
class WebServiceDelegate {
 public:
  virtual ~WebServiceDelegate() = default;
  // Synchronously inside the send call, with the full address (for a POST without body).
  virtual void requestDidStartLoad(const QString& url) = 0;
  virtual void requestDidFinishLoad(WebServiceManager* client, const QNetworkRequest& request,
                                    const WebResponse& response, const QJsonValue& responseObj) = 0;
  virtual void requestFailLoad(WebServiceManager* client, const QNetworkRequest& request,
                               const std::optional<WebResponse>& response, const WebError& error) = 0;
};

// Sends one HTTP request at a time for one owner: signed form POSTs to the
// vendor API and GETs to the map service. A new request cancels the one in
// flight, whose owner then hears the cancellation. The HTTP status is not
// judged here; the owner reads the JSON.
//
// The owner is watched, not kept: once the owner object is destroyed the
// client reports nothing. A client stays alive until its last answer has been
// handled, even when its owner has already replaced it.
class WebServiceManager : public QObject {
  Q_OBJECT
 public:
  // `owner` receives the reports and must be a QObject; `cache` is kept and has no effect.
  template <class Owner>
  static WebServiceManager* create(Owner* owner, bool cache = false) {
    return new WebServiceManager(owner, owner, cache);
  }
  WebServiceManager(WebServiceDelegate* delegate, QObject* ownerLifetime, bool cache = false);
  ~WebServiceManager() override;

  qint32 target() const { return target_; }
  void setTarget(qint32 target) { target_ = target; }
  bool cache() const { return cache_; }

  // POST to the vendor API base + path, with "ts" added and the header "sign".
  void sendRequest(const QString& path, const QVariantMap& params);
  // GET the map service base + path + "?" + query.
  void sendMapRequest(const QString& path, const QString& query);
  // GET any address with extra headers (the open map services ask for an
  // identifying User-Agent).
  void sendGet(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers);

  // The parts of a signed request, exposed for tests and callers that log.
  static QVariantMap prepareParameters(const QVariantMap& params, qint64 timestamp);
  static QString postString(const QVariantMap& prepared);
  static QString signedText(const QVariantMap& prepared, const QString& signingKey);
  static QString getSign(const QVariantMap& prepared, const QString& signingKey);

  // One network manager for all clients (like a shared URL session).
  static QNetworkAccessManager& network();
  // How long a request may go without receiving anything: the setting
  // TROVELA_HTTP_TIMEOUT in seconds (30 when empty or not a positive number).
  static int transferTimeoutMs();
  // API answers are small; a larger body is refused rather than read whole.
  static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

 private:
  void send(QNetworkRequest request, const QByteArray* body, const QString& reportedUrl);
  void finished(QNetworkReply* reply, const QNetworkRequest& request);
  WebServiceDelegate* owner() const;

  WebServiceDelegate* delegate_;
  QPointer<QObject> ownerLifetime_;
  bool cache_;
  qint32 target_ = 0;
  QPointer<QNetworkReply> sessionTask_;
  int inFlight_ = 0;
  bool released_ = false;

 public:
  // The owner drops the client (replaces or forgets sManager): it is deleted
  // once its requests have been answered, or at once when none is in flight.
  void release();
};

// How owners keep their current client (`sManager`): replacing or dropping it
// releases the old one, which still delivers its last answer, then goes.
struct WebServiceRelease {
  void operator()(WebServiceManager* client) const { client->release(); }
};
using WebServiceRef = std::unique_ptr<WebServiceManager, WebServiceRelease>;
