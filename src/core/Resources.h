#pragma once
#include <QString>

// The application's resource folder (the "bundle"): pages, the model-name
// table, localization tables, pictures, and the places of the device-services
// tool and adb. Its root is, in this order of precedence:
//   1. the folder named by the environment variable TROVELA_RESOURCE_DIR;
//   2. share/trovela beside the bin folder of the running program, when it
//      exists (an installed program, also one whose tree was moved or unpacked
//      elsewhere);
//   3. the resource folder of the build tree, when it exists;
//   4. share/trovela under the install prefix.
namespace Resources {

QString root();
// Absolute path of `relative` under the root, whether or not the file exists.
QString path(const QString& relative);
// True when `relative` names an existing file or folder under the root.
bool exists(const QString& relative);

}  // namespace Resources
