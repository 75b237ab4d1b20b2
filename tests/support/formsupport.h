// The main window as the tests start it: on a chosen capture source, with chosen settings.
#pragma once

#include <memory>
#include <string>

#include "Unit1.h"
#include "capturesources.h"

// Creates the main window on `device` ("" for none) with `settings`; its connection start runs
// in the constructor.
inline std::unique_ptr<TForm1> MakeForm(const std::string& device, const TForm1Settings& settings) {
    SetCaptureSourceSettings({.device = device});
    return std::make_unique<TForm1>(settings);
}

// Creates the main window on `device` ("" for none) writing its snapshots to `snapshot`.
inline std::unique_ptr<TForm1> MakeForm(const std::string& device, const std::string& snapshot) {
    TForm1Settings settings;
    settings.SnapshotFile = snapshot;
    return MakeForm(device, settings);
}
