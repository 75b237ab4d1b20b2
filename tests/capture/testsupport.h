// A scratch folder per test, and a main window built on a chosen capture source.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Unit1.h"
#include "capturesources.h"

class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vistrel-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Creates the main window on `device` ("" for none) writing to `snapshot`.
inline std::unique_ptr<TForm1> MakeForm(const std::string& device, const std::string& snapshot) {
    SetCaptureSourceSettings({.device = device});
    TForm1Settings settings;
    settings.SnapshotFile = snapshot;
    return std::make_unique<TForm1>(settings);
}
