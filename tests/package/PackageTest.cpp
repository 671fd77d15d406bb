// The program as a user gets it: installed with `cmake --install` into a
// scratch root (DESTDIR), moved elsewhere, and as the Debian package unpacked
// into a throwaway root. Every check runs the installed files, with no
// TROVELA_RESOURCE_DIR pointing back into the build tree.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "common/TestSupport.h"

namespace {

const QString kAppId = QStringLiteral(TROVELA_APP_ID);
const QString kBuildDir = QStringLiteral(TROVELA_BUILD_DIR);

struct ProcessRun {
  bool finished = false;
  int exitCode = -1;
  QString out, err;
};

// The environment of an installed program: the test main's scratch HOME and
// XDG folders, but no resource folder given.
QProcessEnvironment installedEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("TROVELA_RESOURCE_DIR"));
  // A UTF-8 locale that every system has: under plain "C", Qt 6.8 warns that it
  // changes the locale to one.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  return env;
}

ProcessRun run(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = installedEnvironment(), int timeoutMs = 120000,
               const QString& workingDir = QString()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(workingDir.isEmpty() ? scratchDir() : workingDir);
  p.start(program, args);
  ProcessRun r;
  r.finished = p.waitForFinished(timeoutMs);
  if (!r.finished) p.kill(), p.waitForFinished();
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

std::string describe(const ProcessRun& r) {
  return ("out: " + r.out + "\nerr: " + r.err).toStdString();
}

bool have(const char* program) {
  return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// `cmake --install` of the build tree with prefix /usr into <root>.
bool installInto(const QString& root, std::string* why) {
  QProcessEnvironment env = installedEnvironment();
  env.insert(QStringLiteral("DESTDIR"), root);
  const ProcessRun r =
      run(QStringLiteral(TROVELA_CMAKE), {"--install", kBuildDir, "--prefix", "/usr"}, env, 300000);
  *why = describe(r);
  return r.finished && r.exitCode == 0;
}

// The value of `key` in the [Desktop Entry] group.
QString desktopValue(const QString& file, const QString& key) {
  const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(key)),
                                QRegularExpression::MultilineOption);
  return line.match(readText(file)).captured(1).trimmed();
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    std::string why;
    ASSERT_TRUE(installInto(dir_.path(), &why)) << why;
    usr_ = dir_.path() + "/usr";
  }
  QTemporaryDir dir_{scratchDir() + "/install-XXXXXX"};
  QString usr_;
};

TEST_F(Installed, DesktopEntryAndAppStreamDataValidate) {
  const QString desktop = usr_ + "/share/applications/" + kAppId + ".desktop";
  const QString metainfo = usr_ + "/share/metainfo/" + kAppId + ".metainfo.xml";
  ASSERT_TRUE(QFileInfo::exists(desktop));
  ASSERT_TRUE(QFileInfo::exists(metainfo));
  if (!have("desktop-file-validate") || !have("appstreamcli"))
    GTEST_SKIP() << "desktop-file-validate or appstreamcli missing (scripts/install-deps.sh installs them)";

  // The validator prints hints as well as errors; a clean entry gets neither.
  const ProcessRun entry = run(QStringLiteral("desktop-file-validate"), {desktop});
  EXPECT_EQ(entry.exitCode, 0) << describe(entry);
  EXPECT_EQ(entry.out + entry.err, "") << describe(entry);
  EXPECT_EQ(desktopValue(desktop, "Exec"), "trovela");
  EXPECT_TRUE(QFileInfo(usr_ + "/bin/trovela").isExecutable());

  const ProcessRun data = run(QStringLiteral("appstreamcli"), {"validate", "--no-net", metainfo});
  EXPECT_EQ(data.exitCode, 0) << describe(data);
  const QString xml = readText(metainfo);
  // The metadata points at the installed entry, and names the README's pictures.
  EXPECT_TRUE(xml.contains("<launchable type=\"desktop-id\">" + kAppId + ".desktop</launchable>"))
      << xml.toStdString();
  for (const char* picture : {"wizard-device-list.png", "map.png", "popup-about.png"}) {
    EXPECT_TRUE(xml.contains(QString::fromLatin1(picture) + "</image>")) << picture;
    EXPECT_TRUE(
        readText(sourcePath("README.md")).contains("docs/screenshots/" + QString::fromLatin1(picture)))
        << picture;
  }
  EXPECT_TRUE(xml.contains("<release version=\"" TROVELA_VERSION "\"")) << xml.toStdString();
}

TEST_F(Installed, IconsLieAtTheThemePathsTheEntryNames) {
  const QString icon = desktopValue(usr_ + "/share/applications/" + kAppId + ".desktop", "Icon");
  ASSERT_EQ(icon, kAppId);
  const QString hicolor = usr_ + "/share/icons/hicolor/";
  const QString svg = hicolor + "scalable/apps/" + icon + ".svg";
  ASSERT_TRUE(QFileInfo::exists(svg));
  EXPECT_TRUE(readText(svg).contains("<svg"));
  // Each size folder holds a picture of exactly that size, made from the SVG.
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    SCOPED_TRACE(size);
    const QString png = hicolor + QStringLiteral("%1x%1/apps/").arg(size) + icon + ".png";
    const QImage image(png);
    ASSERT_FALSE(image.isNull()) << png.toStdString();
    EXPECT_EQ(image.size(), QSize(size, size));
    // Not a blank square: the pin is there, and the corners stay transparent.
    EXPECT_GT(qAlpha(image.pixel(size / 2, size / 4)), 0);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    // The window icon of the same size sits in the resource folder.
    EXPECT_TRUE(QImage(usr_ + QStringLiteral("/share/trovela/icons/trovela-%1.png").arg(size)).size() ==
                QSize(size, size));
  }
}

// The prefix moved away from where it was installed (and away from the
// build tree): both programs answer, and trovela reports the resource folder
// beside it, which holds everything the build's resource folder holds.
TEST_F(Installed, ProgramsRunFromAMovedPrefixWithTheirOwnResources) {
  QTemporaryDir elsewhere(scratchDir() + "/moved-XXXXXX");
  ASSERT_TRUE(elsewhere.isValid());
  const QString moved = elsewhere.path() + "/opt-trovela";
  ASSERT_TRUE(QDir().rename(usr_, moved));
  QTemporaryDir cwd(scratchDir() + "/cwd-XXXXXX");

  const ProcessRun version =
      run(moved + "/bin/trovela", {"--version"}, installedEnvironment(), 60000, cwd.path());
  EXPECT_EQ(version.exitCode, 0) << describe(version);
  EXPECT_EQ(version.out, "trovela " TROVELA_VERSION "\nresources: " + moved + "/share/trovela\n");

  const QString ctl = moved + "/bin/trovelactl";
  const ProcessRun ctlVersion = run(ctl, {"--version"});
  EXPECT_EQ(ctlVersion.exitCode, 0) << describe(ctlVersion);
  EXPECT_EQ(ctlVersion.out, "trovelactl " TROVELA_VERSION "\n");

  const QString resources = moved + "/share/trovela";
  const QString built = kBuildDir + "/resources";
  QDirIterator it(built, QDir::Files, QDirIterator::Subdirectories);
  int files = 0;
  while (it.hasNext()) {
    const QString relative = QDir(built).relativeFilePath(it.next());
    ++files;
    EXPECT_TRUE(QFileInfo::exists(resources + "/" + relative)) << relative.toStdString();
  }
  EXPECT_GT(files, 0);

  // The device-services tool's launcher finds its Node part beside itself:
  // it holds no path of the source or build tree, and its Node runtime loads
  // the device library and reaches the point of connecting (to a closed port).
  const QString launcher = resources + "/devtool/trovela-devtool";
  ASSERT_TRUE(QFileInfo(launcher).isExecutable());
  const QString text = readText(launcher);
  EXPECT_FALSE(text.contains(QStringLiteral(TROVELA_SOURCE_TREE))) << text.toStdString();
  EXPECT_FALSE(text.contains(kBuildDir)) << text.toStdString();
  const ProcessRun tool = run(
      launcher, {"developer", "dvt", "simulate-location", "set", "--rsd", "127.0.0.1", "9", "--", "1", "2"},
      installedEnvironment(), 60000, cwd.path());
  EXPECT_EQ(tool.exitCode, 1) << describe(tool);
  EXPECT_TRUE(tool.err.startsWith("ERROR no location service at 127.0.0.1 port 9")) << describe(tool);
}

// Usage, exit statuses, and manual pages that render and document every
// option and command the programs themselves list.
TEST_F(Installed, ManualPagesRenderAndNameWhatTheProgramsOffer) {
  const QString ctl = usr_ + "/bin/trovelactl";
  const ProcessRun help = run(ctl, {"--help"});
  EXPECT_EQ(help.exitCode, 0) << describe(help);
  EXPECT_EQ(help.err, "");
  const ProcessRun wrong = run(ctl, {"frobnicate"});
  EXPECT_EQ(wrong.exitCode, 2) << describe(wrong);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, help.out);

  if (!have("man")) GTEST_SKIP() << "man missing (scripts/install-deps.sh installs man-db)";
  QProcessEnvironment env = installedEnvironment();
  env.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
  env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
  auto render = [&](const QString& page) {
    const QString file = usr_ + "/share/man/man1/" + page + ".1.gz";
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    const ProcessRun r = run(QStringLiteral("man"), {"-l", file}, env);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "") << describe(r);  // groff's warnings
    return r.out;
  };

  const QString trovelaPage = render("trovela");
  EXPECT_TRUE(trovelaPage.contains("trovela - give a phone a simulated GPS position"))
      << trovelaPage.toStdString();
  const ProcessRun trovelaHelp = run(usr_ + "/bin/trovela", {"--help"});
  ASSERT_EQ(trovelaHelp.exitCode, 0) << describe(trovelaHelp);
  const QRegularExpression longOption(QStringLiteral("--[a-z][a-z-]+"));
  QSet<QString> options;
  for (auto m = longOption.globalMatch(trovelaHelp.out); m.hasNext();) options << m.next().captured();
  EXPECT_GE(options.size(), 3);
  for (const QString& option : options) EXPECT_TRUE(trovelaPage.contains(option)) << option.toStdString();

  const QString ctlPage = render("trovelactl");
  EXPECT_TRUE(ctlPage.contains("trovelactl - drive phones")) << ctlPage.toStdString();
  // Every command of the usage ("trovelactl <command> ...") is in the synopsis.
  const QRegularExpression command(QStringLiteral("trovelactl ([a-z][a-z-]*|--[a-z-]+)"));
  int commands = 0;
  for (auto m = command.globalMatch(help.out); m.hasNext(); ++commands) {
    const QString name = m.next().captured(1);
    EXPECT_TRUE(
        ctlPage.contains(QRegularExpression("trovelactl\\s+" + QRegularExpression::escape(name) + "\\b")))
        << name.toStdString();
  }
  EXPECT_GE(commands, 6);
}

// The .deb as CPack builds it: its control data, whether apt could install it
// here, and the program started from the unpacked package.
TEST(Deb, BuildsWithItsDependenciesAndStartsFromAnUnpackedRoot) {
  if (!have("dpkg-deb") || !have("dpkg-shlibdeps"))
    GTEST_SKIP() << "dpkg-dev missing (scripts/install-deps.sh installs it)";
  QTemporaryDir out(scratchDir() + "/deb-XXXXXX");
  ASSERT_TRUE(out.isValid());
  const ProcessRun cpack = run(QStringLiteral(TROVELA_CPACK),
                               {"-G", "DEB", "--config", kBuildDir + "/CPackConfig.cmake", "-B", out.path()},
                               installedEnvironment(), 500000, kBuildDir);
  ASSERT_EQ(cpack.exitCode, 0) << describe(cpack);
  const QStringList debs = QDir(out.path()).entryList({"trovela_*.deb"}, QDir::Files);
  ASSERT_EQ(debs.size(), 1) << debs.join(' ').toStdString();
  const QString deb = out.path() + "/" + debs.first();
  EXPECT_EQ(debs.first(), "trovela_" TROVELA_VERSION "_amd64.deb");

  auto field = [&](const char* name) {
    const ProcessRun r = run(QStringLiteral("dpkg-deb"), {"-f", deb, QString::fromLatin1(name)});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    return r.out.trimmed();
  };
  auto names = [](const QString& list) {
    QSet<QString> set;
    for (const QString& entry : list.split(',', Qt::SkipEmptyParts))
      for (const QString& alternative : entry.split('|'))
        set << alternative.trimmed().section(' ', 0, 0).section(':', 0, 0);
    return set;
  };
  const QString dependsText = field("Depends");
  const QSet<QString> depends = names(dependsText);
  // Listed: what is started, not linked.
  for (const char* package :
       {"usbmuxd", "sudo", "iproute2", "libqt6webenginecore6-bin", "qt6-qpa-plugins", "ca-certificates"})
    EXPECT_TRUE(depends.contains(QString::fromLatin1(package)))
        << package << " not in " << dependsText.toStdString();
  // Computed: the libraries, under each release's package names
  // (libimobiledevice6 and libplist3 on Debian 12, libimobiledevice-1.0-6,
  // libplist-2.0-4 and libqt6core6t64 on Debian 13).
  static const QRegularExpression libraries[] = {
      QRegularExpression(QStringLiteral("^libimobiledevice(-1\\.0-)?6$")),
      QRegularExpression(QStringLiteral("^libplist(-2\\.0-4|3)$")),
      QRegularExpression(QStringLiteral("^libsdl2-2\\.0-0$")),
      QRegularExpression(QStringLiteral("^libqt6webenginecore6$")),
      QRegularExpression(QStringLiteral("^libqt6widgets6$")),
      QRegularExpression(QStringLiteral("^libqt6core6(t64)?$")),
      QRegularExpression(QStringLiteral("^libc6$"))};
  for (const QRegularExpression& library : libraries) {
    bool found = false;
    for (const QString& name : depends) found = found || library.match(name).hasMatch();
    EXPECT_TRUE(found) << library.pattern().toStdString() << " not in " << dependsText.toStdString();
  }
  const QSet<QString> recommends = names(field("Recommends"));
  EXPECT_EQ(recommends, (QSet<QString>{"adb", "android-sdk-platform-tools-common"}));
  const QString description = field("Description");
  for (const char* says : {"usbmuxd", "android-sdk-platform-tools-common", "sudo"})
    EXPECT_TRUE(description.contains(QString::fromLatin1(says))) << says;

  // apt resolves the dependencies against this machine (a simulation changes nothing).
  if (have("apt-get")) {
    const ProcessRun apt = run(QStringLiteral("apt-get"), {"-s", "--no-install-recommends", "install", deb});
    EXPECT_EQ(apt.exitCode, 0) << describe(apt);
    EXPECT_TRUE(apt.out.contains("Inst trovela")) << describe(apt);
  }

  QTemporaryDir root(scratchDir() + "/root-XXXXXX");
  const ProcessRun unpack = run(QStringLiteral("dpkg-deb"), {"-x", deb, root.path()});
  ASSERT_EQ(unpack.exitCode, 0) << describe(unpack);
  const QString usr = root.path() + "/usr";
  for (const QString& file :
       {"/share/applications/" + kAppId + ".desktop", "/share/metainfo/" + kAppId + ".metainfo.xml",
        "/share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
        "/share/icons/hicolor/48x48/apps/" + kAppId + ".png", QString("/share/man/man1/trovela.1.gz"),
        QString("/share/man/man1/trovelactl.1.gz"), QString("/share/trovela/maphtml/index.html"),
        QString("/share/trovela/html/ui.html"), QString("/share/trovela/devtool/trovela-devtool"),
        QString("/share/trovela/devtool/trovela-devtool-lockdown"),
        QString("/share/trovela/devtool/trovela-devtool-tunnel"), QString("/bin/trovelactl")})
    EXPECT_TRUE(QFileInfo::exists(usr + file)) << file.toStdString();
  if (QFileInfo::exists(kBuildDir + "/resources/apk/trovela.apk")) {
    EXPECT_TRUE(QFileInfo::exists(usr + "/share/trovela/apk/trovela.apk"));
  }
  // The device-services tool's Node: shipped in the package, or a dependency.
  const bool shipsNode = QFileInfo(usr + "/share/trovela/devtool/node/runtime/node/bin/node").isExecutable();
  EXPECT_TRUE(shipsNode || depends.contains("nodejs")) << dependsText.toStdString();
  EXPECT_FALSE(shipsNode && depends.contains("nodejs")) << dependsText.toStdString();
  // Shipped, it comes with its licence; and the tool's packages hold only what
  // runs here: no other platform's binaries, no image library the tool never
  // loads, no leftovers of building the TUN module.
  if (shipsNode) {
    EXPECT_TRUE(QFileInfo::exists(usr + "/share/trovela/devtool/node/runtime/node/LICENSE"));
  }
  const QString modules = usr + "/share/trovela/devtool/node/node_modules";
  EXPECT_TRUE(QFileInfo::exists(modules + "/appium-ios-tuntap/build/Release/tuntap.node"));
  for (QDirIterator file(modules, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
       file.hasNext();) {
    const QString path = QDir(modules).relativeFilePath(file.next());
    static const QRegularExpression unwanted(
        QStringLiteral(R"(\.(dll|node\.d|o|mk|gypi)$|(^|/)Makefile$|^@img(/|$)|^sharp(/|$)|/\.deps(/|$))"));
    EXPECT_FALSE(unwanted.match(path).hasMatch()) << path.toStdString();
  }
  if (shipsNode) {
    const ProcessRun tool =
        run(usr + "/share/trovela/devtool/trovela-devtool",
            {"developer", "dvt", "simulate-location", "set", "--rsd", "127.0.0.1", "9", "--", "1", "2"});
    EXPECT_EQ(tool.exitCode, 1) << describe(tool);
    EXPECT_TRUE(tool.err.startsWith("ERROR no location service at 127.0.0.1 port 9")) << describe(tool);
  }

  const QString trovela = usr + "/bin/trovela";
  const ProcessRun version = run(trovela, {"--version"});
  EXPECT_EQ(version.out, "trovela " TROVELA_VERSION "\nresources: " + usr + "/share/trovela\n")
      << describe(version);
  // Started offscreen: the window comes up (with the web engine and the
  // pages of the unpacked resource folder) and the program ends cleanly.
  const ProcessRun started = run(trovela, {"--quit-after-show"});
  EXPECT_TRUE(started.finished);
  EXPECT_EQ(started.exitCode, 0) << describe(started);
  EXPECT_TRUE(started.err.contains("Web ui willAppear")) << describe(started);
}

}  // namespace
