// The power-cut test's writer and checker (scripts/powercut-vm/run). Not a unit test: it runs in
// a virtual machine that is killed at a random moment, and on the host afterwards.
//
//   snapshot_writer MODE PATH [FPS]
//       writes a snapshot to PATH FPS times a second (30) until killed, cycling through four
//       distinct 640x498 JPEGs made at start with the program's encoder. Each file carries a
//       comment (COM marker) right after its start: "vistrel-powercut pic=P seq=N ms=T sum=H",
//       N counting the frames from 1, T the wall clock in milliseconds when it was written and
//       H a hash (FNV-1a, 64 bits) of all the bytes after the comment.
//       MODE is how the file is written:
//         vistrel    WriteSnapshotFile, Durability::Data, and DataAndName when at least 1 s has
//                    passed since the last DataAndName write was begun (the first write is one),
//                    as the program writes its snapshots
//         pagecache  WriteSnapshotFile with Durability::PageCache (nothing flushed)
//         inplace    open with O_TRUNC and write, as the common in-place writers do
//         rename     a temporary file renamed over PATH, nothing flushed
//       The snapshot-file modes first remove the temporary files a killed writer left.
//   snapshot_writer watch INTERVAL_MS LABEL=PATH@DEV...
//       every INTERVAL_MS prints one line "GUEST tick NOW LABEL:MS:FRAMES:WIOS:WKIB ...": the
//       wall clock, and for each file the time it was written (its comment's, else its
//       modification time; -1 when missing), how many frames it has had (the highest counter
//       its comment has shown since the writers started, at most 5 s before the watch, else
//       how many changes were seen), and the write IOs and KiB the
//       block device DEV (vda, ...) has completed since boot. "GUEST ready" once every file has
//       been written since the start.
//   snapshot_writer check PATH
//       prints "CLASS MS SEQ SIZE": CLASS is missing, empty, zeros (all zero bytes), ours (a
//       whole frame of this program: its hash matches), jpeg (starts and ends as a JPEG, not one
//       of ours: the caller decodes it) or torn; MS the comment's time or the modification
//       time, SEQ the comment's counter or -1.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "graphics.h"
#include "jpegimage.h"
#include "snapshotfile.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 498;
constexpr int kPictures = 4;
constexpr char kTag[] = "vistrel-powercut";

std::int64_t NowMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Picture `index`: a colour gradient of its own with a fine texture (so that it compresses to a
// size like a camera's), made the same way on every run.
std::vector<std::uint8_t> MakePicture(int index) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf32bit);
    bitmap.SetWidth(kWidth);
    bitmap.SetHeight(kHeight);
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(index) * 7919u;
    std::uint32_t* p = bitmap.Pixels();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int n = static_cast<int>(noise >> 30); // 0..3
            const int r = (x * 255 / kWidth + index * 64 + n) & 0xFF;
            const int g = (y * 255 / kHeight + index * 96 + n) & 0xFF;
            const int b = ((x + y) * 255 / (kWidth + kHeight) + index * 32 + n) & 0xFF;
            *p++ = static_cast<std::uint32_t>(b | g << 8 | r << 16);
        }
    }
    TJPEGImage jpeg;
    if (jpeg.Assign(bitmap) != 0 || jpeg.Compress() != 0) {
        return {};
    }
    return jpeg.Data();
}

std::uint64_t Hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        h = (h ^ data[i]) * 1099511628211ull;
    }
    return h;
}

// Picture `pic` with the comment "vistrel-powercut pic=P seq=N ms=T sum=H" after its start;
// the comment has the same length for every frame.
std::vector<std::uint8_t> MakeFrame(const std::vector<std::uint8_t>& picture, int pic,
                                    std::int64_t seq, std::int64_t ms) {
    char text[96];
    const int length = std::snprintf(
        text, sizeof text, "%s pic=%d seq=%012" PRId64 " ms=%015" PRId64 " sum=%016" PRIx64, kTag,
        pic, seq, ms, Hash(picture.data() + 2, picture.size() - 2));
    std::vector<std::uint8_t> frame;
    frame.reserve(picture.size() + 4 + static_cast<std::size_t>(length));
    frame.insert(frame.end(), picture.begin(), picture.begin() + 2); // SOI
    const int segment = length + 2;
    frame.push_back(0xFF);
    frame.push_back(0xFE);
    frame.push_back(static_cast<std::uint8_t>(segment >> 8));
    frame.push_back(static_cast<std::uint8_t>(segment & 0xFF));
    frame.insert(frame.end(), text, text + length);
    frame.insert(frame.end(), picture.begin() + 2, picture.end());
    return frame;
}

struct Comment {
    int pic = -1;
    std::int64_t seq = -1;
    std::int64_t ms = -1;
    std::uint64_t sum = 0;
    std::size_t end = 0; // where the comment ends
};

// The comment of one of our frames at the start of `data`, if there is one.
bool ReadComment(const std::uint8_t* data, std::size_t size, Comment* comment) {
    if (size < 6 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF || data[3] != 0xFE) {
        return false;
    }
    const std::size_t segment = static_cast<std::size_t>(data[4]) << 8 | data[5];
    if (segment < 2 || 4 + segment > size || segment - 2 > 95) {
        return false;
    }
    char text[96] = {};
    std::memcpy(text, data + 6, segment - 2);
    Comment c;
    char tag[32] = {};
    if (std::sscanf(text, "%31s pic=%d seq=%" SCNd64 " ms=%" SCNd64 " sum=%" SCNx64, tag, &c.pic,
                    &c.seq, &c.ms, &c.sum) != 5 ||
        std::strcmp(tag, kTag) != 0 || c.pic < 0 || c.pic >= kPictures) {
        return false;
    }
    c.end = 4 + segment;
    *comment = c;
    return true;
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>* data, std::size_t limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    data->clear();
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - data->size()));
        if (n <= 0) {
            break;
        }
        data->insert(data->end(), buffer, buffer + n);
        if (data->size() >= limit) {
            break;
        }
    }
    close(fd);
    return true;
}

int WriteAll(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int WriteInPlace(const std::string& path, const std::vector<std::uint8_t>& data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -errno;
    }
    const int rc = WriteAll(fd, data);
    return close(fd) != 0 && rc == 0 ? -errno : rc;
}

int WriteAndRename(const std::string& path, const std::vector<std::uint8_t>& data) {
    const std::string temporary = TemporaryFilePath(path);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -errno;
    }
    int rc = WriteAll(fd, data);
    if (close(fd) != 0 && rc == 0) {
        rc = -errno;
    }
    if (rc == 0 && rename(temporary.c_str(), path.c_str()) != 0) {
        rc = -errno;
    }
    if (rc != 0) {
        unlink(temporary.c_str());
    }
    return rc;
}

int Write(const std::string& mode, const std::string& path, double fps) {
    std::vector<std::uint8_t> pictures[kPictures];
    for (int i = 0; i < kPictures; ++i) {
        pictures[i] = MakePicture(i);
        if (pictures[i].empty()) {
            std::fprintf(stderr, "snapshot_writer: cannot encode picture %d\n", i);
            return 1;
        }
    }
    if (mode == "vistrel" || mode == "pagecache") {
        const int removed = RemoveStaleTemporaryFiles(path);
        if (removed < 0) {
            std::fprintf(stderr, "snapshot_writer: %s: %s\n", path.c_str(),
                         std::strerror(-removed));
        } else if (removed > 0) {
            std::fprintf(stderr, "snapshot_writer: %s: removed %d stale temporary file(s)\n",
                         path.c_str(), removed);
        }
    } else if (mode != "inplace" && mode != "rename") {
        std::fprintf(stderr, "snapshot_writer: unknown mode %s\n", mode.c_str());
        return 2;
    }
    const std::int64_t period = static_cast<std::int64_t>(1e9 / fps);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    std::int64_t lastNamed = -1; // monotonic ms of the last DataAndName write
    std::int64_t failures = 0;
    for (std::int64_t seq = 1;; ++seq) {
        const int pic = static_cast<int>((seq - 1) % kPictures);
        const std::vector<std::uint8_t> frame =
            MakeFrame(pictures[pic], pic, seq, NowMs(CLOCK_REALTIME));
        int rc = 0;
        if (mode == "vistrel") {
            const std::int64_t now = NowMs(CLOCK_MONOTONIC);
            const bool named = lastNamed < 0 || now - lastNamed >= 1000;
            if (named) {
                lastNamed = now;
            }
            rc = WriteSnapshotFile(path, frame.data(), frame.size(), nullptr,
                                   named ? Durability::DataAndName : Durability::Data);
        } else if (mode == "pagecache") {
            rc =
                WriteSnapshotFile(path, frame.data(), frame.size(), nullptr, Durability::PageCache);
        } else if (mode == "inplace") {
            rc = WriteInPlace(path, frame);
        } else {
            rc = WriteAndRename(path, frame);
        }
        if (rc != 0 && failures++ < 10) {
            std::fprintf(stderr, "snapshot_writer: %s: %s\n", path.c_str(), std::strerror(-rc));
        }
        // the next frame on the schedule; frames that are already late are skipped
        next.tv_nsec += period;
        while (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) {
            next = now;
        } else {
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
}

struct Watched {
    std::string label;
    std::string path;
    std::string device;
    std::int64_t startMs = 0;
    std::int64_t lastMs = -2;
    std::int64_t changes = 0;
    std::int64_t frames = -1; // the highest counter seen in the file's comment
    bool written = false;
};

// Write IOs and KiB written of block device `device` since boot.
void DeviceWrites(const std::string& device, std::int64_t* ios, std::int64_t* kib) {
    *ios = *kib = -1;
    std::vector<std::uint8_t> text;
    if (!ReadFile("/sys/block/" + device + "/stat", &text, 4096)) {
        return;
    }
    text.push_back(0);
    long long f[8] = {};
    if (std::sscanf(reinterpret_cast<const char*>(text.data()),
                    "%lld %lld %lld %lld %lld %lld %lld %lld", &f[0], &f[1], &f[2], &f[3], &f[4],
                    &f[5], &f[6], &f[7]) == 8) {
        *ios = f[4];
        *kib = f[6] / 2;
    }
}

// The time `path` was written (its comment's, else its modification time) and its counter.
bool FileTime(const std::string& path, std::int64_t* ms, std::int64_t* seq) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    std::vector<std::uint8_t> head;
    Comment comment;
    if (ReadFile(path, &head, 128) && ReadComment(head.data(), head.size(), &comment)) {
        *ms = comment.ms;
        *seq = comment.seq;
    } else {
        *ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        *seq = -1;
    }
    return true;
}

int Watch(int intervalMs, int count, char** watches) {
    std::vector<Watched> files;
    const std::int64_t start = NowMs(CLOCK_REALTIME);
    for (int i = 0; i < count; ++i) {
        const std::string watch = watches[i];
        const std::size_t eq = watch.find('=');
        const std::size_t at = watch.rfind('@');
        if (eq == std::string::npos || at == std::string::npos || at < eq) {
            std::fprintf(stderr, "snapshot_writer: bad watch %s (LABEL=PATH@DEV)\n", watch.c_str());
            return 2;
        }
        Watched w;
        w.label = watch.substr(0, eq);
        w.path = watch.substr(eq + 1, at - eq - 1);
        w.device = watch.substr(at + 1);
        w.startMs = start;
        files.push_back(w);
    }
    bool ready = false;
    for (;;) {
        std::string line = "GUEST tick " + std::to_string(NowMs(CLOCK_REALTIME));
        bool all = true;
        for (Watched& w : files) {
            std::int64_t ms = -1;
            std::int64_t seq = -1;
            FileTime(w.path, &ms, &seq);
            if (ms != w.lastMs) {
                if (w.lastMs != -2) {
                    ++w.changes;
                }
                w.lastMs = ms;
            }
            if (ms >= w.startMs - 1000 && w.changes > 0) {
                w.written = true;
            }
            // (a counter of an earlier run's file, left on the disk, is not this run's)
            if (ms >= w.startMs - 5000 && seq > w.frames) {
                w.frames = seq;
            }
            all = all && w.written;
            std::int64_t ios = -1;
            std::int64_t kib = -1;
            DeviceWrites(w.device, &ios, &kib);
            line += " " + w.label + ":" + std::to_string(ms) + ":" +
                    std::to_string(w.frames >= 0 ? w.frames : w.changes) + ":" +
                    std::to_string(ios) + ":" + std::to_string(kib);
        }
        std::printf("%s\n", line.c_str());
        if (all && !ready) {
            std::printf("GUEST ready\n");
            ready = true;
        }
        std::fflush(stdout);
        usleep(static_cast<useconds_t>(intervalMs) * 1000);
    }
}

int Check(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        std::printf("missing -1 -1 -1\n");
        return 0;
    }
    std::vector<std::uint8_t> data;
    if (!S_ISREG(st.st_mode) || !ReadFile(path, &data, 64 << 20)) {
        std::printf("torn -1 -1 -1\n");
        return 0;
    }
    const std::int64_t mtime =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const long long size = static_cast<long long>(data.size());
    if (data.empty()) {
        std::printf("empty %" PRId64 " -1 0\n", mtime);
        return 0;
    }
    bool zeros = true;
    for (std::uint8_t b : data) {
        if (b != 0) {
            zeros = false;
            break;
        }
    }
    if (zeros) {
        std::printf("zeros %" PRId64 " -1 %lld\n", mtime, size);
        return 0;
    }
    Comment comment;
    if (ReadComment(data.data(), data.size(), &comment)) {
        const bool whole =
            data[data.size() - 2] == 0xFF && data[data.size() - 1] == 0xD9 &&
            Hash(data.data() + comment.end, data.size() - comment.end) == comment.sum;
        std::printf("%s %" PRId64 " %" PRId64 " %lld\n", whole ? "ours" : "torn", comment.ms,
                    comment.seq, size);
        return 0;
    }
    const bool jpeg = data.size() >= 4 && data[0] == 0xFF && data[1] == 0xD8 &&
                      data[data.size() - 2] == 0xFF && data[data.size() - 1] == 0xD9;
    std::printf("%s %" PRId64 " -1 %lld\n", jpeg ? "jpeg" : "torn", mtime, size);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "check" && argc == 3) {
        return Check(argv[2]);
    }
    if (command == "watch" && argc >= 4) {
        return Watch(std::atoi(argv[2]), argc - 3, argv + 3);
    }
    if (!command.empty() && (argc == 3 || argc == 4)) {
        const double fps = argc == 4 ? std::atof(argv[3]) : 30.0;
        if (fps <= 0) {
            std::fprintf(stderr, "snapshot_writer: bad rate %s\n", argv[3]);
            return 2;
        }
        return Write(command, argv[2], fps);
    }
    std::fprintf(stderr, "usage: snapshot_writer vistrel|pagecache|inplace|rename PATH [FPS]\n"
                         "       snapshot_writer watch INTERVAL_MS LABEL=PATH@DEV...\n"
                         "       snapshot_writer check PATH\n");
    return 2;
}
