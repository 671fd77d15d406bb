// The companion app as the build makes it, read back with Debian's Android
// tools (apksigner, aapt, dexdump). No phone or emulator is involved: what a
// phone does with the app is not tested here.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include "android/Task.h"
#include "common/TestSupport.h"
#include "core/Process.h"

namespace {

// Path of the companion app as the build wrote it, given by the COMPANION_APK macro.
const QString kApk = QStringLiteral(COMPANION_APK);

class CompanionApk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips every test when the build did not make the app; otherwise a missing file is a failure.
    if (!COMPANION_BUILT) GTEST_SKIP() << "built with TROVELA_BUILD_COMPANION=OFF: no companion app to check";
    ASSERT_TRUE(QFile::exists(kApk)) << kApk.toStdString();
  }
  // Standard output of a tool run on the app; the test fails when the tool does.
  static QString tool(const QString& program, const QStringList& arguments) {
    // Standard error is captured only so it can be shown when the tool fails. The checks are
    // non-fatal, so the output, possibly empty, is still returned and later checks fail with
    // context.
    ProcessOptions options;
    options.captureStderr = true;
    const ProcessResult r = runProcess(program, arguments, options);
    EXPECT_TRUE(r.ran() && !r.crashed) << program.toStdString() << ": "
                                       << (r.failure ? r.failure->detail.toStdString() : "ended by a signal");
    EXPECT_EQ(r.exitCode, 0) << program.toStdString() << " " << arguments.join(' ').toStdString() << "\n"
                             << r.standardError.toStdString();
    return QString::fromUtf8(r.standardOutput);
  }
  // The element of `xmltree` output that starts with "E: <name>", up to the next
  // element at the same or a lower depth.
  static QString element(const QString& tree, const QString& name, const QString& withName) {
    // Returns the first block for element <name> whose android:name attribute, as aapt prints it,
    // equals withName, or an empty string. For "  E: service", the indent is 2; following lines
    // join until a line has "E: " at column 2 or less.
    const QStringList lines = tree.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QString& line = lines[i];
      const qsizetype indent = line.indexOf(QStringLiteral("E: ") + name + QLatin1Char(' '));
      if (indent < 0) continue;
      QStringList block{line};
      for (qsizetype j = i + 1; j < lines.size(); ++j) {
        const qsizetype at = lines[j].indexOf(QStringLiteral("E: "));
        // Only an element at the same or a smaller depth ends the block; deeper "E: " lines such
        // as intent filters stay in it.
        if (at >= 0 && at <= indent) break;
        block << lines[j];
      }
      const QString text = block.join('\n');
      if (text.contains(QStringLiteral("android:name(0x01010003)=\"%1\"").arg(withName))) return text;
    }
    return {};
  }
};

// apksigner must verify the app with the v2 scheme and find exactly one signer.
TEST_F(CompanionApk, IsSignedWithTheProjectsOpenKey) {
  const QString out =
      tool(QStringLiteral("apksigner"),
           {QStringLiteral("verify"), QStringLiteral("--print-certs"), QStringLiteral("--verbose"), kApk});
  EXPECT_TRUE(out.startsWith(QStringLiteral("Verifies"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("Verified using v2 scheme (APK Signature Scheme v2): true")))
      << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("Number of signers: 1"))) << out.toStdString();

  // The one signer is the committed certificate: the same key in every build,
  // so "adb install -r" can update an app built elsewhere.
  QFile pem(QStringLiteral(COMPANION_CERT));
  ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
  // The PEM's base64 body, without its "-----" lines, is decoded to DER and hashed with SHA-256.
  // The hex digest must match what apksigner prints for signer #1.
  QByteArray base64;
  for (const QByteArray& line : pem.readAll().split('\n'))
    if (!line.startsWith("-----")) base64 += line.trimmed();
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromBase64(base64), QCryptographicHash::Sha256).toHex();
  EXPECT_TRUE(
      out.contains(QStringLiteral("Signer #1 certificate SHA-256 digest: ") + QString::fromLatin1(digest)))
      << out.toStdString();
}

TEST_F(CompanionApk, BadgingShowsThePackageVersionsLevelsAndActivityTheRunnerUses) {
  const QString out = tool(QStringLiteral("aapt"), {QStringLiteral("dump"), QStringLiteral("badging"), kApk});
  // MultilineOption lets ^ match the "package:" line wherever it sits. Name, versionCode and
  // versionName must match the companion constants.
  const QRegularExpressionMatch package =
      QRegularExpression(
          QStringLiteral("^package: name='([^']*)' versionCode='([^']*)' versionName='([^']*)'"),
          QRegularExpression::MultilineOption)
          .match(out);
  ASSERT_TRUE(package.hasMatch()) << out.toStdString();
  EXPECT_EQ(package.captured(1), QString::fromLatin1(companion::kPackage));
  EXPECT_EQ(package.captured(2), QString::number(companion::kVersionCode));
  EXPECT_EQ(package.captured(3), QString::fromLatin1(companion::kVersionName));
  // The SDK levels in the app must equal the runner's constants.
  EXPECT_TRUE(out.contains(QStringLiteral("\nsdkVersion:'23'\n"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("\ntargetSdkVersion:'30'\n"))) << out.toStdString();
  EXPECT_EQ(companion::kMinSdk, 23);
  EXPECT_EQ(companion::kTargetSdk, 30);

  // The launcher activity is the one "am start -n" names: package/.Class.
  const QRegularExpressionMatch activity =
      QRegularExpression(QStringLiteral("launchable-activity: name='([^']*)'")).match(out);
  ASSERT_TRUE(activity.hasMatch()) << out.toStdString();
  const QString component = QString::fromLatin1(Task::kActivity);
  ASSERT_TRUE(component.startsWith(QString::fromLatin1(companion::kPackage) + QStringLiteral("/.")));
  // kActivity has the form "package/.Class", and badging prints the full class name. With
  // "p/.MainActivity" the expected name is "p" + ".MainActivity".
  EXPECT_EQ(activity.captured(1),
            QString::fromLatin1(companion::kPackage) + component.mid(component.indexOf('/') + 1));
}

TEST_F(CompanionApk, EveryTextOfTheAppIsInTheProgramsNineLanguages) {
  const QString badging =
      tool(QStringLiteral("aapt"), {QStringLiteral("dump"), QStringLiteral("badging"), kApk});
  // Nine locales: the default, shown as '--_--', plus eight named ones.
  EXPECT_TRUE(
      badging.contains(QStringLiteral("locales: '--_--' 'de' 'es' 'fr' 'it' 'ja' 'pt' 'zh-CN' 'zh-TW'")))
      << badging.toStdString();
  // One value per language (the default is English) for every text the code looks up.
  const QString values = tool(QStringLiteral("aapt"), {QStringLiteral("dump"), QStringLiteral("--values"),
                                                       QStringLiteral("resources"), kApk});
  // Each looked-up text must have exactly one value per locale: 9 in total.
  for (const char* name :
       {"main_text", "notification_title", "status_waiting", "status_running", "status_not_allowed"})
    EXPECT_EQ(values.count(QStringLiteral(":string/%1: t=").arg(QLatin1String(name))), 9) << name;
}

TEST_F(CompanionApk, ManifestExportsTheServiceTheRunnerStartsGuardedByDump) {
  const QString tree = tool(QStringLiteral("aapt"), {QStringLiteral("dump"), QStringLiteral("xmltree"), kApk,
                                                     QStringLiteral("AndroidManifest.xml")});
  const QString service = QString::fromLatin1(Task::kLocationService);
  // The service's class is the part of kLocationService after '/', and the part before it must be
  // the package.
  const QString serviceClass = service.section('/', 1);
  EXPECT_EQ(service.section('/', 0, 0), QString::fromLatin1(companion::kPackage));

  const QString element = CompanionApk::element(tree, QStringLiteral("service"), serviceClass);
  ASSERT_FALSE(element.isEmpty()) << "no service " << serviceClass.toStdString() << " in\n"
                                  << tree.toStdString();
  // The service must be exported and require the DUMP permission.
  EXPECT_TRUE(element.contains(QStringLiteral("A: android:exported(0x01010010)=(type 0x12)0xffffffff")))
      << element.toStdString();
  EXPECT_TRUE(
      element.contains(QStringLiteral("A: android:permission(0x01010006)=\"android.permission.DUMP\"")))
      << element.toStdString();

  const QString activity =
      CompanionApk::element(tree, QStringLiteral("activity"), QString::fromLatin1(companion::kActivityClass));
  ASSERT_FALSE(activity.isEmpty()) << tree.toStdString();
  EXPECT_TRUE(activity.contains(QStringLiteral("android.intent.action.MAIN"))) << activity.toStdString();
  EXPECT_TRUE(activity.contains(QStringLiteral("A: android:exported(0x01010010)=(type 0x12)0xffffffff")))
      << activity.toStdString();

  // Mock locations need the permission in the manifest (the app-op is granted by adb).
  EXPECT_TRUE(CompanionApk::element(tree, QStringLiteral("uses-permission"),
                                    QStringLiteral("android.permission.ACCESS_MOCK_LOCATION"))
                  .size() > 0);
  // A non-empty block means the uses-permission element with that name is present.
  EXPECT_TRUE(CompanionApk::element(tree, QStringLiteral("uses-permission"),
                                    QStringLiteral("android.permission.FOREGROUND_SERVICE"))
                  .size() > 0);
}

TEST_F(CompanionApk, DexHasTheServiceHandlersAndTheTypeValuesTheRunnerSends) {
  const QString out = tool(QStringLiteral("dexdump"), {QStringLiteral("-d"), kApk});
  // Turns the dotted class name into dex form: "a.b.C" becomes "La/b/C;".
  const QString descriptor =
      QLatin1Char('L') + QString::fromLatin1(companion::kServiceClass).replace('.', '/') + QLatin1Char(';');
  const qsizetype start = out.indexOf(QStringLiteral("Class descriptor  : '%1'").arg(descriptor));
  ASSERT_GE(start, 0) << "no class " << descriptor.toStdString();
  // The class text runs up to the next "Class #" header, or to the end for the last class.
  const qsizetype end = out.indexOf(QStringLiteral("Class #"), start);
  const QString cls = out.mid(start, end < 0 ? -1 : end - start);

  EXPECT_TRUE(cls.contains(QStringLiteral("Superclass        : 'Landroid/app/Service;'")));
  // The Runnable interface is what the one-second repeat relies on.
  EXPECT_TRUE(cls.contains(QStringLiteral("'Ljava/lang/Runnable;'")));  // the one-second repeat
  for (const char* method : {"onStartCommand", "onCreate", "onDestroy", "onBind", "run", "setPosition",
                             "addProviders", "removeProviders", "stopSimulation", "showNotification"})
    EXPECT_TRUE(cls.contains(QStringLiteral("name          : '%1'").arg(QLatin1String(method)))) << method;

  // The constants the service compares "type" with are the runner's.
  const auto constant = [&](const char* name) {
    // Finds an int field by name and reads its value line. A missing field gives -1, so the
    // comparison below fails instead of matching a value by chance.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("name          : '%1'\\s+type          : 'I'\\s+access        : "
                                          "[^\\n]*\\n\\s+value         : (\\d+)")
                               .arg(QLatin1String(name)))
            .match(cls);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  };
  // The service's type constants must equal the ones the runner sends in "--ei type".
  EXPECT_EQ(constant("TYPE_SET"), companion::kTypeSet);
  EXPECT_EQ(constant("TYPE_STOP"), companion::kTypeStop);

  // It reads the extras the runner passes, and calls what Android needs.
  for (const QString& text :
       {QStringLiteral("\"%1\"").arg(QLatin1String(companion::kExtraType)),
        QStringLiteral("\"%1\"").arg(QLatin1String(companion::kExtraLon)),
        QStringLiteral("\"%1\"").arg(QLatin1String(companion::kExtraLat)), QStringLiteral("\"gps\""),
        QStringLiteral("\"network\""), QStringLiteral("\"fused\""),
        QStringLiteral("Landroid/location/LocationManager;.addTestProvider:"),
        QStringLiteral("Landroid/location/LocationManager;.setTestProviderLocation:"),
        QStringLiteral("Landroid/location/Location;.setElapsedRealtimeNanos:"),
        QStringLiteral("Landroid/os/Handler;.postDelayed:"),
        QStringLiteral(".startForeground:(ILandroid/app/Notification;)V"),
        QStringLiteral("Landroid/app/NotificationChannel;.<init>:")})
    EXPECT_TRUE(cls.contains(text)) << text.toStdString();
}

}  // namespace
