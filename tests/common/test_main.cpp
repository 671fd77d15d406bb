// Test main shared by every test program: an application object on the main
// thread (so runOnMain and timers work), and a scratch folder per process that
// holds HOME and the XDG data and config folders, so the data folder, the log
// and the user defaults start empty and never touch the real user's files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/ForeignLeaks.h"

#ifdef TROVELA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// Sanitizer builds: the leaks of the libraries we use pass (see
// core/ForeignLeaks.h), with stacks walked fully so those can be matched. A test
// program may replace the options by defining trovela_asan_options(). These
// hooks are read only by the sanitizer runtimes.
extern "C" __attribute__((weak)) const char* trovela_asan_options();
extern "C" const char* __asan_default_options() {
  return trovela_asan_options ? trovela_asan_options() : "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return kForeignLeakSuppressions;
}

int main(int argc, char** argv) {
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 3;
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) QDir(scratch.path()).mkpath(sub);
  QFile::setPermissions(scratch.filePath("runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("TROVELA_TEST_SCRATCH", scratch.path().toUtf8());
  qputenv("HOME", scratch.filePath("home").toUtf8());
  qputenv("XDG_DATA_HOME", scratch.filePath("data").toUtf8());
  qputenv("XDG_CONFIG_HOME", scratch.filePath("config").toUtf8());
  qputenv("XDG_CACHE_HOME", scratch.filePath("cache").toUtf8());
  qputenv("XDG_RUNTIME_DIR", scratch.filePath("runtime").toUtf8());
  // Tests never reach the public disk-image collection: a test that wants
  // images points this at the HTTP stand-in; anything else fails at once on
  // a closed loopback port.
  qputenv("TROVELA_DISK_IMAGE_URL", "http://127.0.0.1:9/");
  if (!qEnvironmentVariableIsSet("TROVELA_RESOURCE_DIR"))
    qputenv("TROVELA_RESOURCE_DIR", TROVELA_TEST_RESOURCE_DIR);
  if (!qEnvironmentVariableIsSet("TROVELA_SOURCE_DIR"))
    qputenv("TROVELA_SOURCE_DIR", TROVELA_TEST_SOURCE_DIR);
  // Without a bundled adb the program runs the one on the search path. The
  // system's adb must never run under test: it starts a server that outlives
  // the test and could see real phones. An adb stand-in that sees no phone
  // comes first on the path instead; tests that want phones bundle their own.
  const QString bin = scratch.filePath("bin");
  QDir().mkpath(bin);
  QFile::link(QStringLiteral(TROVELA_TEST_FAKE_ADB), bin + "/adb");
  qputenv("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8());
  if (!qEnvironmentVariableIsSet("FAKE_ADB_STATE"))
    qputenv("FAKE_ADB_STATE", scratch.filePath("adb-state").toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  ::testing::InitGoogleTest(&argc, argv);
  TestApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
