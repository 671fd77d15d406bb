// GPX on the map screen: importing a track as the march's way 4, exporting
// routes, and the controls that lead there.

#include "movement/MapViewGpx.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/Format.h"
#include "core/Localizer.h"
#include "core/MainThread.h"
#include "core/MBInfoModel.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "map/WebPage.h"
#include "movement/Gpx.h"
#include "movement/MapView.h"

namespace {

// At most this many points of a track are drawn: enough for its shape at any
// zoom a march is watched at, few enough that the page draws it at once.
constexpr std::size_t kDrawnPoints = 5000;

// The one local .gpx file a drag carries, or nothing.
QString droppedGpx(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().first();
  if (!url.isLocalFile() || !url.toLocalFile().endsWith(QLatin1String(".gpx"), Qt::CaseInsensitive))
    return {};
  return url.toLocalFile();
}

}  // namespace

// ---------------------------------------------------------------- the controls

GpxControls::GpxControls(MapView* view) : QObject(view), view_(view) {
  // Import and Export keep their places whether the pace choice shows or
  // not: it comes on a row of its own under them.
  bar_ = new QWidget(view);
  auto* column = new QVBoxLayout(bar_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  paceCheck_ = new QCheckBox(localized(QStringLiteral("gpx_recorded_pace")), bar_);
  paceCheck_->setStyleSheet(QStringLiteral(
      "QCheckBox { background: rgba(248,250,251,220); border-radius: 4px; padding: 2px 6px; }"));
  paceCheck_->hide();
  connect(paceCheck_, &QCheckBox::toggled, this, [this](bool on) {
    view_->useRecordedPace = on;
    view_->renewDistance();  // the time shown follows the pace chosen
  });
  importButton_ = new QPushButton(localized(QStringLiteral("gpx_import")), bar_);
  exportButton_ = new QPushButton(localized(QStringLiteral("gpx_export")), bar_);
  exportMenu_ = new QMenu(exportButton_);
  const struct {
    const char* key;
    int which;
  } items[] = {{"gpx_export_current", 0}, {"gpx_export_history", 1}, {"gpx_export_favorite", 3}};
  for (const auto& item : items) {
    QAction* action = exportMenu_->addAction(localized(QString::fromLatin1(item.key)));
    const int which = item.which;
    connect(action, &QAction::triggered, this, [this, which] { chooseFileToExport(which); });
  }
  exportButton_->setMenu(exportMenu_);
  connect(importButton_, &QPushButton::clicked, this, &GpxControls::chooseFileToImport);
  layout->addWidget(importButton_);
  layout->addWidget(exportButton_);
  column->addLayout(layout);
  column->addWidget(paceCheck_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  view->installEventFilter(this);
  place();
  bar_->show();
}

void GpxControls::place() {
  // Under the phone's name, between the page's toolbar and record lists, the
  // same place in every state (the window's smallest width leaves room for
  // it in every language). Only a map narrower than any window puts it at
  // the lower right, above the map's credits.
  const bool paceShown = paceCheck_->isVisibleTo(bar_);
  paceCheck_->setVisible(true);  // measured with the choice, so the buttons never move
  bar_->adjustSize();
  const QSize full = bar_->size();
  paceCheck_->setVisible(paceShown);
  bar_->resize(full.width(), paceShown ? full.height() : bar_->layout()->itemAt(0)->sizeHint().height());
  const int left = MapView::kPageToolbarRight, right = view_->width() - MapView::kPageRecordsWidth;
  if (full.width() <= right - left)
    bar_->move(left + (right - left - full.width()) / 2, 40);
  else
    bar_->move(view_->width() - full.width() - 10, view_->height() - full.height() - 24);
  bar_->raise();
  view_->updateCoveredBottom();
}

void GpxControls::watchDrops(QWidget* target) {
  target->setAcceptDrops(true);
  target->installEventFilter(this);
}

void GpxControls::setPaceAvailable(bool available) {
  paceCheck_->setChecked(false);
  paceCheck_->setVisible(available);
  place();
}

bool GpxControls::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) place();
    return false;
  }
  // Only a .gpx file is ours; anything else goes on to the page as before.
  if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
    auto* drag = static_cast<QDragMoveEvent*>(event);
    if (droppedGpx(drag->mimeData()).isEmpty()) return false;
    drag->acceptProposedAction();
    return true;
  }
  if (event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    const QString path = droppedGpx(drop->mimeData());
    if (path.isEmpty()) return false;
    drop->acceptProposedAction();
    importInBackground(path);
    return true;
  }
  return false;
}

void GpxControls::chooseFileToImport() {
  const QString path = QFileDialog::getOpenFileName(
      view_, localized(QStringLiteral("gpx_import")),
      QStandardPaths::writableLocation(QStandardPaths::HomeLocation),
      localized(QStringLiteral("gpx_file_filter")) + QStringLiteral(" (*.gpx *.GPX)"));
  if (!path.isEmpty()) importInBackground(path);
}

void GpxControls::importInBackground(const QString& path) {
  // Reading a long track and working out its paths takes a while (a 100 000-
  // point file about a fifth of a second): the window goes on meanwhile, and
  // the track is taken over on the window's thread once it is ready. Files
  // are taken in the order they came.
  if (!worker_) worker_ = std::make_unique<SerialQueue>("trovela.gpx");
  ++importing_;
  importButton_->setEnabled(false);
  QPointer<GpxControls> self(this);
  worker_->async([self, path] {
    auto prepared = std::make_shared<gpx::Import>(gpx::prepareImport(path, kDrawnPoints));
    runOnMain([self, path, prepared] {
      if (!self) return;  // the map screen has gone
      if (--self->importing_ == 0) self->importButton_->setEnabled(true);
      self->view_->importGpxFile(path, std::move(*prepared));
    });
  });
}

void GpxControls::chooseFileToExport(int which) {
  const QString name = which == 0   ? QStringLiteral("route.gpx")
                       : which == 1 ? QStringLiteral("history-routes.gpx")
                                    : QStringLiteral("favourite-routes.gpx");
  QString path = QFileDialog::getSaveFileName(
      view_, localized(QStringLiteral("gpx_export")),
      QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QLatin1Char('/') + name,
      localized(QStringLiteral("gpx_file_filter")) + QStringLiteral(" (*.gpx)"));
  if (path.isEmpty()) return;
  if (!path.endsWith(QLatin1String(".gpx"), Qt::CaseInsensitive)) path += QStringLiteral(".gpx");
  view_->exportGpx(path, which);
}

// ---------------------------------------------------------------- the map screen's side

bool MapView::importGpxFile(const QString& path) {
  return importGpxFile(path, gpx::prepareImport(path, kDrawnPoints));
}

bool MapView::importGpxFile(const QString& path, gpx::Import prepared) {
  if (!prepared.read.ok()) {
    // Nothing on the screen or in the stored lists has changed yet.
    postWarning(QStringLiteral("gpx_import_failed"), prepared.read.failure().detail);
    return false;
  }
  clearAll();
  runJS(QStringLiteral("clearAll()"));
  const QString& ownName = prepared.track().name;
  trackName = ownName.isEmpty() ? QFileInfo(path).completeBaseName() : ownName;
  trackLines = std::move(prepared.lines);
  trackLoopLines = std::move(prepared.loopLines);
  double metres = 0;
  for (const LineModel& line : trackLines) metres += line.distance;
  trackDistance = metres / 1000;
  trackLoopDistance = trackLoopLines.empty() ? 0 : trackDistance + trackLoopLines.back().distance / 1000;
  trackPace = std::move(prepared.pace);
  importedTrack = std::move(prepared.read.value().front());
  useRecordedPace = false;
  trackSecond = 0;
  if (gpxControls_) gpxControls_->setPaceAvailable(trackPace.has_value());

  QString shape;
  shape.reserve(static_cast<qsizetype>(prepared.drawn.size()) * 22);
  for (const GeoPoint& p : prepared.drawn) shape += cformat("%.6f,%.6f;", p.lat, p.lng);
  runJS(QStringLiteral("addTrack(\"%1\",\"%2\")").arg(jsQuoted(shape), jsQuoted(trackName)));

  setSpeed();
  chooseWay(4);
  // The road ways have no figures for a track: their buttons go until it does.
  showRoadWays(false);
  QString detail = localized(QStringLiteral("fmt_gpx_imported"));
  detail.replace(QStringLiteral("{name}"), trackName)
      .replace(QStringLiteral("{points}"),
               languageNumber(static_cast<double>(importedTrack.points.size()), 0))
      .replace(QStringLiteral("{km}"), languageNumber(trackDistance, 2));
  postSuccess(QStringLiteral("gpx_imported"), detail);
  return true;
}

void MapView::forgetTrack() {
  if (importedTrack.points.empty()) return;
  importedTrack = gpx::Track{};
  trackLines.clear();
  trackLoopLines.clear();
  trackDistance = trackLoopDistance = 0;
  trackName.clear();
  trackPace.reset();
  useRecordedPace = false;
  if (gpxControls_) gpxControls_->setPaceAvailable(false);
  showRoadWays(true);
  runJS(QStringLiteral("clearTrack()"));
}

double MapView::marchStep() {
  if (ways_.way() == PlannedWays::Track && useRecordedPace && trackPace && ways_.loopType() == 0)
    return trackPace->stepAt(++trackSecond, player_.covered());
  return player_.speed();
}

bool MapView::exportGpx(const QString& path, int which) {
  std::vector<gpx::Track> tracks;
  if (which == 1 || which == 3) {
    tracks = gpx::tracksFromRecords((which == 1 ? historyRManager() : favoriteRManager()).getAll());
  } else if (!importedTrack.points.empty()) {
    tracks.push_back(importedTrack);  // with its times and heights
    tracks.back().name = trackName;
  } else {
    const auto [text, addresses] = currentPathText();
    tracks = gpx::tracksFromRecords(
        {QVariantMap{{QStringLiteral("name"), addresses.value(0)}, {QStringLiteral("gps"), text}}});
  }
  if (tracks.empty()) {
    postWarning(QStringLiteral("gpx_export_failed"), localized(QStringLiteral("gpx_export_nothing")));
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(gpx::write(tracks)) < 0 || !file.commit()) {
    postWarning(QStringLiteral("gpx_export_failed"), QStringLiteral("%1: %2").arg(path, file.errorString()));
    return false;
  }
  postSuccess(QStringLiteral("gpx_exported"), cformat("%zu: ", tracks.size()) + QFileInfo(path).fileName());
  return true;
}
