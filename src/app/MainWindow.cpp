/*
 * Sets up the main window with a localized title, a 1000×700 start size and a centred localized
 * placeholder label.
 */
#include "app/MainWindow.h"

#include <QLabel>

#include "core/Localizer.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(localized("app_full_name"));
  setObjectName("MainWindow");
  resize(1000, 700);
  auto* placeholder = new QLabel(localized("app_name"), this);
  placeholder->setAlignment(Qt::AlignCenter);
  setCentralWidget(placeholder);
}
