#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

#include "app/CommandLine.h"
#include "ui/MainWindow.h"
#include "ui/MainScreen.h"
#include "ui/ProgramScreens.h"

#include "core/BuildConfig.h"
#include "core/Logger.h"
#include "core/Platform.h"
#include "core/Resources.h"
#include "tunnel/DeviceToolRunner.h"

int main(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  // Version and help need no display, so they are answered before the GUI starts.
  const CommandLineOptions options = parseCommandLine(arguments);
  switch (options.action) {
    case CommandLineOptions::Action::ShowVersion:
    case CommandLineOptions::Action::ShowHelp:
      std::fputs(options.text.toLocal8Bit().constData(), stdout);
      return 0;
    case CommandLineOptions::Action::Error:
      std::fputs(options.text.toLocal8Bit().constData(), stderr);
      return 2;
    case CommandLineOptions::Action::Run: break;
  }

  // The web engine refuses to start as root with its sandbox on (containers,
  // test machines); only then is the sandbox turned off.
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // The embedded web views need a shared GL context, set before the application exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  logging::setVerbose(options.verbose);
  qCDebug(lcApp).noquote() << "trovela" << buildconfig::kVersion << "resources:" << Resources::root();
  QApplication::setOrganizationName("trovela");
  QApplication::setApplicationName("trovela");
  QApplication::setApplicationVersion(QString::fromLatin1(buildconfig::kVersion));
  // The desktop entry's name (without ".desktop"): Wayland compositors and
  // docks match the window to the installed entry and its icon by it.
  QApplication::setDesktopFileName(QStringLiteral("io.github.trovela.Trovela"));
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    const QString file = Resources::path(QStringLiteral("icons/trovela-%1.png").arg(size));
    if (QFileInfo::exists(file)) icon.addFile(file, QSize(size, size));
  }
  if (!icon.isNull()) QApplication::setWindowIcon(icon);

  QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
    if (Logger::isCreated()) Logger::shared().flush();
  });

  // Start-up order: the window and its content (the main view controller
  // registers its device observers), then the watcher's subscription, then the
  // menu one main-loop turn later.
  MainWindow window;
  MainScreen::Factories factories = programScreens();
  auto* content = new MainScreen(factories, &window);
  window.setContent(content);
  content->start();
  // SIGTERM or Ctrl+C is the system's (or the terminal's) request to end, not
  // the user's close button: nobody is asked. The march and the tool's
  // location process stop first, then the window closes and the loop ends,
  // also from inside an open dialog.
  platform::quitOnTerminationSignals([&window, content] {
    content->stopForQuit();
    window.closeNow();
    QCoreApplication::exit(0);
  });
  window.show();
  AppStartup delegate(&window);
  delegate.finishLaunching();
  if (options.quitAfterShow) QTimer::singleShot(0, &app, &QCoreApplication::quit);
  const int status = app.exec();
  // The device-services tool's runs (the tunnel, the location process) end
  // with the program, while the screens that hear of them are still there.
  DeviceToolRunner::endAllRuns();
  return status;
}
