// Answers of the map services delivered to the map screen as the HTTP client
// hands them over: the keyed service's answers directly, the open services'
// (Nominatim search and look-up, OSRM routes) through their conversion. Then
// the user works with what came back: picks a search result, confirms a
// marker, marches along a route. Call texts must stay plain calls and the
// positions sent must stay valid coordinates whatever the service said.
#include <QJsonDocument>
#include <QJsonObject>

#include "MapFuzz.h"
#include "map/MapModels.h"
#include "map/OsmService.h"

namespace {

void deliver(fuzz::MapScreen& screen, int tag, const QJsonValue& answer) {
  const qsizetype before = screen.page.calls.size();
  fuzz::armDispatchWatch();
  WebServiceManager client(screen.view.get(), screen.view.get());
  client.setTarget(tag);
  screen.view->requestDidFinishLoad(&client, QNetworkRequest(), WebResponse{200, QUrl()}, answer);
  fuzz::checkDispatch("an answer");
  fuzz::checkCalls(screen.page.calls, before);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::initMapScreens(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::removeLists();
  fuzz::Reader in(data, size);
  const uint8_t markers = in.byte() % 5;
  const uint8_t kind = in.byte();
  uint8_t follow[16];
  const uint8_t followCount = in.byte() % 16;
  for (uint8_t i = 0; i < followCount; ++i) follow[i] = in.byte();

  // The body as the HTTP client accepts it: a JSON object or array.
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(in.rest(), &error);
  if (error.error != QJsonParseError::NoError || !(doc.isObject() || doc.isArray())) return 0;
  const QJsonValue raw = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());

  fuzz::MapScreen screen;
  // A few markers near each other, as clicks on the map.
  for (uint8_t i = 0; i < markers; ++i)
    screen.post(QStringLiteral("callbackPointClick"), QVariantMap{{QStringLiteral("lat"), 48.85 + 0.001 * i},
                                                                  {QStringLiteral("lng"), 2.29 + 0.002 * i}});

  switch (kind % 6) {
    case 0:  // the keyed service's route answers: the whole chain of four
      screen.post(QStringLiteral("callbackRoute"), QVariant());
      for (int tag = 0; tag < 4; ++tag) deliver(screen, tag, raw);
      break;
    case 1:  // the open route service, driving and walking
      screen.post(QStringLiteral("callbackRoute"), QVariant());
      for (int tag = 0; tag < 4; ++tag) deliver(screen, tag, mapservice::routeAnswer(raw, tag % 2 == 1));
      break;
    case 2: deliver(screen, 8, raw); break;
    case 3: deliver(screen, 8, mapservice::searchAnswer(raw)); break;
    case 4: deliver(screen, 10 + 1 + kind / 6 % 5, raw); break;
    default: deliver(screen, 10 + 1 + kind / 6 % 5, mapservice::reverseAnswer(raw)); break;
  }
  // The models read the same answers on their own.
  for (const QJsonObject& r : usableResources(raw)) {
    (void)AddressResponseModel::fromJson(r).getAddressString();
    (void)RouteResponseModel::fromJson(r);
  }

  for (uint8_t i = 0; i < followCount; ++i) {
    const uint8_t f = follow[i];
    const QString index = QString::number(f / 5 % 6);
    switch (f % 5) {
      case 0: screen.post(QStringLiteral("callbackSelectAddress"), index); break;
      case 1: screen.post(QStringLiteral("callbackConfirm"), index); break;
      case 2: {
        const qsizetype before = screen.page.calls.size();
        if (f & 0x40)
          screen.view->march().walkClick();
        else if (f & 0x80)
          screen.view->march().driveClick();
        else
          screen.view->march().straightClick();
        screen.view->march().routeClick();
        fuzz::checkCalls(screen.page.calls, before);
        break;
      }
      case 3: {
        const qsizetype before = screen.page.calls.size();
        fuzz::armDispatchWatch();
        screen.tick(0);
        fuzz::checkDispatch("a march tick");
        fuzz::checkCalls(screen.page.calls, before);
        break;
      }
      default: screen.post(QStringLiteral("callbackShowMarkerDone"), index); break;
    }
  }
  return 0;
}
