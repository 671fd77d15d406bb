#pragma once
// Reaches the pages of a running program through the web engine's remote
// debugging port (QTWEBENGINE_REMOTE_DEBUGGING): lists the pages and evaluates
// expressions in one of them over the DevTools protocol's WebSocket. Enough of
// WebSocket for that: one handshake, masked text frames out, plain frames in.

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace devtools {

// One HTTP GET on the debugging port; the body, or empty.
inline QByteArray httpGet(int port, const QString& path) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  if (!socket.waitForConnected(2000)) return {};
  // HTTP/1.1 with the port in Host: the engine answers no HTTP/1.0, and it
  // builds the pages' WebSocket addresses from Host.
  socket.write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
               "\r\n\r\n");
  QByteArray answer;
  qsizetype body = -1;
  qsizetype length = -1;
  while (socket.waitForReadyRead(3000) || socket.bytesAvailable() > 0) {
    answer += socket.readAll();
    if (body < 0 && (body = answer.indexOf("\r\n\r\n")) >= 0) {
      for (const QByteArray& line : answer.left(body).split('\n'))
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    }
    if (body >= 0 && length >= 0 && answer.size() >= body + 4 + length) break;
  }
  return body < 0 ? QByteArray() : answer.mid(body + 4);
}

// The WebSocket address of the first page whose address contains `urlPart`.
inline QString pageSocket(int port, const QString& urlPart) {
  const QJsonArray pages = QJsonDocument::fromJson(httpGet(port, QStringLiteral("/json/list"))).array();
  for (const QJsonValue& p : pages) {
    const QJsonObject o = p.toObject();
    if (o.value(QLatin1String("type")).toString() == QLatin1String("page") &&
        o.value(QLatin1String("url")).toString().contains(urlPart))
      return o.value(QLatin1String("webSocketDebuggerUrl")).toString();
  }
  return {};
}

class Page {
 public:
  explicit Page(const QString& socketUrl) {
    const QUrl url(socketUrl);
    socket_.connectToHost(url.host(), static_cast<quint16>(url.port()));
    if (!socket_.waitForConnected(3000)) return;
    QByteArray nonce(16, Qt::Uninitialized);
    for (char& c : nonce) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    socket_.write(
        "GET " + url.path().toUtf8() + " HTTP/1.1\r\nHost: " + url.host().toUtf8() + ":" +
        QByteArray::number(url.port()) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
        nonce.toBase64() + "\r\n\r\n");
    while (!buffer_.contains("\r\n\r\n") && socket_.waitForReadyRead(3000)) buffer_ += socket_.readAll();
    const qsizetype end = buffer_.indexOf("\r\n\r\n");
    if (end < 0 || !buffer_.startsWith("HTTP/1.1 101")) return;
    buffer_ = buffer_.mid(end + 4);
    open_ = true;
  }
  bool isOpen() const { return open_; }

  // The value of `expression` in the page (returned by value), or an invalid QVariant.
  QVariant evaluate(const QString& expression) {
    if (!open_) return {};
    const int id = ++lastId_;
    const QJsonObject call{{"id", id},
                           {"method", "Runtime.evaluate"},
                           {"params", QJsonObject{{"expression", expression}, {"returnByValue", true}}}};
    send(QJsonDocument(call).toJson(QJsonDocument::Compact));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
      const QByteArray message = receive();
      if (message.isNull()) return {};
      const QJsonObject answer = QJsonDocument::fromJson(message).object();
      if (answer.value(QLatin1String("id")).toInt() != id) continue;  // an event, or an older answer
      return answer.value(QLatin1String("result"))
          .toObject()
          .value(QLatin1String("result"))
          .toObject()
          .value(QLatin1String("value"))
          .toVariant();
    }
    return {};
  }

 private:
  void send(const QByteArray& text) {
    QByteArray frame;
    frame.append(static_cast<char>(0x81));  // final text frame
    const qsizetype n = text.size();
    if (n < 126) {
      frame.append(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
      frame.append(static_cast<char>(0x80 | 126));
      frame.append(static_cast<char>((n >> 8) & 0xff));
      frame.append(static_cast<char>(n & 0xff));
    } else {
      frame.append(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) frame.append(static_cast<char>((n >> shift) & 0xff));
    }
    char mask[4];
    for (char& c : mask) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    frame.append(mask, 4);
    for (qsizetype i = 0; i < n; ++i) frame.append(static_cast<char>(text[i] ^ mask[i % 4]));
    socket_.write(frame);
    socket_.waitForBytesWritten(3000);
  }

  bool need(qsizetype bytes) {
    while (buffer_.size() < bytes) {
      if (!socket_.waitForReadyRead(20000)) return false;
      buffer_ += socket_.readAll();
    }
    return true;
  }

  // One whole message (frames joined); null when the connection failed.
  QByteArray receive() {
    QByteArray message;
    for (;;) {
      if (!need(2)) return {};
      const auto b0 = static_cast<quint8>(buffer_[0]);
      quint64 length = static_cast<quint8>(buffer_[1]) & 0x7f;
      qsizetype header = 2;
      if (length == 126) {
        if (!need(4)) return {};
        length =
            (static_cast<quint64>(static_cast<quint8>(buffer_[2])) << 8) | static_cast<quint8>(buffer_[3]);
        header = 4;
      } else if (length == 127) {
        if (!need(10)) return {};
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<quint8>(buffer_[i]);
        header = 10;
      }
      if (!need(header + static_cast<qsizetype>(length))) return {};
      message += buffer_.mid(header, static_cast<qsizetype>(length));
      buffer_.remove(0, header + static_cast<qsizetype>(length));
      if (b0 & 0x80) return message.isNull() ? QByteArray("") : message;
    }
  }

  QTcpSocket socket_;
  QByteArray buffer_;
  bool open_ = false;
  int lastId_ = 0;
};

}  // namespace devtools
