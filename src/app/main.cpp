#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "core/BuildConfig.h"
#include "core/Logger.h"
#include "core/Platform.h"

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
    case CommandLineOptions::Action::Run:
      break;
  }

  // The embedded web views need a shared GL context, set before the application exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setOrganizationName("trovela");
  QApplication::setApplicationName("trovela");
  QApplication::setApplicationVersion(QString::fromLatin1(buildconfig::kVersion));
  platform::quitOnTerminationSignals();

  QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
    if (Logger::isCreated()) Logger::shared().flush();
  });

  MainWindow window;
  window.show();
  if (options.quitAfterShow) QTimer::singleShot(0, &app, &QCoreApplication::quit);
  return app.exec();
}
