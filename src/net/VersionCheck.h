#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

#include "net/VersionModel.h"
#include "net/WebServiceManager.h"

// What the version check needs from the main view controller. The busy and
// hide messages travel as the notices "Notification_Message" and
// "Notification_HideMessage", which that controller observes anyway.
class VersionCheckHost {
 public:
  virtual ~VersionCheckHost() = default;
  // No answer (no network, time-out, not JSON): "retry" calls webVersion() again.
  virtual void showNoNetwork() = 0;
  // The service answered with an error: its message, same choices.
  virtual void showNetworkError(const QString& message) = 0;
  // An update exists: `buttons` are titled in order; `answer` gets the index pressed.
  virtual void showUpdateAlert(const QString& message, const QStringList& buttons,
                               std::function<void(int)> answer) = 0;
  // Asked from the menu and nothing newer exists.
  virtual void showLastVersion() = 0;
  virtual void setStartButtonEnable(bool enable) = 0;
  virtual void openUrl(const QUrl& url) = 0;
};

// The version check of the main view controller: asks the vendor API which
// version is current, stores the answer in the shared state and offers the update.
class VersionCheck : public QObject, public WebServiceDelegate {
  Q_OBJECT
 public:
  static constexpr const char* kOwnVersion = "1.5";

  explicit VersionCheck(VersionCheckHost* host, QObject* parent = nullptr);

  // The user asked from the menu: say so also when nothing is newer.
  bool showVersionResult() const { return showVersionResult_; }
  void setShowVersionResult(bool v) { showVersionResult_ = v; }

  // Sends the request; without a vendor API address it sends nothing and the
  // build's own settings stand for the answer.
  void webVersion();
  void showUpdate(const VersionModel& model);

  // The request's parameters (without "ts").
  static QVariantMap requestParameters();
  // The running system's version as "%d.%d.%d".
  static QString systemVersion();
  // Compares dot-separated version numbers part by part ("1.10" > "1.5",
  // "1.5" == "1.5.0"). A part that is not a number reads as 0 from its first
  // non-digit on, as does a missing version.
  static int compareVersions(const QString& a, const QString& b);

  WebServiceManager* client() const { return sManager_.get(); }

  void requestDidStartLoad(const QString& url) override;
  void requestDidFinishLoad(WebServiceManager* client, const QNetworkRequest& request,
                            const WebResponse& response, const QJsonValue& responseObj) override;
  void requestFailLoad(WebServiceManager* client, const QNetworkRequest& request,
                       const std::optional<WebResponse>& response, const WebError& error) override;

 private:
  VersionCheckHost* host_;
  WebServiceRef sManager_;
  bool showVersionResult_ = false;
};
