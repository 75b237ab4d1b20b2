#include "captureform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "caption.h"
#include "capturesources.h"
#include "graphics.h"
#include "jpegimage.h"
#include "snapshotfile.h"

CaptureForm* Form1 = nullptr;

namespace {

constexpr std::uint32_t FrameRowBytes = FrameWidth * sizeof(std::uint32_t);
constexpr int StripTop = FrameHeight;

// The grab tick while no camera is connected: looking for one, not grabbing.
constexpr std::chrono::milliseconds CameraSearchInterval{1000};
constexpr std::chrono::milliseconds GrabInterval{1};
// How long the program captures without writing a snapshot before it says so, and how often it
// looks.
constexpr std::chrono::seconds StallTime{5};
constexpr std::chrono::milliseconds ProgressCheckInterval{1000};
// How long a snapshot's name may wait for the file system's own commit before it is synced.
constexpr std::chrono::milliseconds NameSyncInterval{1000};
// The longest wait between two snapshots that a rate limit can ask for.
constexpr auto LongestSnapshotPeriod = std::chrono::hours(24);

} // namespace

CaptureForm::CaptureForm(const TForm1Settings& settings)
    : Timer1(std::make_unique<Timer>([this] { Timer1Timer(); })), settings_(settings),
      snapshotPath_(MapDrivePath(settings.SnapshotFile)),
      progressTimer_([this] { CheckProgress(); }) {
    Form1 = this;
    if (!settings.Caption.empty()) {
        caption_ = std::make_unique<TCaption>(settings.Caption);
    }
    if (settings.MaxRate > 0) {
        const std::chrono::duration<double> period(1 / settings.MaxRate);
        snapshotPeriod_ =
            period < LongestSnapshotPeriod
                ? std::max(std::chrono::duration_cast<Clock::duration>(period), Clock::duration(1))
                : Clock::duration(LongestSnapshotPeriod);
    }
    Timer1->SetInterval(GrabInterval);
}

CaptureForm::~CaptureForm() {
    Timer1->Stop();
    FormDestroy();
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

void CaptureForm::FormCreate() {
    Timer1->Stop();
    SetUpPicture();
    StartCapture();
    NoteProgress();
    progressTimer_.Start(ProgressCheckInterval);
}

std::uint64_t CaptureForm::SourceRefused() const {
    CaptureSourceStatus source;
    capGetSourceStatus(FCapHandle, &source);
    return source.refusedFrames;
}

std::string CaptureForm::SourceName() const {
    CaptureSourceStatus source;
    if (capGetSourceStatus(FCapHandle, &source) && !source.device.empty()) {
        return source.device;
    }
    return "the camera";
}

void CaptureForm::NoteProgress() {
    lastProgress_ = Clock::now();
    refusedAtProgress_ = SourceRefused();
    shortAtProgress_ = shortFrames_;
}

std::string CaptureForm::StallText() const {
    if (!stalled_) {
        return "";
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - lastProgress_).count();
    const auto frames = [](std::uint64_t count) {
        return std::to_string(count) + (count == 1 ? " frame" : " frames");
    };
    std::string why = "no frames from the camera";
    CaptureSourceStatus source;
    capGetSourceStatus(FCapHandle, &source);
    if (const std::uint64_t refused = source.refusedFrames - refusedAtProgress_; refused > 0) {
        why = frames(refused) + " refused (" + source.refusalReason + ")";
    } else if (const std::uint64_t cut = shortFrames_ - shortAtProgress_; cut > 0) {
        why = frames(cut) + " refused (too short)";
    }
    return "no snapshot for " + std::to_string(seconds) + " s: " + why;
}

void CaptureForm::CheckProgress() {
    CaptureSourceStatus source;
    const bool capturing =
        capGetSourceStatus(FCapHandle, &source) && source.state == CaptureSourceStatus::Capturing;
    // A camera missing or gone, one of an unknown layout, and a save failing have lines and a
    // status of their own.
    if (waitingForCamera_ || FCodec == vcUnknown || !capturing || !saveError_.empty()) {
        if (!stalled_) {
            NoteProgress();
        }
        return;
    }
    if (stalled_ || Clock::now() - lastProgress_ < StallTime + snapshotPeriod_) {
        return;
    }
    stalled_ = true;
    std::fprintf(stderr, "vistrel: %s: %s\n", SourceName().c_str(), StallText().c_str());
}

void CaptureForm::UnknownCompression() {
    if (!toldUnknown_) {
        toldUnknown_ = true;
        std::fputs("vistrel: unknown compression\n", stderr);
    }
}

void CaptureForm::FormDestroy() {
    DestroyWindow(FCapHandle);
    FCapHandle = nullptr;
    ReleasePicture();
}

void CaptureForm::SetUpPicture() {
    FBitmap = new TBitmap;
    FBitmap->SetWidth(FrameWidth);
    FBitmap->SetHeight(SnapshotHeight);
    FBitmap->SetPixelFormat(pf32bit);
    TCanvas* canvas = FBitmap->Canvas();
    canvas->Brush.Color = clWhite;
    canvas->Brush.Style = bsSolid;
    canvas->Rectangle(0, StripTop, FrameWidth, SnapshotHeight);
    FJpeg = new TJPEGImage;
}

void CaptureForm::ReleasePicture() {
    delete FBitmap;
    FBitmap = nullptr;
    delete FJpeg;
    FJpeg = nullptr;
}

void CaptureForm::StartCapture() {
    FCapHandle = capCreateCaptureWindowA("Video", WS_CHILD | WS_VISIBLE, 0, 0, FrameWidth,
                                         FrameHeight, PreviewParent(), 1);
    CaptureWindowCreated();
    SendMessageW(FCapHandle, WM_CAP_DRIVER_CONNECT, 0, 0);
    SendMessageW(FCapHandle, WM_CAP_SET_PREVIEWRATE, 15000, 0);
    SendMessageW(FCapHandle, WM_CAP_SET_OVERLAY, 1, 0);
    SendMessageW(FCapHandle, WM_CAP_SET_PREVIEW, 1, 0);
    if (!QueryFormat()) {
        // No camera answered: look for one once a second instead of grabbing from nothing.
        waitingForCamera_ = true;
        Timer1->Start(CameraSearchInterval);
        return;
    }
    StartGrabbing();
}

bool CaptureForm::QueryFormat() {
    BITMAPINFO format;
    std::memset(&format, 0, sizeof format);
    if (SendMessageW(FCapHandle, WM_CAP_GET_VIDEOFORMAT, sizeof format,
                     reinterpret_cast<LPARAM>(&format)) == 0) {
        return false;
    }
    FCodec = VideoCodecFromCompression(format.bmiHeader.biCompression);
    return true;
}

void CaptureForm::StartGrabbing() {
    waitingForCamera_ = false;
    Timer1->SetInterval(GrabInterval);
    if (FCodec != vcUnknown) {
        Timer1->Start();
        return;
    }
    Timer1->Stop();
    UnknownCompression();
}

void CaptureForm::LookForCamera() {
    if (SendMessageW(FCapHandle, WM_CAP_DRIVER_CONNECT, 0, 0) == 0) {
        return;
    }
    SendMessageW(FCapHandle, WM_CAP_SET_PREVIEWRATE, 15000, 0);
    SendMessageW(FCapHandle, WM_CAP_SET_OVERLAY, 1, 0);
    SendMessageW(FCapHandle, WM_CAP_SET_PREVIEW, 1, 0);
    if (QueryFormat()) {
        StartGrabbing();
    }
}

bool CaptureForm::SnapshotDue() const {
    return snapshotPeriod_ == Clock::duration::zero() || Clock::now() >= nextSnapshot_;
}

void CaptureForm::Timer1Timer() {
    if (waitingForCamera_) {
        LookForCamera();
        return;
    }
    if (!SnapshotDue() && !capIsPreviewSeen(FCapHandle)) {
        // Between snapshots nobody sees the frames: they are only taken, so that the frame
        // handed out when a snapshot is due is fresh. A callback that failed midway is still
        // attached: take it off first.
        SendMessageW(FCapHandle, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
        SendMessageW(FCapHandle, WM_CAP_GRAB_FRAME_NOSTOP, 1, 0);
        return;
    }
    // Every frame goes to the view; the callback writes the one that comes when a snapshot is
    // due.
    SendMessageW(FCapHandle, WM_CAP_SET_CALLBACK_FRAME, 0,
                 reinterpret_cast<LPARAM>(&FrameCallback));
    SendMessageW(FCapHandle, WM_CAP_GRAB_FRAME_NOSTOP, 1, 0);
}

Durability CaptureForm::SnapshotDurability() {
    const Clock::time_point now = Clock::now();
    if (lastNameSync_ != Clock::time_point{} && now - lastNameSync_ < NameSyncInterval) {
        return Durability::Data;
    }
    lastNameSync_ = now;
    return Durability::DataAndName;
}

void CaptureForm::SnapshotTaken() {
    if (snapshotPeriod_ == Clock::duration::zero()) {
        return;
    }
    // Due times follow a fixed grid, so late frames don't add up; after a long stall (or at
    // the first snapshot) the grid starts again from now.
    const Clock::time_point now = Clock::now();
    nextSnapshot_ += snapshotPeriod_;
    if (nextSnapshot_ <= now) {
        nextSnapshot_ = now + snapshotPeriod_;
    }
}

void CaptureForm::UpdateCaption() {
    if (caption_ && FBitmap != nullptr) {
        caption_->Update(std::time(nullptr), *FBitmap);
    }
}

void CaptureForm::NoteSaveResult(int result, const SnapshotWrite& how) {
    if (how.inPlace && !toldInPlace_) {
        toldInPlace_ = true;
        std::fprintf(stderr, "vistrel: %s: %s\n", snapshotPath_.c_str(),
                     InPlaceNotice(how).c_str());
    }
    if (how.otherLinksKeepOld && !toldOtherLinks_) {
        toldOtherLinks_ = true;
        std::fprintf(stderr,
                     "vistrel: %s: the snapshot has other hard links; they keep the old picture\n",
                     snapshotPath_.c_str());
    }
    if (result == 0) {
        ++snapshotsWritten_;
        if (stalled_) {
            stalled_ = false;
            std::fprintf(stderr, "vistrel: %s: snapshots written again\n", SourceName().c_str());
        }
        NoteProgress();
        if (!saveError_.empty()) {
            saveError_.clear();
            std::fprintf(stderr, "vistrel: %s: snapshot written again\n", snapshotPath_.c_str());
        }
        return;
    }
    const std::string reason = std::strerror(-result);
    if (saveError_.empty()) {
        std::fprintf(stderr, "vistrel: %s: cannot write the snapshot: %s\n", snapshotPath_.c_str(),
                     reason.c_str());
    }
    saveError_ = reason; // the latest reason, told once per run of failures
}

namespace {

// Steps of one frame; any failure ends them, leaving the previous snapshot in place.
void WriteSnapshot(CaptureForm& form, const VIDEOHDR& header) {
    // Frames shorter than 640 x 480 pixels of the layout need are skipped.
    if (!form.SnapshotDue()) {
        return; // the view has it; the snapshot waits for a later frame
    }
    const std::uint32_t needed = CodecFrameBytes(form.FCodec, FrameWidth, FrameHeight);
    if (header.lpData == nullptr || needed == 0 || header.dwBytesUsed < needed) {
        SendMessageW(form.FCapHandle, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
        form.NoteShortFrame();
        return; // a refused frame leaves the due time as it is
    }
    form.SnapshotTaken();
    // Frames of 32-bit pixels (decoded or scaled by the program) are taken as they are, top
    // row first; the others are converted, bottom row first.
    const bool pixels = form.FCodec == vcRGB32;
    if (form.FCodec == vcRGB) {
        // An uncompressed camera delivers bottom-up 24-bit rows, B, G, R per pixel: the same
        // row order as the converters' output, one byte narrower.
        BGR24ToRGB(header.lpData, form.FBuf2, FrameWidth, FrameHeight);
    } else if (!pixels) {
        ConvertCodecToRGB(form.FCodec, header.lpData, form.FBuf2, FrameWidth, FrameHeight);
    }
    // The converters' rows run bottom-up: copied in reverse they stand upright, in order they
    // are flipped; mirroring reverses each row on the way, so turning costs no extra pass.
    // They go straight into the picture's top FrameHeight rows.
    const bool flip = form.Settings().Flip;
    const bool mirror = form.Settings().Mirror;
    const bool bottomUp = !pixels;
    const std::uint32_t* rows =
        pixels ? reinterpret_cast<const std::uint32_t*>(header.lpData) : form.FBuf2;
    std::uint32_t* picture = form.FBitmap->Pixels();
    for (int k = 0; k < FrameHeight; ++k) {
        const std::uint32_t* from =
            rows + (flip == bottomUp ? k : FrameHeight - 1 - k) * FrameWidth;
        std::uint32_t* to = picture + k * FrameWidth;
        if (mirror) {
            std::reverse_copy(from, from + FrameWidth, to);
        } else {
            std::memcpy(to, from, FrameRowBytes);
        }
    }
    form.UpdateCaption();
    form.FJpeg->Assign(*form.FBitmap);
    form.FJpeg->CompressionQuality = 85;
    form.FJpeg->ProgressiveEncoding = true;
    SnapshotWrite how;
    const int saved = form.FJpeg->SaveToFile(form.SnapshotPath(), &how, form.SnapshotDurability());
    form.NoteSaveResult(saved, how);
    if (saved != 0) {
        return;
    }
    SendMessageW(form.FCapHandle, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
}

} // namespace

LRESULT FrameCallback(HWND, VIDEOHDR* header) {
    CaptureForm* form = Form1;
    if (form != nullptr && header != nullptr && form->FBitmap != nullptr &&
        form->FJpeg != nullptr) {
        try {
            WriteSnapshot(*form, *header);
        } catch (...) {
            // Swallowed: the next grab tries again.
        }
    }
    return -1;
}
