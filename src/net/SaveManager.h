#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkReply;
class QSaveFile;

class SaveManagerDelegate {
 public:
  virtual ~SaveManagerDelegate() = default;
  // After every chunk written; `expected` is -1 when the server did not say.
  virtual void downloadingWithData(qint64 written, qint64 expected) = 0;
  virtual void downloadCompleted(const QString& path) = 0;
  virtual void downloadError() = 0;
  virtual void downloadCancel() {}
};

// One download: fetches `url` into the folder `savePath` under the last
// component of the address, replacing a file of that name. The data goes
// straight to a temporary file in that folder, which takes the final name only
// when the whole body has arrived, so a failure leaves no file behind.
//
// What is downloaded ends up installed on the user's phone, so only https, a
// local file:// address, or plain http to this machine (tests) is fetched, and
// every redirect is held to the same rule. A transfer that receives nothing for
// the time the setting TROVELA_HTTP_TIMEOUT gives is given up.
class SaveManager : public QObject {
  Q_OBJECT
 public:
  explicit SaveManager(const QString& url, QObject* parent = nullptr);
  ~SaveManager() override;

  const QString& url() const { return url_; }
  const QString& savePath() const { return savePath_; }
  void setSavePath(const QString& path) { savePath_ = path; }
  // The name the file gets in the folder; empty (the default): the address's
  // last component.
  void setFileName(const QString& name) { fileName_ = name; }
  // The HTTP status of the last answer (0 when none arrived) and why the last
  // download failed, for the owner's message.
  int lastStatus() const { return lastStatus_; }
  const QString& lastError() const { return lastError_; }
  // `owner` must be the QObject that implements the delegate; once it is gone nothing is reported.
  template <class Owner>
  void setDelegate(Owner* owner) {
    delegate_ = owner;
    delegateLifetime_ = owner;
  }
  void clearDelegate() {
    delegate_ = nullptr;
    delegateLifetime_ = nullptr;
  }
  bool isCancel() const { return isCancel_; }
  bool isDownload() const { return isDownload_; }

  void Download();
  void Cancel();
  // The folder, created (with its parents) when missing.
  QString getSaveDirectory();

  // Why an address may not be fetched, or the empty text when it may.
  static QString refusalReason(const QUrl& url);

 private:
  void downloadStart();
  void fail(const QString& why);
  SaveManagerDelegate* delegate() const { return delegateLifetime_ ? delegate_ : nullptr; }

  QString url_;
  QString savePath_;
  QString fileName_;
  QString lastError_;
  QString redirectRefusal_;
  int lastStatus_ = 0;
  SaveManagerDelegate* delegate_ = nullptr;
  QPointer<QObject> delegateLifetime_;
  QPointer<QNetworkReply> downloadTask_;
  std::unique_ptr<QSaveFile> file_;
  qint64 written_ = 0;
  bool isCancel_ = false;
  bool isDownload_ = false;
};
