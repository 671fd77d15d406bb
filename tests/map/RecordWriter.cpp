// Writes one list file over and over until killed; the store test kills it at
// a random moment and checks that the file is always a whole list.
#include <QCoreApplication>

#include "map/GPSRecord.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  GPSRecordManager store(0);
  const QString longName(4000, QLatin1Char('x'));
  for (int i = 0;; ++i) {
    store.save(GPSRecordModel(longName + QString::number(i), QStringLiteral("1.00000,2.00000")));
    if (store.records().size() > 300) store.clearAll();
  }
}
