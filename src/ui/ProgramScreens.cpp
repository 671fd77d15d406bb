/*
 * Builds the three screen factories. Each one makes a web page with its screen's message names and
 * wraps it in the screen widget. It then reparents the page so it is deleted with that widget, and
 * passes the page to the test hook if one is set.
 */
#include "ui/ProgramScreens.h"

#include <QDialog>
#include <QVBoxLayout>

#include "map/WebEnginePage.h"
#include "mapscreen/MapView.h"
#include "ui/PopupWindow.h"
#include "ui/ConnectionWizard.h"

namespace {
// Zero margins let the web view fill the whole host.
void fill(QWidget* host, QWidget* view) {
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
}
}  // namespace

MainScreen::Factories programScreens(ProgramScreenHooks hooks) {
  MainScreen::Factories factories;
  factories.wizard = [hooks](QWidget* parent) -> WizardView* {
    auto* page = new WebEnginePage(ConnectionWizard::messageNames());
    auto* wizard = new ConnectionWizard(page, parent);
    page->setParent(wizard);
    fill(wizard, page->view());
    if (hooks.wizardPage) hooks.wizardPage(page);
    return wizard;
  };
  factories.map = [hooks](QWidget* parent) -> MapView* {
    WebEnginePage* page = WebEnginePage::createMapPage(MapView::messageNames());
    auto* map = new MapView(page, parent);
    page->setParent(map);
    map->setWebView(page->view());
    if (hooks.mapPage) hooks.mapPage(page);
    return map;
  };
  factories.popup = [hooks](popup::Type type, QDialog* window) -> QWidget* {
    auto* page = new WebEnginePage(PopupWindow::messageNames());
    auto* popup = new PopupWindow(page, window);
    page->setParent(popup);
    fill(popup, page->view());
    // The type is set before loadPage because the page's load handler shows type().
    popup->setType(type);
    popup->loadPage();
    if (hooks.popupPage) hooks.popupPage(page, window);
    return popup;
  };
  return factories;
}
