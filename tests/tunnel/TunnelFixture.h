#pragma once
// Shared set-up of the tunnel tests: the tool stand-in as the resource
// "devtool/trovela-devtool", the sudo stand-in as TROVELA_SUDO, a state folder for both,
// and a recorder of the runner's notifications. The tunnel setting picks the
// kernel tunnel (query and tunnel under sudo) unless a test picks the other.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include "common/TestSupport.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Settings.h"
#include "tunnel/DeviceToolRunner.h"

class NoticeRecorder {
 public:
  NoticeRecorder() {
    for (const char* name : {notification::kPassPassword, notification::kErrorPassword,
                             notification::kToolNotFound, notification::kDevMode, notification::kConnected,
                             notification::kUnlock, notification::kDeviceTrust, notification::kToolFailed}) {
      observations_.emplace_back(NotificationCenter::defaultCenter(), name, [this](const Notification& n) {
        std::lock_guard lock(mutex_);
        names_ << n.name.section('_', -1);  // "Notification_PyTask_DevMode" -> "DevMode"
        if (n.object.canConvert<QString>()) texts_ << n.object.toString();
      });
    }
  }
  QStringList names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  // The texts that came with notifications (the message of "Failed").
  QStringList texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    names_.clear();
    texts_.clear();
  }
  bool waitFor(const QString& name, int count = 1) {
    return processEventsUntil([&] { return names().count(name) >= count; }, std::chrono::seconds(15));
  }

 private:
  mutable std::mutex mutex_;
  QStringList names_;
  QStringList texts_;
  std::vector<Observation> observations_;
};

class TunnelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    base = QDir(scratchDir()).filePath(name);
    state = base + "/iphone";
    resources = base + "/resources";
    QDir().mkpath(state);
    QDir().mkpath(resources + "/devtool");
    QFile::link(FAKE_TOOL, resources + "/devtool/trovela-devtool");
    QFile::link(qEnvironmentVariable("TROVELA_RESOURCE_DIR") + "/i18n", resources + "/i18n");
    savedResources = qgetenv("TROVELA_RESOURCE_DIR");
    qputenv("TROVELA_RESOURCE_DIR", resources.toUtf8());
    qputenv("TROVELA_SUDO", FAKE_SUDO);
    qputenv("FAKE_TOOL_STATE", state.toUtf8());
    write("sudo.password", "secret");
    Settings::setValue(iostunnel::kKey, QString::fromLatin1(iostunnel::kKernel));
  }
  void TearDown() override {
    // Every run of this test (a tunnel stays up until interrupted) ends here.
    DeviceToolRunner::sharedInstance().endRuns();
    Settings::remove(iostunnel::kKey);
    qputenv("TROVELA_RESOURCE_DIR", savedResources);
  }

  void write(const QString& file, const QByteArray& bytes) {
    QFile f(state + "/" + file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  QByteArray read(const QString& file) const {
    QFile f(state + "/" + file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Every argument vector the tool stand-in received, in order.
  QList<QStringList> toolRuns() const {
    QList<QStringList> runs;
    for (const QByteArray& line : read("argv.log").split('\n')) {
      if (line.isEmpty()) continue;
      QStringList args = QString::fromUtf8(line).split(QChar(0x1f));
      args.removeLast();
      runs << args;
    }
    return runs;
  }
  bool waitForRuns(int n) {
    return processEventsUntil([&] { return toolRuns().size() >= n; }, std::chrono::seconds(15));
  }
  QStringList locationLines() const {
    return QString::fromUtf8(read("locations.log")).split('\n', Qt::SkipEmptyParts);
  }

  QString base, state, resources;
  QByteArray savedResources;
  NoticeRecorder notices;
};
