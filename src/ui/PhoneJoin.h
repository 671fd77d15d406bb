#pragma once
// The steps a phone takes to join the map's group, without the wizard's page:
// the same ones the wizard takes for its kind. An iPhone's version is read
// and the developer disk image checked, fetched and mounted (DriverInstaller),
// or from iOS 17 on the tool's developer-mode query and tunnel run; an
// Android phone gets the companion app installed and opened. What needs the
// user at the phone or at this computer (trust, developer mode, unlocking,
// allowing USB debugging, the password of the kernel tunnel) ends the join as
// a failure that says so. Main thread.

#include <functional>

#include "core/DeviceModel.h"
#include "core/Failure.h"

namespace phonejoin {

// Runs the steps for `device` and calls `done` once on the main thread. An
// iPhone on iOS 17 or later gets the tool's runner of its own
// (DeviceToolRunner::forPhone) with its own tunnel.
void start(const DeviceRef& device, std::function<void(const Result<void>&)> done);

}  // namespace phonejoin
