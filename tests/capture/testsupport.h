// A scratch folder per test, and a main window built on a chosen capture source.
#pragma once

#include <memory>
#include <string>

#include "Unit1.h"
#include "capturesources.h"
#include "scratchfolder.h"

// Creates the main window on `device` ("" for none) writing to `snapshot`.
inline std::unique_ptr<TForm1> MakeForm(const std::string& device, const std::string& snapshot) {
    SetCaptureSourceSettings({.device = device});
    TForm1Settings settings;
    settings.SnapshotFile = snapshot;
    return std::make_unique<TForm1>(settings);
}
