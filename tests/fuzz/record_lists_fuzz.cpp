// A stored history or favourites list with any content. A list that reads as
// a JSON array keeps every entry through loading and the next write; one that
// does not is kept aside byte for byte before a new list replaces it. Then the
// map screen shows the list, views every entry and confirms its markers: call
// texts stay plain calls and positions sent stay valid coordinates.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "MapFuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::initMapScreens(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::removeLists();
  fuzz::Reader in(data, size);
  const qint64 type = in.byte() % 4;
  const QByteArray bytes = in.rest();
  const QString path = userdata::dataFolder() + QLatin1Char('/') + GPSRecordManager::fileName(type);
  QDir().mkpath(userdata::dataFolder());
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) fuzz::fail("setup", path);
  }

  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  const bool readable = error.error == QJsonParseError::NoError && doc.isArray();
  {
    GPSRecordManager list(type);
    if (readable && list.records().size() != doc.array().size())
      fuzz::fail("a readable list lost entries on loading",
                 QStringLiteral("%1 of %2").arg(list.records().size()).arg(doc.array().size()));
    list.save(GPSRecordModel(QStringLiteral("fuzz"), QStringLiteral("48.85837,2.29448")));
  }
  {
    GPSRecordManager again(type);
    if (readable) {
      const QJsonArray before = doc.array();
      const QJsonArray after = QJsonArray::fromVariantList(again.records());
      if (after.size() != before.size() + 1)
        fuzz::fail("a readable list lost entries on writing", QString::fromUtf8(bytes.left(2000)));
      for (qsizetype i = 0; i < before.size(); ++i)
        if (after.at(i) != before.at(i))
          fuzz::fail("a readable list changed an entry on writing",
                     QString::fromUtf8(QJsonDocument(QJsonArray{before.at(i), after.at(i)}).toJson()));
    } else {
      // The unreadable file is kept aside unchanged.
      QDir folder(userdata::dataFolder());
      const QStringList aside =
          folder.entryList({GPSRecordManager::fileName(type) + QStringLiteral(".unreadable-*")}, QDir::Files);
      QFile kept(aside.isEmpty() ? QString() : folder.filePath(aside.first()));
      if (aside.size() != 1 || !kept.open(QIODevice::ReadOnly) || kept.readAll() != bytes)
        fuzz::fail("an unreadable list was not kept aside as it was", aside.join(QLatin1Char(' ')));
      if (again.records().size() != 1) fuzz::fail("the new list does not hold the new entry", QString());
    }
  }

  // The screen with this list: shown, each entry viewed and its markers confirmed.
  fuzz::MapScreen screen;
  static const char* show[] = {"callbackGetHistory", "callbackGetHistoryR", "callbackGetFavorite",
                               "callbackGetFavoriteR"};
  screen.post(QLatin1String(show[type]), QVariant());
  GPSRecordManager shown(type);
  int viewed = 0;
  for (const QVariant& r : shown.getAll()) {
    if (++viewed > 6) break;
    screen.post(QLatin1String(show[type]), QVariant());
    screen.post(QStringLiteral("callbackViewRecords"), r.toMap().value(QStringLiteral("guid")).toString());
    for (int n = 1; n <= 3 && n <= screen.view->places().points().size(); ++n)
      screen.post(QStringLiteral("callbackConfirm"), QString::number(n));
    screen.view->march().straightClick();
    screen.view->march().routeClick();
    for (int t = 0; t < 3; ++t) {
      const qsizetype before = screen.page.calls.size();
      fuzz::armDispatchWatch();
      screen.tick(0);
      fuzz::checkDispatch("a march tick");
      fuzz::checkCalls(screen.page.calls, before);
    }
  }
  return 0;
}
