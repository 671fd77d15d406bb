/*
 * Tests WebServiceManager against the local HTTP peer: signing of vendor requests, map API GETs,
 * how answers and failures reach the delegate, cancelling by a newer request, and clients whose
 * owner is gone. Owner writes each callback into a shared Heard record, which a test can still
 * read after the owner is deleted. SetUp points the map and vendor bases at the ok and v1.6
 * scenarios, and single tests repoint them before sending. Clients come from create() and are held
 * by WebServiceRef or released by hand.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTcpServer>
#include <QUrlQuery>

#include "common/HttpPeer.h"
#include "net/TextUtil.h"
#include "net/WebServiceManager.h"

namespace {

// An owner that writes down what it hears, into a log that may outlive it.
struct Heard {
  // Events are "start <url>", "finish <target>" and "fail <target>" in arrival order. Bodies are
  // added only on finish and errors only on fail; statuses are added on both, with 0 when a
  // failure had no response.
  QStringList events;
  QList<QJsonValue> bodies;
  QList<WebError> errors;
  QList<int> statuses;
};

class Owner : public QObject, public WebServiceDelegate {
 public:
  explicit Owner(std::shared_ptr<Heard> heard) : heard_(std::move(heard)) {}
  void requestDidStartLoad(const QString& url) override { heard_->events << "start " + url; }
  void requestDidFinishLoad(WebServiceManager* client, const QNetworkRequest&, const WebResponse& response,
                            const QJsonValue& body) override {
    // target() is the number given to setTarget(); a client that was never given one reports 0.
    heard_->events << QString("finish %1").arg(client->target());
    heard_->bodies << body;
    heard_->statuses << response.httpStatus;
  }
  void requestFailLoad(WebServiceManager* client, const QNetworkRequest&,
                       const std::optional<WebResponse>& response, const WebError& error) override {
    heard_->events << QString("fail %1").arg(client->target());
    heard_->errors << error;
    heard_->statuses << (response ? response->httpStatus : 0);
  }
  std::shared_ptr<Heard> heard_;
};

class WebServiceTest : public ::testing::Test {
 protected:
  // The signing key matches what the peer checks. The map and vendor bases default to scenarios
  // that answer normally.
  void SetUp() override {
    ASSERT_TRUE(peer.ok()) << "the HTTP stand-in did not start (python3 missing?)";
    qputenv("TROVELA_SIGNING_KEY", HttpPeer::kSigningKey);
    qputenv("TROVELA_MAP_API_BASE", (peer.base() + "ok/REST/v1/").toUtf8());
    qputenv("TROVELA_VENDOR_API_BASE", (peer.base() + "v1.6/v2/api/apps/").toUtf8());
  }
  // Each event starting with the prefix adds 1 to the count, because the bool converts to 0 or 1.
  int countEvents(const QString& prefix) const {
    int n = 0;
    for (const QString& e : heard->events) n += e.startsWith(prefix);
    return n;
  }
  HttpPeer peer{QDir(scratchDir()).filePath("http.log")};
  std::shared_ptr<Heard> heard = std::make_shared<Heard>();
  Owner owner{heard};
};

// prepareParameters adds ts=1700000000. The values in sorted key order are device "b", name "a"
// and ts, followed by the key, giving "ba1700000000KEY0123456789abc". getSign is the MD5 of that
// text, and its only console output is the digest.
TEST(Signature, ValuesInSortedKeyOrderThenTheKey) {
  const QVariantMap prepared =
      WebServiceManager::prepareParameters({{"name", "a"}, {"device", "b"}}, 1700000000);
  EXPECT_EQ(WebServiceManager::signedText(prepared, "KEY0123456789abc"), "ba1700000000KEY0123456789abc");
  ConsoleCapture console;
  const QString sign = WebServiceManager::getSign(prepared, "KEY0123456789abc");
  EXPECT_EQ(sign, textutil::md5Hex("ba1700000000KEY0123456789abc"));
  EXPECT_EQ(console.lines(), QStringList{"md5 " + sign});  // the digest, never the key

  // Values named after their keys show the order.
  QVariantMap named;
  // Using key names as values makes the sort order visible: "device" comes before every longer key
  // that starts with it.
  for (const char* k : {"ts", "name", "device_version", "device", "device_type", "device_token"})
    named[k] = k;
  EXPECT_EQ(WebServiceManager::signedText(named, ""), "devicedevice_tokendevice_typedevice_versionnamets");
  // A caller's "ts" replaces the time stamp.
  EXPECT_EQ(WebServiceManager::prepareParameters({{"ts", "5"}}, 9).value("ts").toString(), "5");
  // postString joins key=value pairs in key order with '&'. Values are percent-encoded from UTF-8,
  // so "é" becomes %C3%A9 and '&', '=' and '/' are escaped; an empty map gives "".
  EXPECT_EQ(WebServiceManager::postString(WebServiceManager::prepareParameters({{"q", "a b&c=d/é"}}, 7)),
            "q=a%20b%26c%3Dd%2F%C3%A9&ts=7");
  EXPECT_EQ(WebServiceManager::postString({}), "");
}

// error_code 0 means the peer verified the signature. The sign header has 32 characters, the
// length of an MD5 hex digest.
TEST_F(WebServiceTest, SignedPostReachesTheVendorApiAndTheServerAcceptsIt) {
  WebServiceRef client(WebServiceManager::create(&owner));
  client->sendRequest("versionInfo", {{"name", "trovelamac"}, {"device", "Anna's PC & co"}});
  // The start is reported inside the send call, before anything went out.
  ASSERT_EQ(heard->events.size(), 1);
  EXPECT_EQ(heard->events[0], "start " + peer.base() + "v1.6/v2/api/apps/versionInfo");
  ASSERT_TRUE(processEventsUntil([&] { return heard->events.size() == 2; }));
  ASSERT_EQ(heard->events[1], "finish 0");
  EXPECT_EQ(heard->bodies[0].toObject().value("error_code").toInt(), 0);  // signature checked by the server
  const QJsonObject sent = peer.requests().last();
  EXPECT_EQ(sent.value("method").toString(), "POST");
  const QUrlQuery form(sent.value("body").toString());
  EXPECT_EQ(form.queryItemValue("device", QUrl::FullyDecoded), "Anna's PC & co");
  EXPECT_TRUE(form.hasQueryItem("ts"));
  EXPECT_EQ(sent.value("headers").toObject().value("sign").toString().size(), 32);
}

// A wrong key still ends in "finish", because the transfer succeeded; only the peer's JSON body
// reports 401.
TEST_F(WebServiceTest, WrongSigningKeyIsRefusedByTheServer) {
  qputenv("TROVELA_SIGNING_KEY", "another-key-1234");
  WebServiceRef client(WebServiceManager::create(&owner));
  client->sendRequest("versionInfo", {{"name", "trovelamac"}});
  ASSERT_TRUE(processEventsUntil([&] { return heard->events.size() == 2; }));
  EXPECT_EQ(heard->bodies[0].toObject().value("error_code").toInt(), 401);
}

// An HTTP 401 with a JSON body is still a finish, with status 401 passed on. An HTML body fails
// with kBadInput and a non-empty detail. The query string follows the path unchanged.
TEST_F(WebServiceTest, StatusIsNotJudgedButTheBodyMustBeJson) {
  WebServiceRef client(WebServiceManager::create(&owner));
  qputenv("TROVELA_MAP_API_BASE", (peer.base() + "401/REST/v1/").toUtf8());
  client->setTarget(8);
  client->sendMapRequest("Locations", "key=k&q=Paris");
  ASSERT_TRUE(processEventsUntil([&] { return countEvents("finish") + countEvents("fail") == 1; }));
  EXPECT_EQ(heard->events.last(), "finish 8");
  EXPECT_EQ(heard->statuses.last(), 401);
  EXPECT_EQ(heard->bodies.last().toObject().value("statusCode").toInt(), 401);

  qputenv("TROVELA_MAP_API_BASE", (peer.base() + "html/REST/v1/").toUtf8());
  client->sendMapRequest("Locations", "q=x");
  ASSERT_TRUE(processEventsUntil([&] { return countEvents("fail") == 1; }));
  EXPECT_EQ(heard->errors.last().failure.kind, Failure::Kind::kBadInput);
  EXPECT_FALSE(heard->errors.last().failure.detail.isEmpty());
  EXPECT_EQ(peer.requests().last().value("path").toString(), "/html/REST/v1/Locations?q=x");
}

// The first request stalls for 20 s, and sending a second one on the same client ends it with
// kCancelled. Only the second request delivers a body.
TEST_F(WebServiceTest, ASecondRequestCancelsTheFirstAndBothAreReported) {
  WebServiceRef client(WebServiceManager::create(&owner));
  qputenv("TROVELA_MAP_API_BASE", (peer.base() + "stall/REST/v1/").toUtf8());
  client->setTarget(1);
  client->sendMapRequest("Routes/driving", "seconds=20");
  // The map base is read when each request is sent, so changing it between sends sends them to
  // different scenarios.
  qputenv("TROVELA_MAP_API_BASE", (peer.base() + "ok/REST/v1/").toUtf8());
  client->setTarget(2);
  client->sendMapRequest("Routes/walking", "wp.0=1,2");
  ASSERT_TRUE(processEventsUntil([&] { return countEvents("finish") + countEvents("fail") == 2; }));
  ASSERT_EQ(heard->errors.size(), 1);
  EXPECT_EQ(heard->errors[0].failure.kind, Failure::Kind::kCancelled);
  EXPECT_EQ(heard->bodies.size(), 1);
  EXPECT_EQ(heard->bodies[0].toObject().value("path").toString(), "REST/v1/Routes/walking");
}

// A port is bound and then closed to get one where nothing listens. The refused connection fails
// with kNotConnected and no status.
TEST_F(WebServiceTest, NoServerIsATransferError) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();  // nothing listens there now
  qputenv("TROVELA_MAP_API_BASE", QString("http://127.0.0.1:%1/REST/v1/").arg(port).toUtf8());
  WebServiceRef client(WebServiceManager::create(&owner));
  client->sendMapRequest("Locations", "q=x");
  ASSERT_TRUE(processEventsUntil([&] { return countEvents("fail") == 1; }));
  EXPECT_EQ(heard->errors[0].failure.kind, Failure::Kind::kNotConnected);
  EXPECT_EQ(heard->statuses[0], 0);
}

// After release() and the owner's deletion, the client ends its own life once the 0.3 s stalled
// answer arrives. The gone owner's record holds only the start.
TEST_F(WebServiceTest, AClientWhoseOwnerIsGoneReportsNothing) {
  auto goneHeard = std::make_shared<Heard>();
  auto* shortLived = new Owner(goneHeard);
  QPointer<WebServiceManager> client = WebServiceManager::create(shortLived);
  qputenv("TROVELA_MAP_API_BASE", (peer.base() + "stall/REST/v1/").toUtf8());
  client->sendMapRequest("Locations", "seconds=0.3");
  client->release();  // the owner let go of it, as when it replaces sManager
  delete shortLived;
  ASSERT_TRUE(processEventsUntil([&] { return client.isNull(); }, std::chrono::seconds(10)));
  EXPECT_EQ(goneHeard->events, QStringList{"start " + peer.base() + "stall/REST/v1/Locations?seconds=0.3"});
}

// Replacing the ref with a new client does not cancel the first client's request. Both answers
// reach the same owner, under targets 11 and 12.
TEST_F(WebServiceTest, AReplacedClientStillDeliversItsAnswerToTheSameOwner) {
  WebServiceRef current(WebServiceManager::create(&owner));
  current->setTarget(11);
  current->sendMapRequest("Locations/48.85660,2.35220", "culture=fr-FR");
  current.reset(WebServiceManager::create(&owner));  // a new chain starts
  current->setTarget(12);
  current->sendMapRequest("Locations/48.86000,2.36000", "culture=fr-FR");
  ASSERT_TRUE(processEventsUntil([&] { return countEvents("finish") == 2; }));
  EXPECT_TRUE(heard->events.contains("finish 11"));
  EXPECT_TRUE(heard->events.contains("finish 12"));
}

}  // namespace
