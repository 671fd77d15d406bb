// The map screen's GPX controls: the buttons, the pace choice, dropped files.

#include "mapscreen/GpxControls.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>

#include "core/Localizer.h"
#include "core/MainThread.h"
#include "movement/Gpx.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"

namespace {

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
  connect(paceCheck_, &QCheckBox::toggled, this, [this](bool on) { view_->march().setUseRecordedPace(on); });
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
    auto prepared = std::make_shared<gpx::Import>(gpx::prepareImport(path, MarchController::kDrawnPoints));
    runOnMain([self, path, prepared] {
      if (!self) return;  // the map screen has gone
      if (--self->importing_ == 0) self->importButton_->setEnabled(true);
      self->view_->march().importGpxFile(path, std::move(*prepared));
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
  view_->march().exportGpx(path, which);
}
