#include "core/Resources.h"

#include <QDir>
#include <QFileInfo>

#include "core/BuildConfig.h"
#include "core/Platform.h"

namespace Resources {

namespace {
// share/trovela next to the bin folder of the running program, when the
// program runs from an installed layout (wherever that tree was put).
QString besideExecutable() {
  const QString exe = QString::fromStdString(platform::executablePath());
  if (exe.isEmpty()) return {};
  const QString dir = QDir::cleanPath(QFileInfo(exe).absolutePath() + QLatin1Char('/') +
                                      QStringLiteral(TROVELA_INSTALL_RESOURCE_RELDIR));
  return QFileInfo(dir).isDir() ? dir : QString();
}
}  // namespace

QString root() {
  const QString fromEnv = qEnvironmentVariable("TROVELA_RESOURCE_DIR");
  if (!fromEnv.isEmpty()) return QDir::cleanPath(fromEnv);
  // An installed program uses its own resources even on a machine that still
  // has the build tree it came from.
  static const QString installed = besideExecutable();
  if (!installed.isEmpty()) return installed;
  const QString buildTree = QString::fromUtf8(buildconfig::kBuildResourceDir);
  if (QFileInfo(buildTree).isDir()) return buildTree;
  return QString::fromUtf8(buildconfig::kInstallResourceDir);
}

QString path(const QString& relative) {
  return QDir(root()).filePath(relative);
}

bool exists(const QString& relative) {
  return QFileInfo::exists(path(relative));
}

}  // namespace Resources
