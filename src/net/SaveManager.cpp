/*
 * Downloads one address into a folder through a temporary save file and reports to a delegate that
 * is reached only while its owning object still lives. Download() clears the cancel flag and calls
 * downloadStart(), which checks the address, picks and vets the file name, opens the save file,
 * then starts the request and wires handlers for redirects, arriving data and the end. The end
 * handler tells apart a cancel, a refused redirect, a timeout, a server or network error, and
 * success, and commits the file only on success. Cancel() and fail() both discard the temporary
 * file, so no partly downloaded file takes the target name.
 */
#include "net/SaveManager.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

#include "core/Console.h"
#include "core/Logger.h"
#include "net/WebServiceManager.h"

SaveManager::SaveManager(const QString& url, QObject* parent) : QObject(parent), url_(url) {}

// Disconnecting first keeps the reply's handlers, which use this object, from running on the
// finish that abort() can emit.
SaveManager::~SaveManager() {
  if (downloadTask_) {
    downloadTask_->disconnect(this);
    downloadTask_->abort();
  }
}

QString SaveManager::refusalReason(const QUrl& url) {
  if (!url.isValid() || url.scheme().isEmpty()) return QStringLiteral("not a valid address");
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https") || scheme == QLatin1String("file")) return {};
  if (scheme == QLatin1String("http")) {
    const QString host = url.host();
    if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback()) return {};
    return QStringLiteral("plain http is only used on this machine; the download server must use https");
  }
  return QStringLiteral("unsupported scheme \"%1\"").arg(url.scheme());
}

QString SaveManager::getSaveDirectory() {
  // With its parents: the first disk image of a version creates Drivers/<version>.
  if (!QFileInfo::exists(savePath_)) QDir().mkpath(savePath_);
  return savePath_;
}

void SaveManager::Download() {
  isCancel_ = false;
  downloadStart();
}

// The reply is disconnected and the delegate cleared before aborting, so a cancel made here
// reports nothing. The flag stays set until the next Download().
void SaveManager::Cancel() {
  isCancel_ = true;
  clearDelegate();
  if (downloadTask_) {
    downloadTask_->disconnect(this);
    downloadTask_->abort();
    downloadTask_->deleteLater();
  }
  downloadTask_ = nullptr;
  if (file_) file_->cancelWriting();
  file_.reset();
}

// The file is discarded before the delegate hears of it, so lastError() already holds the reason
// when downloadError() runs.
void SaveManager::fail(const QString& why) {
  lastError_ = why;
  Logger::shared().log(QStringLiteral("Download of %1 failed: %2").arg(url_, why));
  if (file_) file_->cancelWriting();
  file_.reset();
  if (SaveManagerDelegate* d = delegate()) d->downloadError();
}

void SaveManager::downloadStart() {
  consoleLog(lcNet(), url_);
  const QUrl address(url_);
  // Reset on every start, so lastStatus() and lastError() describe this attempt only.
  written_ = 0;
  lastStatus_ = 0;
  lastError_.clear();
  isDownload_ = false;
  if (const QString why = refusalReason(address); !why.isEmpty()) {
    fail(why);
    return;
  }
  // The name is the address's last component; one that could climb out of the
  // folder or into a subfolder is refused.
  // The last segment as the address spells it, then decoded: "a%2Fb" must not
  // quietly become "b" (or, worse, climb out as "../b").
  const QString name =
      !fileName_.isEmpty()
          ? fileName_
          : QUrl::fromPercentEncoding(address.path(QUrl::FullyEncoded).section('/', -1).toUtf8());
  // A name set through setFileName() goes through the same check, so "sub/x.zip" is refused too.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains('/') ||
      name.contains('\\')) {
    fail(QStringLiteral("the address names no plain file"));
    return;
  }
  const QString target = QDir(getSaveDirectory()).filePath(name);
  file_ = std::make_unique<QSaveFile>(target);
  if (!file_->open(QIODevice::WriteOnly)) {
    fail(QStringLiteral("cannot write %1: %2").arg(target, file_->errorString()));
    return;
  }

  QNetworkRequest request(address);
  // Redirects are followed only to addresses this class would fetch itself.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setTransferTimeout(WebServiceManager::transferTimeoutMs());
  QNetworkReply* reply = WebServiceManager::network().get(request);
  downloadTask_ = reply;
  connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& next) {
    const QString why = refusalReason(next);
    if (why.isEmpty()) {
      emit reply->redirectAllowed();
      return;
    }
    redirectRefusal_ = QStringLiteral("redirected to %1: %2").arg(next.toString(QUrl::RemoveUserInfo), why);
    reply->abort();
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // While the file is discarded, file_ is null and later chunks are dropped.
    if (status >= 400 || !file_) return;  // an error page is not the file
    const QByteArray chunk = reply->readAll();
    // A short write stops the transfer; the finished handler then takes it as a failure and
    // discards the file.
    if (file_->write(chunk) != chunk.size()) {
      reply->abort();
      return;
    }
    written_ += chunk.size();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (SaveManagerDelegate* d = delegate())
      d->downloadingWithData(written_, length.isValid() ? length.toLongLong() : -1);
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, target] {
    // Deferred, since this runs inside the reply's own signal.
    reply->deleteLater();
    downloadTask_ = nullptr;
    if (isCancel_) {
      if (SaveManagerDelegate* d = delegate()) d->downloadCancel();
      return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    lastStatus_ = status;
    // Tested before the error code, because the abort for a refused redirect also leaves the reply
    // with a canceled error.
    if (!redirectRefusal_.isEmpty()) {
      const QString why = redirectRefusal_;
      redirectRefusal_.clear();
      fail(why);
      return;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError && status < 400) {
      // Aborted by the transfer timeout (a cancel of ours returned above).
      fail(QStringLiteral("nothing arrived for %1 seconds")
               .arg(WebServiceManager::transferTimeoutMs() / 1000));
      return;
    }
    if (reply->error() != QNetworkReply::NoError || status >= 400) {
      fail(status >= 400 ? QStringLiteral("the server answered %1").arg(status) : reply->errorString());
      return;
    }
    if (!delegate()) {  // the owner has gone: nothing is saved
      file_->cancelWriting();
      file_.reset();
      return;
    }
    // Commit renames the temporary file over the target, replacing any file already there.
    if (!file_->commit()) {
      fail(QStringLiteral("cannot save %1: %2").arg(target, file_->errorString()));
      return;
    }
    file_.reset();
    isDownload_ = true;
    consoleLog(lcNet(), target);
    if (SaveManagerDelegate* d = delegate()) d->downloadCompleted(target);
  });
}
