// Test main shared by every test program: an application object on the main
// thread (so runOnMain and timers work), and a scratch folder per process that
// holds HOME and the XDG data and config folders, so the data folder, the log
// and the user defaults start empty and never touch the real user's files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef TROVELA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 3;
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) QDir(scratch.path()).mkpath(sub);
  QFile::setPermissions(scratch.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("TROVELA_TEST_SCRATCH", scratch.path().toUtf8());
  qputenv("HOME", scratch.filePath("home").toUtf8());
  qputenv("XDG_DATA_HOME", scratch.filePath("data").toUtf8());
  qputenv("XDG_CONFIG_HOME", scratch.filePath("config").toUtf8());
  qputenv("XDG_CACHE_HOME", scratch.filePath("cache").toUtf8());
  qputenv("XDG_RUNTIME_DIR", scratch.filePath("runtime").toUtf8());
  if (!qEnvironmentVariableIsSet("TROVELA_RESOURCE_DIR")) qputenv("TROVELA_RESOURCE_DIR", TROVELA_TEST_RESOURCE_DIR);
  if (!qEnvironmentVariableIsSet("TROVELA_SOURCE_DIR")) qputenv("TROVELA_SOURCE_DIR", TROVELA_TEST_SOURCE_DIR);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  ::testing::InitGoogleTest(&argc, argv);
  TestApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
