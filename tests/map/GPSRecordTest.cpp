/*
 * Tests GPSRecordManager, which keeps one list of places per type in a JSON file in
 * userdata::dataFolder(): type 0 in history.json, 1 in history_r.json, 2 in favorite.json and 3 in
 * favorite_r.json. A store is built for one type and loads its file. save and delete change the
 * records, and flush() must be called before the tests read the file. A list that cannot be read
 * is renamed aside once, the user is told through a kMessage notification, and later writes
 * replace the file. One test kills a child writer at random moments; the tests of jsQuoted and
 * jsNumber cover the text that is put into page calls.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "core/UserData.h"
#include "core/Localizer.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "map/GPSRecord.h"
#include "map/WebPage.h"

namespace {

QString dataFile(const QString& name) {
  return userdata::dataFolder() + "/" + name;
}

// Returns empty bytes when the file cannot be opened, which QJsonDocument::fromJson turns into a
// null document.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

}  // namespace

TEST(GPSRecords, FirstSaveCreatesThePrettyPrintedFile) {
  GPSRecordManager history(0);
  EXPECT_TRUE(history.records().isEmpty());
  history.save(GPSRecordModel(QStringLiteral("Main St 1"), QStringLiteral("22.55329,113.88308")));
  // The file is read only after flush().
  history.flush();
  const QByteArray bytes = readAll(dataFile("history.json"));
  EXPECT_TRUE(bytes.contains('\n'));  // pretty-printed
  const QJsonArray array = QJsonDocument::fromJson(bytes).array();
  ASSERT_EQ(array.size(), 1);
  const QJsonObject entry = array[0].toObject();
  // QJsonObject::keys() is sorted, so this checks for exactly these five keys and no others.
  EXPECT_EQ(entry.keys(), (QStringList{"address", "gps", "guid", "name", "time"}));
  EXPECT_TRUE(entry["address"].isArray());
  EXPECT_TRUE(entry["address"].toArray().isEmpty());
  EXPECT_EQ(entry["name"].toString(), "Main St 1");
  EXPECT_EQ(entry["gps"].toString(), "22.55329,113.88308");
  // 36 characters is the hyphenated 8-4-4-4-12 GUID form; the next check requires it in upper
  // case.
  EXPECT_EQ(entry["guid"].toString().size(), 36);
  EXPECT_EQ(entry["guid"].toString(), entry["guid"].toString().toUpper());
  // Seconds precision, with no fraction and no zone.
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                  .match(entry["time"].toString())
                  .hasMatch());

  // A new store reads what the old one wrote.
  GPSRecordManager again(0);
  EXPECT_EQ(QJsonArray::fromVariantList(again.records()), QJsonArray::fromVariantList(history.records()));
}

// records() keeps the oldest first, while getAll() hands the newest first. getIdByGps finds the
// oldest record with exactly this text, so "1.0,2.0" matches nothing.
TEST(GPSRecords, NewestFirstForThePageOldestFirstForLookUps) {
  GPSRecordManager favourites(2);
  for (const char* name : {"A", "B", "C"})
    favourites.save(GPSRecordModel(QString::fromLatin1(name), QStringLiteral("1.00000,2.00000")));
  QStringList names;
  for (const QVariant& r : favourites.getAll()) names << r.toMap()["name"].toString();
  EXPECT_EQ(names, (QStringList{"C", "B", "A"}));
  const QString oldest = favourites.records()[0].toMap()["guid"].toString();
  EXPECT_EQ(favourites.getIdByGps("1.00000,2.00000"), oldest);
  EXPECT_EQ(favourites.getRecord(oldest)->name(), "A");
  EXPECT_FALSE(favourites.getIdByGps("1.0,2.0").has_value());

  favourites.deleteRecord(oldest);
  EXPECT_EQ(favourites.records().size(), 2);
  EXPECT_FALSE(favourites.isExistId(oldest));
  // An unknown guid and an index past the end change nothing.
  favourites.deleteRecord("no-such-guid");
  favourites.deleteAtIndex(7);
  EXPECT_EQ(favourites.records().size(), 2);

  favourites.flush();
  const QByteArray before = readAll(dataFile("favorite.json"));
  favourites.deleteWithGuids({"nobody"});
  favourites.flush();
  // Parsed documents are compared, so a rewrite with different spacing still counts as unchanged.
  EXPECT_EQ(QJsonDocument::fromJson(readAll(dataFile("favorite.json"))), QJsonDocument::fromJson(before));
  // After A's removal, records() is [B, C]. Index 0 counts in that oldest-first order, so B goes
  // and C is left as the newest.
  favourites.deleteAtIndex(0);
  EXPECT_EQ(favourites.getAll()[0].toMap()["name"].toString(), "C");
  favourites.clearAll();
  favourites.flush();
  EXPECT_EQ(QJsonDocument::fromJson(readAll(dataFile("favorite.json"))).array().size(), 0);
}

TEST(GPSRecords, UnreadableListIsKeptAsideBeforeItIsReplaced) {
  struct Case {
    const char* file;
    qint64 type;
    QByteArray content;
  } cases[] = {{"favorite.json", 2, R"({"guid": "not a list"})"},
               {"favorite_r.json", 3, "[{\"guid\": \"cut off"},
               {"history_r.json", 1, "\xff\xfe garbage"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    writeAll(dataFile(c.file), c.content);
    GPSRecordManager store(c.type);
    EXPECT_TRUE(store.records().isEmpty());
    store.save(GPSRecordModel("new", "3.00000,4.00000"));
    store.flush();

    // The unreadable file is renamed "<name>.unreadable-" plus a suffix that is not pinned down,
    // and must keep its bytes.
    const QStringList aside =
        QDir(userdata::dataFolder()).entryList({QString::fromLatin1(c.file) + ".unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(dataFile(aside[0])), c.content);
    EXPECT_EQ(QJsonDocument::fromJson(readAll(dataFile(c.file))).array().size(), 1);

    // Only once: the next change just writes the list.
    store.save(GPSRecordModel("newer", "5.00000,6.00000"));
    EXPECT_EQ(QDir(userdata::dataFolder()).entryList({QString::fromLatin1(c.file) + ".unreadable-*"}).size(),
              1);
  }
}

TEST(GPSRecords, HistoriesKeepTheNewestEntriesFavouritesKeepAllAndAnUnreadableListIsSaid) {
  std::vector<MBInfoModel> messages;
  Observation watch(NotificationCenter::defaultCenter(), notification::kMessage,
                    [&](const Notification& n) { messages.push_back(n.object.value<MBInfoModel>()); });
  const qsizetype max = GPSRecordManager::kMaxHistoryEntries;
  for (qint64 type : {0, 2}) {
    SCOPED_TRACE(type);
    // The file is removed first so the store starts empty.
    QFile::remove(dataFile(GPSRecordManager::fileName(type)));
    GPSRecordManager store(type);
    for (qsizetype i = 0; i < max + 5; ++i) store.save(GPSRecordModel(QString::number(i), "1.00000,2.00000"));
    store.flush();
    const QJsonArray onDisk =
        QJsonDocument::fromJson(readAll(dataFile(GPSRecordManager::fileName(type)))).array();
    // History (type 0) keeps only the newest kMaxHistoryEntries; favourites (type 2) keep all max
    // + 5.
    const qsizetype kept = type == 0 ? max : max + 5;
    ASSERT_EQ(onDisk.size(), kept);
    EXPECT_EQ(store.records().size(), kept);
    // The oldest go first; the newest is always there.
    EXPECT_EQ(onDisk.first().toObject()["name"].toString(), QString::number(max + 5 - kept));
    EXPECT_EQ(onDisk.last().toObject()["name"].toString(), QString::number(max + 4));
  }
  EXPECT_TRUE(messages.empty());
  writeAll(dataFile("favorite.json"), "{ not a list");
  GPSRecordManager unreadable(2);
  // Loading the unreadable favourites posts exactly one message of type 2 with the localized
  // title, and its detail holds the file's native path.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 2);
  EXPECT_EQ(messages[0].title, localized("list_unreadable"));
  EXPECT_TRUE(messages[0].detail->contains(QDir::toNativeSeparators(dataFile("favorite.json"))));
  QFile::remove(dataFile("favorite.json"));
}

TEST(GPSRecords, KilledWriterNeverLeavesAHalfWrittenFile) {
  QProcess writer;
  writer.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  const QString file = dataFile("history.json");
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // Each round waits for the child to create history.json, then kills it 50–299 ms later. Every
    // time, the file must still parse as a JSON array.
    writer.start(QStringLiteral(RECORD_WRITER), {});
    ASSERT_TRUE(writer.waitForStarted());
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(file); }));
    QThread::msleep(50 + QRandomGenerator::global()->bounded(250));
    writer.kill();
    writer.waitForFinished();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(readAll(file), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(doc.isArray());
  }
}

// Double quotes, backslashes, \n and \r are escaped; a single quote is escaped only when it is the
// chosen quote. jsNumber trims, drops trailing zeros and turns a non-number into "0".
TEST(PageCalls, QuotingAndNumbers) {
  EXPECT_EQ(jsQuoted(QStringLiteral("Say \"hi\"\\ now\nand\rthen 'x'")),
            QStringLiteral("Say \\\"hi\\\"\\\\ now\\nand\\rthen 'x'"));
  EXPECT_EQ(jsQuoted(QStringLiteral("it's"), QLatin1Char('\'')), QStringLiteral("it\\'s"));
  EXPECT_EQ(jsNumber(QStringLiteral(" 22.553290")), QStringLiteral("22.55329"));
  EXPECT_EQ(jsNumber(QStringLiteral("0.00001")), QStringLiteral("0.00001"));
  EXPECT_EQ(jsNumber(QStringLiteral("not a number")), QStringLiteral("0"));
}
