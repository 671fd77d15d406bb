#pragma once
#include <QMainWindow>

// The application's main window. Its content (wizard, map screen) is put in
// by the main view controller.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};
