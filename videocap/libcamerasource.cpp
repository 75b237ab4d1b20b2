#include "libcameraplugin.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <libcamera/camera.h>
#include <libcamera/camera_manager.h>
#include <libcamera/controls.h>
#include <libcamera/formats.h>
#include <libcamera/framebuffer.h>
#include <libcamera/framebuffer_allocator.h>
#include <libcamera/logging.h>
#include <libcamera/property_ids.h>
#include <libcamera/request.h>
#include <libcamera/stream.h>
#include <libcamera/version.h>

#include "frameadapter.h"
#include "frameformat.h"
#include "framesequence.h"
#include "libcameracontrols.h"
#include "libcameramodes.h"
#include "pixelformats.h"
#include "programname.h"
#include "v4l2formats.h"

namespace lc = libcamera;

namespace {

constexpr unsigned int BufferCount = 4;

// The camera manager the process shares, and the one kept.
struct ManagerHold {
    std::mutex lock;
    std::weak_ptr<lc::CameraManager> shared;
    std::shared_ptr<lc::CameraManager> kept;
};
ManagerHold& Managers() {
    static ManagerHold hold;
    return hold;
}

// libcamera allows one camera manager in a process: every user shares the one there is. Once a
// camera source has used it (a libcamera camera is wanted, or was the one found), it is kept
// (until a camera it does not follow goes, see ForgetCameraManager): it follows cameras going and
// coming back, and starting one again for every look would cost time. Until then a look at the
// camera list lets it stop after the look: libcamera keeps the nodes of the USB cameras it lists
// open, and a node held open keeps its number when its camera is unplugged, so that a V4L2 camera
// would come back under another one.
std::shared_ptr<lc::CameraManager> SharedCameraManager(int* error, bool keep = false) {
    ManagerHold& hold = Managers();
    const std::lock_guard<std::mutex> guard(hold.lock);
    std::shared_ptr<lc::CameraManager> manager = hold.shared.lock();
    if (!manager) {
        // libcamera's own log lines stay out of the program's output (and so of the journal):
        // it logs a line at every start, and an error for every media device the service may
        // not open. LIBCAMERA_LOG_LEVELS or LIBCAMERA_LOG_FILE asks for them (errors only
        // unless the levels say more); the program says itself what went wrong.
        if (std::getenv("LIBCAMERA_LOG_LEVELS") == nullptr &&
            std::getenv("LIBCAMERA_LOG_FILE") == nullptr) {
            lc::logSetTarget(lc::LoggingTargetNone);
        } else {
            ::setenv("LIBCAMERA_LOG_LEVELS", "*:ERROR", 0);
        }
        manager = std::make_shared<lc::CameraManager>();
        if (const int result = manager->start(); result < 0) {
            *error = result;
            return nullptr;
        }
        hold.shared = manager;
    }
    if (keep) {
        hold.kept = manager;
    }
    return manager;
}

// Lets the kept camera manager stop once no one uses it. libcamera hears of a camera unplugged
// only when it is a USB camera: a manager still listing another camera that went would take the
// camera's return for a second camera of the same id, and abort the program.
void ForgetCameraManager() {
    std::shared_ptr<lc::CameraManager> kept;
    ManagerHold& hold = Managers();
    const std::lock_guard<std::mutex> guard(hold.lock);
    std::swap(kept, hold.kept);
}

// The system's folder of the character device `node`.
std::string NodeFolder(dev_t node) {
    return "/sys/dev/char/" + std::to_string(major(node)) + ":" + std::to_string(minor(node));
}

// The device numbers of `camera`'s nodes. Before the SystemDevices property (libcamera 0.0.3)
// the manager finds a camera by a node's number: then those of `candidates` that are the
// camera's.
std::vector<dev_t> CameraNodes(lc::CameraManager& manager,
                               const std::shared_ptr<lc::Camera>& camera,
                               const std::vector<dev_t>& candidates) {
    std::vector<dev_t> nodes;
#if LIBCAMERA_VERSION_MAJOR == 0 && LIBCAMERA_VERSION_MINOR == 0 && LIBCAMERA_VERSION_PATCH <= 3
    for (const dev_t node : candidates) {
        if (manager.get(node) == camera) {
            nodes.push_back(node);
        }
    }
#else
    (void)manager;
    (void)candidates;
    if (const auto devices = camera->properties().get(lc::properties::SystemDevices)) {
        nodes.assign(devices->begin(), devices->end());
    }
#endif
    return nodes;
}

// The numbers of the video nodes of `camera`, to be watched for the camera going: none for a
// USB camera, whose going libcamera tells of itself (it follows no other kind).
std::vector<dev_t> WatchedNodes(lc::CameraManager& manager,
                                const std::shared_ptr<lc::Camera>& camera) {
    std::vector<dev_t> videoNodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/video4linux", error)) {
        unsigned int major = 0;
        unsigned int minor = 0;
        char colon = 0;
        if (std::ifstream number(entry.path() / "dev"); number >> major >> colon >> minor) {
            videoNodes.push_back(makedev(major, minor));
        }
    }
    const std::vector<dev_t> nodes = CameraNodes(manager, camera, videoNodes);
    for (const dev_t node : nodes) {
        const std::filesystem::path driver =
            std::filesystem::read_symlink(NodeFolder(node) + "/device/driver", error);
        if (driver.filename() == "uvcvideo") {
            return {};
        }
    }
    return nodes;
}

// Whether every node of `nodes` has gone from the system: the camera's driver let go of it.
bool NodesGone(const std::vector<dev_t>& nodes) {
    for (const dev_t node : nodes) {
        if (::access(NodeFolder(node).c_str(), F_OK) == 0) {
            return false;
        }
    }
    return !nodes.empty();
}

// The camera of id `id`, or for "" the first camera libcamera lists; null when there is none.
std::shared_ptr<lc::Camera> CameraOf(lc::CameraManager& manager, const std::string& id) {
    if (!id.empty()) {
        return manager.get(id);
    }
    const std::vector<std::shared_ptr<lc::Camera>> cameras = manager.cameras();
    return cameras.empty() ? nullptr : cameras.front();
}

// The camera `device` ("libcamera:" for the first), with the camera manager in `manager`, to be
// kept while the camera is used; null with `reason` set and `failure` NotThere when libcamera
// has no such camera, Failed when libcamera does not start.
std::shared_ptr<lc::Camera> FindCamera(const std::string& device,
                                       std::shared_ptr<lc::CameraManager>* manager,
                                       std::string* reason, ControlsResult* failure) {
    int error = 0;
    *manager = SharedCameraManager(&error);
    if (!*manager) {
        *reason = device + ": libcamera does not start: " + std::strerror(-error);
        *failure = ControlsResult::Failed;
        return nullptr;
    }
    std::shared_ptr<lc::Camera> camera = CameraOf(**manager, LibcameraDeviceId(device));
    if (!camera) {
        *reason = device + ": " + V4L2ErrorMessage(-ENOENT);
        *failure = ControlsResult::NotThere;
    }
    return camera;
}

double Number(const lc::ControlValue& value) {
    switch (value.type()) {
    case lc::ControlTypeBool:
        return value.get<bool>() ? 1 : 0;
    case lc::ControlTypeByte:
        return value.get<std::uint8_t>();
    case lc::ControlTypeInteger32:
        return value.get<std::int32_t>();
    case lc::ControlTypeInteger64:
        return static_cast<double>(value.get<std::int64_t>());
    case lc::ControlTypeFloat:
        return value.get<float>();
    default:
        return 0;
    }
}

bool IsNumber(const lc::ControlValue& value) {
    switch (value.type()) {
    case lc::ControlTypeBool:
    case lc::ControlTypeByte:
    case lc::ControlTypeInteger32:
    case lc::ControlTypeInteger64:
    case lc::ControlTypeFloat:
        return !value.isArray();
    default:
        return false;
    }
}

// The camera's controls as the program sees them, by name, with libcamera's id of each.
std::vector<LibcameraControl> DescribeControls(const lc::ControlInfoMap& map,
                                               std::vector<const lc::ControlId*>* ids) {
    std::vector<std::pair<const lc::ControlId*, const lc::ControlInfo*>> sorted;
    for (const auto& entry : map) {
        sorted.emplace_back(entry.first, &entry.second);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first->name() < b.first->name(); });
    std::vector<LibcameraControl> controls;
    ids->clear();
    for (const auto& [id, info] : sorted) {
        LibcameraControl control;
        control.name = id->name();
        const bool array = info->min().isArray() || info->max().isArray();
        switch (array ? lc::ControlTypeNone : id->type()) {
        case lc::ControlTypeBool:
            control.kind = LibcameraControl::Kind::Bool;
            break;
        case lc::ControlTypeByte:
            control.kind = LibcameraControl::Kind::Integer;
            control.ranged = true;
            control.maximum = 255;
            break;
        case lc::ControlTypeInteger32:
            control.kind = LibcameraControl::Kind::Integer;
            control.ranged = true;
            control.minimum = std::numeric_limits<std::int32_t>::min();
            control.maximum = std::numeric_limits<std::int32_t>::max();
            break;
        case lc::ControlTypeInteger64:
            control.kind = LibcameraControl::Kind::Integer;
            break;
        case lc::ControlTypeFloat:
            control.kind = LibcameraControl::Kind::Float;
            break;
        default:
            control.kind = LibcameraControl::Kind::Other;
            break;
        }
        if (IsNumber(info->min()) && IsNumber(info->max())) {
            control.ranged = true;
            control.minimum = Number(info->min());
            control.maximum = Number(info->max());
        }
        if (IsNumber(info->def())) {
            control.hasDefault = true;
            control.defaultValue = Number(info->def());
        }
        for (const lc::ControlValue& value : info->values()) {
            if (IsNumber(value)) {
                control.values.push_back(static_cast<std::int64_t>(Number(value)));
            }
        }
        controls.push_back(std::move(control));
        ids->push_back(id);
    }
    return controls;
}

lc::ControlValue MakeValue(lc::ControlType type, double value) {
    switch (type) {
    case lc::ControlTypeBool:
        return lc::ControlValue(value != 0);
    case lc::ControlTypeByte:
        return lc::ControlValue(static_cast<std::uint8_t>(value));
    case lc::ControlTypeInteger32:
        return lc::ControlValue(static_cast<std::int32_t>(value));
    case lc::ControlTypeInteger64:
        return lc::ControlValue(static_cast<std::int64_t>(value));
    default:
        return lc::ControlValue(static_cast<float>(value));
    }
}

// Puts `settings` into `list` (made for `camera`'s controls): true, or false with `reason`.
bool MakeControlList(const lc::Camera& camera, const std::vector<ControlSetting>& settings,
                     lc::ControlList* list, std::string* reason) {
    std::vector<const lc::ControlId*> ids;
    const std::vector<LibcameraControl> controls = DescribeControls(camera.controls(), &ids);
    std::vector<const LibcameraControl*> chosen;
    std::vector<double> values;
    if (!CheckLibcameraSettings(controls, settings, &chosen, &values, reason)) {
        return false;
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const lc::ControlId* id = ids[static_cast<std::size_t>(chosen[i] - controls.data())];
        list->set(id->id(), MakeValue(id->type(), values[i]));
    }
    return true;
}

class LibcameraSource final : public FrameSource {
  public:
    LibcameraSource(std::string device, std::vector<ControlSetting> controls)
        : device_(std::move(device)), id_(LibcameraDeviceId(device_)),
          controls_(std::move(controls)) {}
    ~LibcameraSource() override {
        Close();
        if (eventFd_ >= 0) {
            ::close(eventFd_);
        }
    }
    LibcameraSource(const LibcameraSource&) = delete;
    LibcameraSource& operator=(const LibcameraSource&) = delete;

    int Open() override;
    void Close() override;
    bool IsOpen() const override { return camera_ != nullptr; }
    std::uint32_t Compression() const override { return compression_; }
    int Grab(std::chrono::milliseconds timeout, const FrameSink& sink) override;
    const std::string& Device() const override { return device_; }
    std::uint64_t RefusedFrames() const override { return refused_; }
    std::string RefusalReason() const override {
        return format_ && IsLibcameraMJPEG(*format_) ? "corrupt JPEG data"
                                                     : "frames the camera marked broken or short";
    }

  private:
    // Where the planes of one buffer lie in the mappings.
    struct Planes {
        const std::uint8_t* data[3] = {};
        std::size_t length[3] = {}; // bytes readable from data[i]
    };
    struct Mapping {
        int fd;
        void* start;
        std::size_t length;
    };

    int Configure();
    int TryMode(LibcameraMode* mode);
    std::vector<LibcameraMode> OfferedModes(std::string* offered);
    int Start();
    int MapBuffers();
    int Prepare();
    bool Deliver(lc::Request* request, const FrameSink& sink);
    void Requeue(lc::Request* request); // with lock_ held
    void OnRequestCompleted(lc::Request* request);
    void OnDisconnected();
    void Notify();
    std::string Name() const;

    std::string device_;
    std::string id_;    // the camera asked for; "" for the first one
    std::string taken_; // the camera the first open took, which later opens must find again
    std::vector<ControlSetting> controls_;

    std::shared_ptr<lc::CameraManager> manager_;
    std::shared_ptr<lc::Camera> camera_;
    std::unique_ptr<lc::CameraConfiguration> config_;
    lc::Stream* stream_ = nullptr;
    std::unique_ptr<lc::FrameBufferAllocator> allocator_;
    std::vector<std::unique_ptr<lc::Request>> requests_; // cookie: index of planes_
    std::vector<Mapping> mappings_;
    std::vector<Planes> planes_;
    bool inPlace_ = false; // every buffer's planes lie one after the other at the stride
    bool started_ = false;
    std::vector<dev_t> nodes_; // the camera's video nodes, when libcamera does not watch them
    bool vanished_ = false;    // they went, and libcamera did not tell

    // Handed over by libcamera's thread: the newest completed frame not taken yet, whether the
    // requests are to be queued again, whether the camera went.
    std::mutex lock_;
    lc::Request* ready_ = nullptr;
    bool running_ = false;
    bool gone_ = false;
    std::atomic<std::uint64_t> refused_{0};
    int eventFd_ = -1; // counts the news

    bool negotiated_ = false; // the mode below was chosen by the first successful open
    bool usable_ = false;     // and the camera streams it
    LibcameraMode mode_;
    const LibcameraFormat* format_ = nullptr;
    std::uint32_t compression_ = 0;
    LibcameraFramePath path_;
    std::unique_ptr<FrameAdapter> adapter_;
    std::vector<std::uint8_t> packed_; // frames whose rows had to be moved or converted

    FrameSequence sequence_; // numbers of the frames handed out
    bool haveFirstTime_ = false;
    std::uint64_t firstTimeNs_ = 0;
};

std::string LibcameraSource::Name() const {
    return camera_ ? LibcameraDeviceString(camera_->id()) : device_;
}

int LibcameraSource::Open() {
    if (camera_) {
        return 0;
    }
    if (eventFd_ < 0) {
        eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (eventFd_ < 0) {
            return -errno;
        }
    }
    int error = -ENODEV;
    if (!manager_) {
        manager_ = SharedCameraManager(&error, true);
        if (!manager_) {
            return error;
        }
    }
    std::shared_ptr<lc::Camera> camera = CameraOf(*manager_, taken_.empty() ? id_ : taken_);
    if (!camera) {
        return -ENOENT;
    }
    if (const int result = camera->acquire(); result < 0) {
        return result;
    }
    camera_ = std::move(camera);
    taken_ = camera_->id();
    nodes_ = WatchedNodes(*manager_, camera_);
    {
        const std::lock_guard<std::mutex> guard(lock_);
        gone_ = false;
        ready_ = nullptr;
    }
    camera_->disconnected.connect(this, &LibcameraSource::OnDisconnected);
    camera_->requestCompleted.connect(this, &LibcameraSource::OnRequestCompleted);
    int result = Configure();
    if (result == 0 && usable_) {
        result = Start();
    }
    if (result < 0) {
        Close();
    }
    return result;
}

void LibcameraSource::Close() {
    if (!camera_) {
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(lock_);
        running_ = false;
        ready_ = nullptr;
    }
    if (started_ && !vanished_) {
        camera_->stop(); // the requests still queued come back cancelled, and stay out
    }
    started_ = false;
    camera_->requestCompleted.disconnect(this);
    camera_->disconnected.disconnect(this);
    if (vanished_) {
        // The camera's nodes went unseen by libcamera. libcamera can neither stop the camera
        // (it waits for the requests the driver never gave back, and aborts) nor destroy it
        // (its image processing thread still runs), and a manager still listing it would take
        // its return for a second camera of the same id, and abort: the camera is kept, unused,
        // for the program's life, and its manager stops, before the buffers the camera still
        // counts as queued go. A fresh manager, started while the camera is out, sees it come
        // back.
        static auto* const abandoned = new std::vector<std::shared_ptr<lc::Camera>>;
        abandoned->push_back(std::move(camera_));
        manager_.reset();
        ForgetCameraManager();
        vanished_ = false;
    }
    requests_.clear();
    for (const Mapping& mapping : mappings_) {
        ::munmap(mapping.start, mapping.length);
    }
    mappings_.clear();
    planes_.clear();
    allocator_.reset();
    config_.reset();
    stream_ = nullptr;
    if (camera_) {
        camera_->release();
        camera_.reset();
    }
}

// The modes the camera's stream offers, and in `offered` the same for a user.
std::vector<LibcameraMode> LibcameraSource::OfferedModes(std::string* offered) {
    std::vector<LibcameraMode> modes;
    const lc::StreamFormats& formats = config_->at(0).formats();
    for (const lc::PixelFormat& pixelformat : formats.pixelformats()) {
        *offered += (offered->empty() ? "" : "; ") + pixelformat.toString();
        if (pixelformat.modifier() != 0) {
            continue; // tiled or compressed layouts
        }
        std::vector<lc::Size> sizes = formats.sizes(pixelformat);
        if (sizes.empty()) {
            const lc::SizeRange range = formats.range(pixelformat);
            const V4L2SizeRange steps{int(range.min.width),  int(range.max.width),
                                      int(range.hStep),      int(range.min.height),
                                      int(range.max.height), int(range.vStep)};
            for (const V4L2Mode& size : V4L2SizesInRange(0, steps)) {
                sizes.emplace_back(size.width, size.height);
            }
        }
        for (const lc::Size& size : sizes) {
            modes.push_back({pixelformat.fourcc(), int(size.width), int(size.height), 0});
            *offered += " " + size.toString();
        }
    }
    return modes;
}

// Asks for `mode`: 0 when the camera takes it as it is (its stride then set in `mode`), 1 when
// it would take something else, or -errno.
int LibcameraSource::TryMode(LibcameraMode* mode) {
    lc::StreamConfiguration& stream = config_->at(0);
    stream.pixelFormat = lc::PixelFormat(mode->fourcc);
    stream.size =
        lc::Size(static_cast<unsigned int>(mode->width), static_cast<unsigned int>(mode->height));
    stream.bufferCount = BufferCount;
    if (config_->validate() == lc::CameraConfiguration::Invalid ||
        stream.pixelFormat != lc::PixelFormat(mode->fourcc) ||
        stream.size != lc::Size(static_cast<unsigned int>(mode->width),
                                static_cast<unsigned int>(mode->height))) {
        return 1;
    }
    mode->stride = stream.stride;
    return IsLibcameraStrideUsable(*mode) ? 0 : 1;
}

int LibcameraSource::Configure() {
    config_ =
        camera_->generateConfiguration(std::vector<lc::StreamRole>{lc::StreamRole::Viewfinder});
    if (!config_ || config_->size() != 1) {
        return -EINVAL;
    }
    if (negotiated_) {
        // Back after an unplug: the same mode or nothing.
        if (!usable_) {
            return 0;
        }
        LibcameraMode mode = mode_;
        if (TryMode(&mode) != 0 || mode.stride != mode_.stride) {
            return -EINVAL;
        }
    } else {
        std::string offered;
        const std::vector<LibcameraMode> ranked = RankLibcameraModes(OfferedModes(&offered));
        negotiated_ = true;
        usable_ = false;
        for (LibcameraMode mode : ranked) {
            if (TryMode(&mode) == 0) {
                mode_ = mode;
                format_ = FindLibcameraFormat(mode.fourcc);
                usable_ = true;
                break;
            }
        }
        if (!usable_) {
            // Nothing the program can take: say what the camera offers, and report a code the
            // program knows no layout for.
            compression_ = V4L2UnusableCompression;
            SayOnce(Name() + ": offers nothing the program can use (it offers: " +
                    (offered.empty() ? std::string("nothing") : offered) + ")");
            return 0;
        }
    }
    return camera_->configure(config_.get());
}

int LibcameraSource::Start() {
    stream_ = config_->at(0).stream();
    allocator_ = std::make_unique<lc::FrameBufferAllocator>(camera_);
    const int count = allocator_->allocate(stream_);
    if (count <= 0) {
        return count < 0 ? count : -ENOMEM;
    }
    int result = MapBuffers();
    if (result == 0) {
        result = Prepare();
    }
    if (result < 0) {
        return result;
    }
    const auto& buffers = allocator_->buffers(stream_);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        std::unique_ptr<lc::Request> request = camera_->createRequest(i);
        if (!request) {
            return -ENOMEM;
        }
        if ((result = request->addBuffer(stream_, buffers[i].get())) < 0) {
            return result;
        }
        requests_.push_back(std::move(request));
    }
    // The controls asked for, at every start: a camera that was unplugged comes back with its
    // own defaults. Set when starting, and in the first requests for pipelines that take them
    // only there.
    lc::ControlList controls(camera_->controls());
    if (std::string reason; !MakeControlList(*camera_, controls_, &controls, &reason)) {
        SayOnce(Name() + ": " + reason);
        return -EINVAL;
    }
    for (const std::unique_ptr<lc::Request>& request : requests_) {
        for (const auto& [id, value] : controls) {
            request->controls().set(id, value);
        }
    }
    if ((result = camera_->start(controls.empty() ? nullptr : &controls)) < 0) {
        return result;
    }
    started_ = true;
    sequence_.Restart();
    SayOnce(Name() + ": " + LibcameraModeText(mode_) +
            (adapter_ ? ", " + adapter_->Description() : ""));
    const std::lock_guard<std::mutex> guard(lock_);
    running_ = true;
    for (const std::unique_ptr<lc::Request>& request : requests_) {
        if ((result = camera_->queueRequest(request.get())) < 0) {
            return result;
        }
    }
    return 0;
}

// Maps every buffer's planes, each file descriptor once (the planes of a buffer often share
// one, at offsets).
int LibcameraSource::MapBuffers() {
    std::uint32_t expected[3];
    LibcameraPlaneOffsets(*format_, mode_, expected);
    const std::size_t wantedPlanes = format_->compression == CompressionI420 ? 3 : 1;
    const std::size_t frameBytes = LibcameraFrameBytes(*format_, mode_);
    inPlace_ = true;
    for (const std::unique_ptr<lc::FrameBuffer>& buffer : allocator_->buffers(stream_)) {
        const std::vector<lc::FrameBuffer::Plane>& planes = buffer->planes();
        if (planes.empty() || planes.size() > 3) {
            return -EINVAL;
        }
        Planes entry;
        for (std::size_t i = 0; i < planes.size(); ++i) {
            const int fd = planes[i].fd.get();
            const std::size_t offset = planes[i].offset;
            if (planes[i].offset == lc::FrameBuffer::Plane::kInvalidOffset) {
                return -EINVAL;
            }
            auto mapping = std::find_if(mappings_.begin(), mappings_.end(),
                                        [fd](const Mapping& m) { return m.fd == fd; });
            if (mapping == mappings_.end()) {
                std::size_t length = 0;
                for (const lc::FrameBuffer::Plane& plane : planes) {
                    if (plane.fd.get() == fd) {
                        length = std::max<std::size_t>(length, plane.offset + plane.length);
                    }
                }
                if (const off_t size = ::lseek(fd, 0, SEEK_END); size > 0) {
                    length = std::max<std::size_t>(length, static_cast<std::size_t>(size));
                }
                void* start = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
                if (start == MAP_FAILED) {
                    return -errno;
                }
                mappings_.push_back({fd, start, length});
                mapping = mappings_.end() - 1;
            }
            if (offset + planes[i].length > mapping->length) {
                return -EINVAL;
            }
            entry.data[i] = static_cast<const std::uint8_t*>(mapping->start) + offset;
            entry.length[i] = mapping->length - offset;
            if (i > 0 && (fd != planes[0].fd.get() || offset != planes[0].offset + expected[i])) {
                inPlace_ = false;
            }
        }
        if (planes.size() < wantedPlanes) {
            // One plane holding them all, as a single-plane V4L2 buffer does.
            if (entry.length[0] < frameBytes) {
                return -EINVAL;
            }
            for (std::size_t i = planes.size(); i < wantedPlanes; ++i) {
                entry.data[i] = entry.data[0] + expected[i];
                entry.length[i] = entry.length[0] - expected[i];
            }
        }
        planes_.push_back(entry);
    }
    return 0;
}

// Sets up the way from the camera's buffers to the program's frames.
int LibcameraSource::Prepare() {
    path_ = PlanLibcameraFrames(*format_, mode_, inPlace_);
    compression_ = path_.compression;
    packed_.assign(path_.packedBytes, 0);
    if (!path_.adapt) {
        adapter_.reset();
        return 0;
    }
    if (!adapter_) {
        adapter_ = std::make_unique<FrameAdapter>();
    }
    return adapter_->Configure(path_.adapterFormat, mode_.width, mode_.height, path_.adapterStride)
               ? 0
               : -EINVAL;
}

void LibcameraSource::Notify() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(eventFd_, &one, sizeof one);
}

void LibcameraSource::Requeue(lc::Request* request) {
    if (!running_) {
        return;
    }
    request->reuse(lc::Request::ReuseBuffers);
    if (camera_->queueRequest(request) == -ENODEV) {
        gone_ = true;
    }
}

// On libcamera's thread.
void LibcameraSource::OnRequestCompleted(lc::Request* request) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (!running_) {
            return; // stopping: the request stays out
        }
        const lc::FrameBuffer* buffer = request->findBuffer(stream_);
        if (request->status() != lc::Request::RequestComplete || buffer == nullptr ||
            buffer->metadata().status != lc::FrameMetadata::FrameSuccess) {
            ++refused_;
            Requeue(request);
            return;
        }
        if (ready_ != nullptr) {
            Requeue(ready_); // an older frame no one took: the camera fills it again
        }
        ready_ = request;
    }
    Notify();
}

// On libcamera's thread.
void LibcameraSource::OnDisconnected() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        gone_ = true;
    }
    Notify();
}

int LibcameraSource::Grab(std::chrono::milliseconds timeout, const FrameSink& sink) {
    if (!camera_) {
        return -ENODEV;
    }
    if (!started_) {
        std::this_thread::sleep_for(timeout); // a camera without frames for us
        return 0;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        std::uint64_t news = 0;
        [[maybe_unused]] const ssize_t got = ::read(eventFd_, &news, sizeof news);
        lc::Request* request = nullptr;
        bool gone = false;
        {
            const std::lock_guard<std::mutex> guard(lock_);
            std::swap(request, ready_);
            gone = gone_;
        }
        if (request != nullptr) {
            const bool delivered = Deliver(request, sink);
            {
                const std::lock_guard<std::mutex> guard(lock_);
                Requeue(request);
            }
            if (delivered) {
                return 1;
            }
            ++refused_;
        }
        if (gone) {
            return -ENODEV;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            // libcamera tells of a USB camera unplugged alone: another camera is gone when its
            // nodes are.
            vanished_ = NodesGone(nodes_);
            return vanished_ ? -ENODEV : 0;
        }
        pollfd ready{eventFd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return -errno;
        }
    }
}

// Hands the frame of `request` to `sink`; false when it is no frame to hand on (short, or the
// adapter could not decode or convert it).
bool LibcameraSource::Deliver(lc::Request* request, const FrameSink& sink) {
    const lc::FrameBuffer* buffer = request->findBuffer(stream_);
    const lc::FrameMetadata& metadata = buffer->metadata();
    const Planes& planes = planes_[request->cookie()];
    std::size_t used = 0; // over all planes
    for (const lc::FrameMetadata::Plane& plane : metadata.planes()) {
        used += plane.bytesused;
    }
    const LibcameraFormat& format = *format_;
    const bool jpeg = IsLibcameraMJPEG(format);
    if (!jpeg && used < LibcameraFrameBytes(format, mode_)) {
        return false;
    }

    const std::uint8_t* data = planes.data[0];
    std::size_t size = std::min(used, planes.length[0]);
    if (sink) {
        const int w = mode_.width;
        const int h = mode_.height;
        switch (path_.first) {
        case LibcameraFramePath::Step::PackRGB:
            PackLibcameraRGB(format, data, mode_.stride, w, h, true, packed_.data());
            data = packed_.data();
            size = packed_.size();
            break;
        case LibcameraFramePath::Step::PackPlanes:
            RepackPlanes(LibcameraLayout(format), planes.data, mode_.stride, w, h, packed_.data());
            data = packed_.data();
            size = packed_.size();
            break;
        case LibcameraFramePath::Step::Direct:
            if (!adapter_) {
                size = LayoutFrameBytes(compression_, w, h);
            }
            break;
        }
        if (adapter_) {
            if (!adapter_->Adapt(data, size)) {
                return false;
            }
            data = adapter_->Frame();
            size = FrameAdapter::FrameBytes;
        }
    }

    if (!haveFirstTime_) {
        haveFirstTime_ = true;
        firstTimeNs_ = metadata.timestamp;
    }
    const std::uint32_t sequence = sequence_.Deliver(metadata.sequence);
    if (!sink) {
        return true;
    }
    VIDEOHDR header{};
    header.dwSequence = sequence;
    header.dwTimeCaptured =
        static_cast<std::uint32_t>((metadata.timestamp - firstTimeNs_) / 1'000'000);
    header.lpData = const_cast<std::uint8_t*>(data);
    header.dwBufferLength = header.dwBytesUsed = static_cast<std::uint32_t>(size);
    sink(&header);
    return true;
}

std::unique_ptr<FrameSource> MakeSource(const std::string& device,
                                        const std::vector<ControlSetting>& controls) {
    return std::make_unique<LibcameraSource>(device, controls);
}

std::vector<std::string> ListSources(const std::vector<std::string>& v4l2Nodes) {
    int error = 0;
    const std::shared_ptr<lc::CameraManager> manager = SharedCameraManager(&error);
    if (!manager) {
        return {};
    }
    std::vector<LibcameraV4L2Node> nodes;
    for (const std::string& path : v4l2Nodes) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        v4l2_capability capability{};
        if (::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
            nodes.push_back({status.st_rdev, reinterpret_cast<const char*>(capability.driver)});
        }
        ::close(fd);
    }
    std::vector<dev_t> candidates;
    for (const LibcameraV4L2Node& node : nodes) {
        candidates.push_back(static_cast<dev_t>(node.devnum));
    }
    std::vector<std::string> sources;
    for (const std::shared_ptr<lc::Camera>& camera : manager->cameras()) {
        const std::vector<dev_t> cameraNodes = CameraNodes(*manager, camera, candidates);
        const std::vector<std::int64_t> devnums(cameraNodes.begin(), cameraNodes.end());
        if (!IsLibcameraCameraListed(devnums, nodes)) {
            sources.push_back(LibcameraDeviceString(camera->id()));
        }
    }
    return sources;
}

ControlsResult CheckControls(const std::string& device, const std::vector<ControlSetting>& settings,
                             std::string* reason) {
    ControlsResult failure = ControlsResult::Failed;
    std::shared_ptr<lc::CameraManager> manager;
    const std::shared_ptr<lc::Camera> camera = FindCamera(device, &manager, reason, &failure);
    if (!camera) {
        return failure;
    }
    lc::ControlList list(camera->controls());
    if (std::string why; !MakeControlList(*camera, settings, &list, &why)) {
        *reason = device + ": " + why;
        return ControlsResult::Refused;
    }
    return ControlsResult::Done;
}

ControlsResult ListControls(const std::string& device, std::string* text) {
    ControlsResult failure = ControlsResult::Failed;
    std::shared_ptr<lc::CameraManager> manager;
    const std::shared_ptr<lc::Camera> camera = FindCamera(device, &manager, text, &failure);
    if (!camera) {
        return failure;
    }
    std::vector<const lc::ControlId*> ids;
    text->clear();
    for (const LibcameraControl& control : DescribeControls(camera->controls(), &ids)) {
        *text += LibcameraControlLine(control) + "\n";
    }
    return ControlsResult::Done;
}

constexpr LibcameraPlugin Plugin{MakeSource, ListSources, CheckControls, ListControls};

} // namespace

extern "C" __attribute__((visibility("default"))) const LibcameraPlugin*
vistrel_libcamera_plugin(const char* build) {
    return std::strcmp(build, VISTREL_BUILD_ID) == 0 ? &Plugin : nullptr;
}
