// adb's output as it comes through the pipe: the device listing, a property
// answer, an install's and a service start's answers.
#include <QString>

#include "FuzzSupport.h"
#include "android/AdbOutput.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::init(argc, argv, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto devices = adb::parseDeviceListing(output);
  // At most one record per line, each a serial without the listing's own separators.
  if (static_cast<qsizetype>(devices.size()) > output.count(QLatin1Char('\n')) + 1)
    fuzz::fail("more phones than lines", output);
  for (const DeviceRef& d : devices) {
    if (!d || d->type() != DeviceModel::kAndroid)
      fuzz::fail("a listing record that is not an Android phone", output);
    if (d->udid().contains(QLatin1Char('\t')) || d->udid().contains(QLatin1Char('\n')))
      fuzz::fail("a serial holding a separator", d->udid());
    // The state word is the second part only.
    if (!d->tag() || d->tag()->contains(QLatin1Char('\t')))
      fuzz::fail("a state word with a separator left on it", d->tag().value_or(QString()));
  }
  const QString name = adb::propertyValue(output);
  if (name.contains(QLatin1Char('\n'))) fuzz::fail("a property value with a line feed", name);
  // "Success" only counts as a line of its own.
  const bool success = adb::installSucceeded(output);
  bool line = false;
  for (QString l : output.split(QLatin1Char('\n'))) {
    if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
    line = line || l == QLatin1String("Success");
  }
  if (success && !output.contains(QLatin1String("Success")))
    fuzz::fail("an install called a success without \"Success\"", output);
  if (line && !success) fuzz::fail("a \"Success\" line not seen", output);
  (void)adb::serviceStartRefused(output);
  return 0;
}
