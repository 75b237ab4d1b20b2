// Runs the headless program's grab cycle on the built-in 30 fps camera and prints snapshots
// written per second and process CPU time per snapshot, beside the CPU time of a bare
// progressive encode.
//   bench_cycle [seconds] [device] [max-rate]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include "benchpicture.h"
#include "captureform.h"
#include "capturesources.h"
#include "eventloop.h"
#include "graphics.h"

namespace {

// Adds user and system time over all threads of the process, so work handed to another thread
// counts and time spent waiting does not.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of a bare encode of the same picture the cycle encoded last.
double BareEncodeCpuMs(const std::uint32_t* picture) {
    std::vector<unsigned char> buffer;
    // This first encode is not timed: it grows the buffer to its working size, so that the 300
    // timed rounds only reuse it.
    BareProgressiveEncode(picture, buffer);
    const int rounds = 300;
    const double start = CpuSeconds();
    for (int i = 0; i < rounds; ++i) {
        BareProgressiveEncode(picture, buffer);
    }
    return (CpuSeconds() - start) * 1000 / rounds;
}

} // namespace

int main(int argc, char** argv) {
    EventLoop& loop = MainLoop();
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const std::string device = argc > 2 ? argv[2] : "virtual:YUY2";

    // The process id in the name keeps two runs at the same time from counting each other's
    // snapshots.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vistrel-cycle-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Non-blocking, because the handler below reads until nothing is left; on a blocking
    // descriptor its last read would hang the event loop.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Only a rename into the folder is reported, so a snapshot counts once its finished file takes
    // the final name, not while it is being written.
    inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO);
    long written = 0;
    loop.Watch(watch, [&] {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(watch, buffer, sizeof buffer)) > 0) {
            // One read can return several events of different lengths. Each is followed by `len`
            // bytes of null-padded name, so the step to the next event is the header plus `len`,
            // and `len` is 0 when there is no name.
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                written += event->len > 0 && std::string(event->name) == "webcam.jpg";
                p += sizeof(inotify_event) + event->len;
            }
        }
    });

    SetCaptureSourceSettings({.device = device});
    TForm1Settings settings;
    settings.SnapshotFile = (folder / "webcam.jpg").string();
    settings.MaxRate = argc > 3 ? std::atof(argv[3]) : 0;
    CaptureForm form(settings);
    form.FormCreate();

    // Measure after a second of warm-up.
    long writtenAtStart = 0;
    double cpuAtStart = 0;
    Timer warmedUp([&] {
        // Both starting values are taken in the same callback, so the snapshot count and the CPU
        // time cover the same span.
        writtenAtStart = written;
        cpuAtStart = CpuSeconds();
    });
    warmedUp.SetSingleShot(true);
    warmedUp.Start(std::chrono::milliseconds(1000));
    Timer end([&] { loop.Quit(); });
    end.SetSingleShot(true);
    // The end timer starts together with the warm-up timer, so it includes that second: 10 seconds
    // of measuring means quitting after 11000 ms.
    end.Start(std::chrono::milliseconds(int(1000 + seconds * 1000)));
    loop.Run();
    // The loop lets go of the descriptor before it is closed further down.
    loop.Unwatch(watch);
    const double cpu = CpuSeconds() - cpuAtStart;
    const long frames = written - writtenAtStart;
    form.Timer1->Stop();

    const double bare = BareEncodeCpuMs(form.FBitmap->Pixels());
    // Without a snapshot this is 0 instead of a division by zero. As an example, 3 s of CPU over
    // 300 snapshots gives 10 ms each.
    const double perFrame = frames > 0 ? cpu * 1000 / frames : 0;
    std::printf("device %s, %.0f s, max rate %g (0: none)\n", device.c_str(), seconds,
                settings.MaxRate);
    std::printf("snapshots written per second  %.1f\n", frames / seconds);
    std::printf("process CPU per snapshot      %.2f ms\n", perFrame);
    // Can exceed 100 %, since the CPU time of several threads is added up.
    std::printf("process CPU load              %.1f %% of one core\n", cpu / seconds * 100);
    std::printf("bare progressive encode CPU   %.2f ms\n", bare);
    std::printf("ratio                         %.2f\n", bare > 0 ? perFrame / bare : 0);
    close(watch);
    std::filesystem::remove_all(folder);
    return 0;
}
