#pragma once
// The map screen's GPX controls: "Import GPX…" and "Export GPX…" at the top
// right of the map, the "recorded pace" choice next to them while an imported
// track with times is loaded, and GPX files dropped on the map. A chosen or
// dropped file is read and prepared on a worker of its own and taken over by
// MarchController::importGpxFile; exports are MarchController::exportGpx.

#include <QObject>
#include <QPointer>

#include <memory>

#include "core/SerialQueue.h"

class MapView;
class QCheckBox;
class QMenu;
class QPushButton;
class QWidget;

class GpxControls : public QObject {
  Q_OBJECT
 public:
  explicit GpxControls(MapView* view);

  // Drops of .gpx files on this widget (the map page's view) import them.
  void watchDrops(QWidget* target);
  // Shows the pace choice when `available`, unticked.
  void setPaceAvailable(bool available);
  // Imports the file without holding up the window: "Import GPX…" stays off
  // until the track is on the map (or its failure told).
  void importInBackground(const QString& path);

  QPushButton* importButton() const { return importButton_; }
  QPushButton* exportButton() const { return exportButton_; }
  QMenu* exportMenu() const { return exportMenu_; }
  QCheckBox* paceCheck() const { return paceCheck_; }
  // The bar holding the controls: Import and Export on one row, the pace
  // choice under them, the whole under the phone's name.
  QWidget* bar() const { return bar_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void chooseFileToImport();
  void chooseFileToExport(int which);

  MapView* view_;
  QWidget* bar_ = nullptr;
  QPushButton* importButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QMenu* exportMenu_ = nullptr;
  QCheckBox* paceCheck_ = nullptr;
  int importing_ = 0;                    // files being prepared
  std::unique_ptr<SerialQueue> worker_;  // last: joined before the widgets go
};
