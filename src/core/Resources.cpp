#include "core/Resources.h"

#include <QDir>
#include <QFileInfo>

#include "core/BuildConfig.h"

namespace Resources {

QString root() {
  const QString fromEnv = qEnvironmentVariable("TROVELA_RESOURCE_DIR");
  if (!fromEnv.isEmpty()) return QDir::cleanPath(fromEnv);
  const QString buildTree = QString::fromUtf8(buildconfig::kBuildResourceDir);
  if (QFileInfo(buildTree).isDir()) return buildTree;
  return QString::fromUtf8(buildconfig::kInstallResourceDir);
}

QString path(const QString& relative) { return QDir(root()).filePath(relative); }

bool exists(const QString& relative) { return QFileInfo::exists(path(relative)); }

}  // namespace Resources
