#include "ui/ProgramScreens.h"

#include <QDialog>
#include <QVBoxLayout>

#include "map/WebEnginePage.h"
#include "movement/MapView.h"
#include "ui/PopWebVC.h"
#include "ui/WebUIView.h"

namespace {
void fill(QWidget* host, QWidget* view) {
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
}
}  // namespace

MainVC::Factories programScreens(ProgramScreenHooks hooks) {
  MainVC::Factories factories;
  factories.wizard = [hooks](QWidget* parent) -> WizardView* {
    auto* page = new WebEnginePage(WebUIView::messageNames());
    auto* wizard = new WebUIView(page, parent);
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
  factories.popup = [hooks](int type, QDialog* window) -> QWidget* {
    auto* page = new WebEnginePage(PopWebVC::messageNames());
    auto* popup = new PopWebVC(page, window);
    page->setParent(popup);
    fill(popup, page->view());
    popup->setType(type);
    popup->viewWillAppear();
    if (hooks.popupPage) hooks.popupPage(page, window);
    return popup;
  };
  return factories;
}
