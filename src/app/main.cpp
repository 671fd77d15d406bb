#include <QApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

#include "app/CommandLine.h"
#include "map/WebEnginePage.h"
#include "movement/MapView.h"
#include "ui/BaseWC.h"
#include "ui/MainVC.h"
#include "ui/PopWebVC.h"
#include "ui/WebUIView.h"

#include <QDialog>
#include <QVBoxLayout>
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

  // The web engine refuses to start as root with its sandbox on (containers,
  // test machines); only then is the sandbox turned off.
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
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

  // Start-up order: the window and its content (the main view controller
  // registers its device observers), then the watcher's subscription, then the
  // menu one main-loop turn later.
  BaseWC window;
  MainVC::Factories factories;
  factories.wizard = [](QWidget* parent) -> WizardView* {
    auto* page = new WebEnginePage(WebUIView::messageNames());
    auto* wizard = new WebUIView(page, parent);
    page->setParent(wizard);
    auto* layout = new QVBoxLayout(wizard);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page->view());
    return wizard;
  };
  factories.map = [](QWidget* parent) -> MapView* {
    WebEnginePage* page = WebEnginePage::createMapPage(MapView::messageNames());
    auto* map = new MapView(page, parent);
    page->setParent(map);
    map->setWebView(page->view());
    return map;
  };
  factories.popup = [](int type, QDialog* popupWindow) -> QWidget* {
    auto* page = new WebEnginePage(PopWebVC::messageNames());
    auto* popup = new PopWebVC(page, popupWindow);
    page->setParent(popup);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page->view());
    popup->setType(type);
    popup->viewWillAppear();
    return popup;
  };
  auto* content = new MainVC(factories, &window);
  window.setContent(content);
  content->viewWillAppear();
  window.show();
  AppDelegate delegate(&window);
  delegate.applicationDidFinishLaunching();
  if (options.quitAfterShow) QTimer::singleShot(0, &app, &QCoreApplication::quit);
  return app.exec();
}
