// The whole frame callback, file write included, beside the bare encode it cannot beat.
#include <cstring>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "benchpicture.h"
#include "captureform.h"
#include "capturesources.h"

namespace {

void BareEncode(benchmark::State& state) {
    const std::vector<std::uint32_t> picture = RealisticPicture();
    // Kept across iterations, so only the first one pays for growing it.
    std::vector<unsigned char> buffer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BareProgressiveEncode(picture.data(), buffer));
    }
}
BENCHMARK(BareEncode)->Unit(benchmark::kMillisecond);

void WholeFrameCallback(benchmark::State& state) {
    const std::string folder = std::filesystem::temp_directory_path() / "vistrel-bench";
    std::filesystem::create_directories(folder);
    SetCaptureSourceSettings({});
    TForm1Settings settings;
    settings.SnapshotFile = folder + "/webcam.jpg";
    auto form = std::make_unique<CaptureForm>(settings);
    form->FormCreate();
    // With the timer stopped, the direct calls in the loop below are what drives the callback.
    form->Timer1->Stop();
    // Must match the layout of the bytes handed over below, which are YUY2.
    form->FCodec = vcYUY2;
    std::vector<std::uint8_t> frame = RealisticYuy2Frame();
    VIDEOHDR header{};
    // The header only points into `frame`, so the vector has to outlive the loop. Both lengths are
    // 640 * 480 * 2 = 614400 bytes.
    header.lpData = frame.data();
    header.dwBufferLength = header.dwBytesUsed = std::uint32_t(frame.size());
    for (auto _ : state) {
        FrameCallback(form->FCapHandle, &header);
    }
    // The form is destroyed first, so it is gone before its snapshot folder is deleted.
    form.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(WholeFrameCallback)->Unit(benchmark::kMillisecond);

} // namespace
