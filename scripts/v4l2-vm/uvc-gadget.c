/*
 * uvc-gadget: the camera's own side of the USB camera in the test virtual machine. The UVC
 * gadget function (usb_f_uvc, set up through configfs by uvc-camera) leaves the camera's
 * answers to user space: this program answers the host's video probe/commit and control
 * requests on the gadget's V4L2 output node and streams frames while the host captures, one
 * per committed frame interval, as a camera does.
 *
 *   uvc-gadget -d /dev/videoN [-i FILE] [-o FILE] [-p BYTES]
 *
 * -i FILE   the frame to send, as it is, over and over (a JPEG for an MJPEG camera; a file
 *           shorter than the frame makes short frames). Without it, a byte pattern of the
 *           frame's size.
 * -o FILE   saves the first frame sent.
 * -p BYTES  the isochronous payload per packet (the function's streaming_maxpacket; 3072).
 *
 * The formats, sizes and frame intervals are read back from the gadget node itself, in the
 * order of the USB descriptors' indexes. Runs until SIGTERM or SIGINT, or until the node goes
 * away (the gadget is unbound: the camera unplugged). Prints "uvc-gadget: ..." lines.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

/* Bounds of the fixed arrays below. read_formats and read_size stop at them without a message, and
   a host that names an index past what was read gets entry 1 from fill_control, so a gadget set up
   with more formats, sizes or intervals needs these raised. */
#define MAX_FORMATS 8
#define MAX_SIZES 8
#define MAX_INTERVALS 8
#define BUFFERS 4

struct size {
    unsigned width, height, intervals;
    uint32_t interval[MAX_INTERVALS]; /* 100 ns units, as UVC counts */
    uint32_t frame_bytes;             /* what the gadget takes for one frame */
};
struct format {
    uint32_t fourcc;
    int compressed;
    unsigned sizes;
    struct size size[MAX_SIZES];
};

static struct format formats[MAX_FORMATS];
static unsigned format_count;
static int fd = -1;
static unsigned max_payload = 3072;
/* Both are filled by fill_control (commit first as a copy of probe in main), so their indexes
   always lie inside the format table. committed_format and committed_size rely on that and check
   nothing. */
static struct uvc_streaming_control probe, commit;
static int pending = -1; /* what the next data stage is for: a control selector */
/* Indexed by the entity's low byte, then the selector's low three bits, then the value's bytes in
   the order the host sent them. An entry that is still all zeros counts as not set and reads back
   as the default. */
static uint8_t control_values[256][8][4];
static struct {
    void *start;
    size_t length;
} buffers[BUFFERS];
static unsigned buffer_count;
/* A stack of buffer indexes: take_back_buffers pushes, send_due_frames pops. An index is here only
   while the driver does not own the buffer, since only then may a new frame be copied into it. */
static unsigned idle[BUFFERS], idle_count; /* buffers back from the gadget, waiting */
static double next_due;                    /* when the next frame may be queued */
static int streaming;
static unsigned long frames_sent;
static uint8_t *file_frame;
static size_t file_bytes;
static const char *save_path;
/* The signal handler does nothing but set this, and the main loop tests it on each turn, so the
   stream is shut down in ordinary code and not inside the handler. */
static volatile sig_atomic_t stop;

static double now(void)
{
    struct timespec t;
    /* The monotonic clock does not jump when the date is set; with the wall clock, a step back
       would hold frames up until next_due came round again. */
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void say(const char *format, ...)
{
    va_list args;
    printf("uvc-gadget: ");
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    /* When stdout is a pipe or a file it is block buffered, and without the flush a script waiting
       for the "ready" or "stream on" line would not see it in time. */
    fflush(stdout);
}

static int xioctl(unsigned long request, void *argument)
{
    int result;
    do
        result = ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

static const char *fourcc_text(uint32_t code)
{
    /* Shared by all calls, so a printf may use only one result at a time. The fifth byte stays
       zero and ends the string: 0x47504A4D gives "MJPG", lowest byte first. */
    static char text[5];
    for (int i = 0; i < 4; i++)
        text[i] = (char)(code >> (8 * i));
    return text;
}

/* ---- the format table, from the gadget node */

static void read_size(struct format *format, unsigned width, unsigned height)
{
    /* Sizes are appended in the order the node lists them, so a size's place in the array plus one
       is the bFrameIndex that the host sends. */
    struct size *size = &format->size[format->sizes++];
    size->width = width;
    size->height = height;
    for (unsigned i = 0; i < MAX_INTERVALS; i++) {
        struct v4l2_frmivalenum interval = {
            .index = i, .pixel_format = format->fourcc, .width = width, .height = height};
        if (xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0)
            break;
        /* Seconds as a fraction become 100 ns units, rounded down: 1/30 gives 333333 and
           1001/30000 gives 333666. The second product, 10010000000, does not fit 32 bits, hence
           the 64-bit cast. */
        size->interval[size->intervals++] = (uint32_t)(
            (uint64_t)interval.discrete.numerator * 10000000u / interval.discrete.denominator);
    }
    struct v4l2_format trial = {.type = V4L2_BUF_TYPE_VIDEO_OUTPUT};
    trial.fmt.pix.width = width;
    trial.fmt.pix.height = height;
    trial.fmt.pix.pixelformat = format->fourcc;
    /* TRY_FMT has the driver work out sizeimage without changing the node's current format. The
       result is kept as the size announced to the host and used for the frames. */
    if (xioctl(VIDIOC_TRY_FMT, &trial) == 0)
        size->frame_bytes = trial.fmt.pix.sizeimage;
    say("format %u %s %ux%u: %u bytes a frame, %u frame intervals", format_count,
        fourcc_text(format->fourcc), width, height, size->frame_bytes, size->intervals);
}

static int read_formats(void)
{
    for (unsigned i = 0; i < MAX_FORMATS; i++) {
        struct v4l2_fmtdesc description = {.index = i, .type = V4L2_BUF_TYPE_VIDEO_OUTPUT};
        if (xioctl(VIDIOC_ENUM_FMT, &description) < 0)
            break;
        /* Counted before read_size runs, so the format number printed there is the index counted
           from 1 that the host uses. */
        struct format *format = &formats[format_count++];
        format->fourcc = description.pixelformat;
        format->compressed = (description.flags & V4L2_FMT_FLAG_COMPRESSED) != 0;
        for (unsigned j = 0; j < MAX_SIZES; j++) {
            struct v4l2_frmsizeenum size = {.index = j, .pixel_format = format->fourcc};
            if (xioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0)
                break;
            read_size(format, size.discrete.width, size.discrete.height);
        }
    }
    return format_count > 0 ? 0 : -1;
}

/* A streaming control block for a request, which may name a format, size or interval that
 * does not exist: the nearest that does. Indexes count from 1. */
static void fill_control(struct uvc_streaming_control *control, unsigned format_index,
                         unsigned size_index, uint32_t interval)
{
    if (format_index < 1 || format_index > format_count)
        format_index = 1;
    const struct format *format = &formats[format_index - 1];
    if (size_index < 1 || size_index > format->sizes)
        size_index = 1;
    const struct size *size = &format->size[size_index - 1];
    /* The search starts from the first interval listed, which is also the answer when `interval`
       is 0, as the callers that want a default pass it. With no interval listed it is 333333, a
       thirtieth of a second. */
    uint32_t best = size->intervals ? size->interval[0] : 333333;
    for (unsigned i = 0; interval && i < size->intervals; i++) {
        uint32_t offer = size->interval[i];
        /* Each difference is taken larger minus smaller because the values are unsigned and would
           wrap. With 333333 and 666666 on offer, a request for 400000 is 66667 from the first and
           266666 from the second, so 333333 stays. On a tie the earlier one is kept. */
        if ((offer > interval ? offer - interval : interval - offer) <
            (best > interval ? best - interval : interval - best))
            best = offer;
    }
    memset(control, 0, sizeof *control);
    control->bmHint = 1; /* the frame interval is fixed */
    control->bFormatIndex = format_index;
    control->bFrameIndex = size_index;
    control->dwFrameInterval = best;
    control->dwMaxVideoFrameSize = size->frame_bytes;
    control->dwMaxPayloadTransferSize = max_payload;
    control->dwClockFrequency = 48000000;
    control->bmFramingInfo = 3;
    control->bPreferedVersion = 1;
    control->bMinVersion = 1;
    control->bMaxVersion = 1;
}

static const struct format *committed_format(void)
{
    return &formats[commit.bFormatIndex - 1];
}

static const struct size *committed_size(void)
{
    return &committed_format()->size[commit.bFrameIndex - 1];
}

/* ---- streaming */

static int set_gadget_format(void)
{
    const struct size *size = committed_size();
    struct v4l2_format format = {.type = V4L2_BUF_TYPE_VIDEO_OUTPUT};
    format.fmt.pix.width = size->width;
    format.fmt.pix.height = size->height;
    format.fmt.pix.pixelformat = committed_format()->fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.sizeimage = size->frame_bytes;
    if (xioctl(VIDIOC_S_FMT, &format) < 0) {
        say("cannot set %s %ux%u: %s", fourcc_text(committed_format()->fourcc), size->width,
            size->height, strerror(errno));
        return -1;
    }
    /* S_FMT writes back what the driver accepted, so these are its values and not merely the ones
       asked for. The rate comes from the committed interval: 1e7 / 333333 prints as 30.0. */
    say("committed %s %ux%u, %u bytes a frame, %.1f frames a second",
        fourcc_text(format.fmt.pix.pixelformat), format.fmt.pix.width, format.fmt.pix.height,
        format.fmt.pix.sizeimage, 1e7 / commit.dwFrameInterval);
    return 0;
}

static void save_frame(const void *frame, size_t bytes)
{
    FILE *file = fopen(save_path, "wb");
    if (!file || fwrite(frame, 1, bytes, file) != bytes)
        say("cannot save the frame to %s: %s", save_path, strerror(errno));
    if (file)
        fclose(file);
}

static int queue_frame(unsigned index)
{
    size_t bytes = committed_size()->frame_bytes;
    uint8_t *frame = buffers[index].start;
    if (file_frame) {
        bytes = file_bytes;
        memcpy(frame, file_frame, bytes < buffers[index].length ? bytes : buffers[index].length);
    } else {
        /* The pattern repeats every 251 bytes, a prime, so it does not line up with packets or
           rows of a power-of-two size, and data lost or shifted on the way changes what is seen at
           a given offset. */
        for (size_t i = 0; i < bytes && i < buffers[index].length; i++)
            frame[i] = (uint8_t)(i % 251);
    }
    /* What is sent is cut to what was copied: a file of 50000 bytes in a buffer of 40000 goes out
       as its first 40000 bytes. */
    if (bytes > buffers[index].length)
        bytes = buffers[index].length;
    /* Saved before the buffer is queued, as from then on it belongs to the driver. frames_sent is
       not reset between streams, so a later stream does not overwrite the file once a frame has
       been queued. */
    if (frames_sent == 0 && save_path)
        save_frame(frame, bytes);
    struct v4l2_buffer buffer = {.index = index,
                                 .type = V4L2_BUF_TYPE_VIDEO_OUTPUT,
                                 .memory = V4L2_MEMORY_MMAP,
                                 .field = V4L2_FIELD_NONE,
                                 .bytesused = (uint32_t)bytes};
    if (xioctl(VIDIOC_QBUF, &buffer) < 0) {
        say("cannot queue a frame: %s", strerror(errno));
        return -1;
    }
    frames_sent++;
    return 0;
}

static void stream_off(void)
{
    /* buffer_count is tested as well as streaming because stream_on can give up after the buffers
       were allocated but before the stream runs. With neither set there is nothing to undo, and no
       line is printed. */
    if (!buffer_count && !streaming)
        return;
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    /* STREAMOFF comes first because it takes the queued buffers back from the driver. The mappings
       go next, as they hold on to the buffer memory that the request for 0 buffers then frees. */
    xioctl(VIDIOC_STREAMOFF, &type);
    for (unsigned i = 0; i < buffer_count; i++)
        if (buffers[i].start)
            munmap(buffers[i].start, buffers[i].length);
    struct v4l2_requestbuffers request = {
        .count = 0, .type = V4L2_BUF_TYPE_VIDEO_OUTPUT, .memory = V4L2_MEMORY_MMAP};
    xioctl(VIDIOC_REQBUFS, &request);
    buffer_count = idle_count = 0;
    streaming = 0;
    say("stream off, %lu frames sent", frames_sent);
}

static double frame_period(void)
{
    return commit.dwFrameInterval / 1e7;
}

static void stream_on(void)
{
    stream_off();
    if (set_gadget_format() < 0)
        return;
    struct v4l2_requestbuffers request = {
        .count = BUFFERS, .type = V4L2_BUF_TYPE_VIDEO_OUTPUT, .memory = V4L2_MEMORY_MMAP};
    if (xioctl(VIDIOC_REQBUFS, &request) < 0) {
        say("cannot get buffers: %s", strerror(errno));
        return;
    }
    /* The driver may grant another number than was asked for; more than BUFFERS would overrun the
       buffers and idle arrays. */
    buffer_count = request.count < BUFFERS ? request.count : BUFFERS;
    for (unsigned i = 0; i < buffer_count; i++) {
        struct v4l2_buffer buffer = {
            .index = i, .type = V4L2_BUF_TYPE_VIDEO_OUTPUT, .memory = V4L2_MEMORY_MMAP};
        if (xioctl(VIDIOC_QUERYBUF, &buffer) < 0) {
            say("cannot query buffer %u: %s", i, strerror(errno));
            return;
        }
        buffers[i].length = buffer.length;
        buffers[i].start = mmap(NULL, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                                buffer.m.offset);
        if (buffers[i].start == MAP_FAILED) {
            /* MAP_FAILED is not a null pointer, and stream_off would pass it to munmap if it were
               left here. */
            buffers[i].start = NULL;
            say("cannot map buffer %u: %s", i, strerror(errno));
            return;
        }
    }
    /* One frame now and the others when due: all buffers at once would reach the host as a
     * burst, more than its own buffers hold. */
    if (queue_frame(0) < 0)
        return;
    /* Buffer 0 is already queued. With four buffers this pushes 3, 2, 1, so the frames that follow
       take 1, then 2, then 3. */
    for (unsigned i = buffer_count; i-- > 1;)
        idle[idle_count++] = i;
    next_due = now() + frame_period();
    /* This also completes the host's SET_INTERFACE, which the function holds until now. */
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (xioctl(VIDIOC_STREAMON, &type) < 0) {
        say("cannot start streaming: %s", strerror(errno));
        return;
    }
    streaming = 1;
    say("stream on, %u buffers", buffer_count);
}

static void take_back_buffers(void)
{
    struct v4l2_buffer buffer = {.type = V4L2_BUF_TYPE_VIDEO_OUTPUT, .memory = V4L2_MEMORY_MMAP};
    /* The node is opened non-blocking, so this empties the driver's done list and ends with
       EAGAIN, which is the normal end and not reported. A buffer returned with an error goes back
       into use like the others. */
    while (xioctl(VIDIOC_DQBUF, &buffer) == 0) {
        if (buffer.flags & V4L2_BUF_FLAG_ERROR)
            say("buffer %u came back with an error", buffer.index);
        if (idle_count < BUFFERS)
            idle[idle_count++] = buffer.index;
    }
    if (errno != EAGAIN)
        say("cannot take a buffer back: %s", strerror(errno));
}

/* Queues a frame from an idle buffer when one is due; a late frame starts the count afresh
 * rather than catching up with a burst. */
static void send_due_frames(void)
{
    while (streaming && idle_count) {
        double t = now();
        if (t < next_due)
            return;
        /* Advancing from the due time and not from now keeps small delays from adding up. With a
           40 ms period and a frame due at 1000, sending at 1010 makes the next due at 1040;
           sending at 1050 finds 1040 already past and sets 1090. */
        next_due += frame_period();
        if (next_due < t)
            next_due = t + frame_period();
        if (queue_frame(idle[--idle_count]) < 0)
            return;
    }
}

/* ---- requests from the host */

static void put_le(uint8_t *to, unsigned bytes, uint32_t value)
{
    /* Writes at most four bytes, lowest first, and leaves the rest of the field alone: 255 in two
       bytes is FF 00. */
    for (unsigned i = 0; i < bytes && i < 4; i++)
        to[i] = (uint8_t)(value >> (8 * i));
}

static void streaming_request(const struct usb_ctrlrequest *setup, unsigned selector,
                              struct uvc_request_data *answer)
{
    struct uvc_streaming_control *control = selector == UVC_VS_PROBE_CONTROL    ? &probe
                                            : selector == UVC_VS_COMMIT_CONTROL ? &commit
                                                                                : NULL;
    const int size = sizeof(struct uvc_streaming_control);
    if (!control)
        return;
    switch (setup->bRequest) {
    case UVC_SET_CUR:
        /* The block itself arrives afterwards as a separate UVC_EVENT_DATA that does not say what
           it belongs to; data_stage learns it from `pending`. */
        pending = (int)selector;
        answer->length = setup->wLength; /* take the data stage */
        break;
    case UVC_GET_CUR:
        /* After a SET_CUR this returns what fill_control settled on, not what the host proposed,
           which is how the host learns the outcome of its probe. */
        memcpy(answer->data, control, size);
        answer->length = size;
        break;
    case UVC_GET_MIN:
    case UVC_GET_DEF:
        fill_control((struct uvc_streaming_control *)answer->data, 1, 1, 0);
        answer->length = size;
        break;
    case UVC_GET_MAX:
        /* The last format with its first size and first interval; 0 asks for no particular
           interval. */
        fill_control((struct uvc_streaming_control *)answer->data, format_count, 1, 0);
        answer->length = size;
        break;
    case UVC_GET_RES:
        answer->length = size;
        break;
    case UVC_GET_LEN:
        put_le(answer->data, 2, size);
        answer->length = 2;
        break;
    case UVC_GET_INFO:
        answer->data[0] = 0x03; /* supports GET and SET */
        answer->length = 1;
        break;
    }
}

/* The camera's controls (brightness and the like) are answered with a plain range, 1 by
 * default, and keep what the host sets. */
static void control_request(const struct usb_ctrlrequest *setup, unsigned entity,
                            unsigned selector, struct uvc_request_data *answer)
{
    unsigned bytes = setup->wLength;
    uint8_t *value = control_values[entity & 0xff][selector & 7];
    /* Entity 0 is the control interface itself and not a unit or terminal. Only its error code can
       be read; other requests to it keep the length of -1 and stall. */
    if (entity == 0) {
        if (selector == UVC_VC_REQUEST_ERROR_CODE_CONTROL && setup->bRequest == UVC_GET_CUR) {
            answer->data[0] = 0; /* no error */
            answer->length = 1;
        }
        return;
    }
    /* control_values holds four bytes per control, so a longer request is left to stall. */
    if (bytes > 4)
        return;
    switch (setup->bRequest) {
    case UVC_SET_CUR:
        /* The 0x10000 bit keeps controls apart from the small streaming selectors. Entity 2 with
           selector 2 gives 0x10202, from which data_stage takes back 2 with `>> 8 & 0xff` and 2
           with `& 7`. */
        pending = 0x10000 | (int)(entity << 8 | (selector & 7));
        answer->length = bytes;
        break;
    case UVC_GET_INFO:
        answer->data[0] = 0x03;
        answer->length = 1;
        break;
    case UVC_GET_LEN:
        put_le(answer->data, 2, 2);
        answer->length = 2;
        break;
    case UVC_GET_MIN:
        /* The minimum is 0: the bytes are still as setup_request cleared them. */
        answer->length = bytes;
        break;
    case UVC_GET_MAX:
        put_le(answer->data, bytes, 255);
        answer->length = bytes;
        break;
    case UVC_GET_RES:
    case UVC_GET_DEF:
        answer->data[0] = 1;
        answer->length = bytes;
        break;
    case UVC_GET_CUR:
        memcpy(answer->data, value, bytes);
        if (!memcmp(answer->data, "\0\0\0\0", 4))
            answer->data[0] = 1;
        answer->length = bytes;
        break;
    }
}

static void setup_request(const struct usb_ctrlrequest *setup, unsigned control_interface,
                          unsigned streaming_interface)
{
    struct uvc_request_data answer;
    /* In a class request to an interface, wIndex holds the entity above the interface number and
       wValue the selector in its high byte. wIndex 0x0200 with wValue 0x0300 is interface 0,
       entity 2, selector 3. */
    unsigned interface = setup->wIndex & 0xff, entity = setup->wIndex >> 8;
    unsigned selector = setup->wValue >> 8;
    memset(&answer, 0, sizeof answer);
    answer.length = -1; /* a request left unanswered stalls */
    if ((setup->bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS) {
        if (interface == streaming_interface && entity == 0)
            streaming_request(setup, selector, &answer);
        else if (interface == control_interface)
            control_request(setup, entity, selector, &answer);
    }
    /* Sent for requests nobody recognised too: the function waits for user space to answer, and
       without the stall the host would sit out its timeout. */
    if (xioctl(UVCIOC_SEND_RESPONSE, &answer) < 0)
        say("cannot answer a request: %s", strerror(errno));
}

static void data_stage(const struct uvc_request_data *data)
{
    if (pending == UVC_VS_PROBE_CONTROL || pending == UVC_VS_COMMIT_CONTROL) {
        struct uvc_streaming_control asked;
        /* A host may send a shorter block than this structure, as UVC 1.0 does with 26 bytes; the
           fields it leaves out then read as zero. */
        memset(&asked, 0, sizeof asked);
        memcpy(&asked, data->data,
               data->length < (int)sizeof asked ? (size_t)data->length : sizeof asked);
        /* Only the format, size and interval are taken from the host; fill_control works out the
           rest, so the stored block stays consistent with the table. */
        fill_control(pending == UVC_VS_PROBE_CONTROL ? &probe : &commit, asked.bFormatIndex,
                     asked.bFrameIndex, asked.dwFrameInterval);
        if (pending == UVC_VS_COMMIT_CONTROL)
            set_gadget_format();
    } else if (pending >= 0x10000) {
        memcpy(control_values[(pending >> 8) & 0xff][pending & 7], data->data,
               data->length > 4 ? 4 : (size_t)data->length);
    }
    /* A data stage that no SET_CUR announced then matches neither branch and is dropped. */
    pending = -1;
}

/* 0, or -1 when the node has gone (the gadget was unbound). */
static int take_events(unsigned control_interface, unsigned streaming_interface)
{
    struct v4l2_event event;
    /* Takes all waiting events in order. The call that ends the loop sets errno: an empty queue is
       the usual case and gives 0, while ENODEV tells the main loop to finish. */
    while (xioctl(VIDIOC_DQEVENT, &event) == 0) {
        struct uvc_event *uvc = (struct uvc_event *)&event.u.data;
        switch (event.type) {
        case UVC_EVENT_CONNECT:
            say("connected");
            break;
        case UVC_EVENT_DISCONNECT:
            say("disconnected");
            stream_off();
            break;
        case UVC_EVENT_SETUP:
            setup_request(&uvc->req, control_interface, streaming_interface);
            break;
        case UVC_EVENT_DATA:
            data_stage(&uvc->data);
            break;
        case UVC_EVENT_STREAMON:
            stream_on();
            break;
        case UVC_EVENT_STREAMOFF:
            stream_off();
            break;
        }
    }
    return errno == ENODEV ? -1 : 0;
}

static int load_frame(const char *path)
{
    FILE *file = fopen(path, "rb");
    long bytes = -1;
    if (file && fseek(file, 0, SEEK_END) == 0)
        bytes = ftell(file);
    /* `bytes` stays -1 when the file cannot be opened or measured, and is 0 for an empty file,
       which sets no errno and so gets its own text below. The frame stays allocated for the whole
       run, as queue_frame copies from it each time. */
    if (bytes > 0 && fseek(file, 0, SEEK_SET) == 0 && (file_frame = malloc(bytes)) &&
        fread(file_frame, 1, bytes, file) == (size_t)bytes) {
        file_bytes = (size_t)bytes;
        fclose(file);
        return 0;
    }
    fprintf(stderr, "uvc-gadget: cannot read a frame from %s: %s\n", path,
            bytes == 0 ? "empty file" : strerror(errno));
    if (file)
        fclose(file);
    return -1;
}

static void on_signal(int signal_number)
{
    (void)signal_number;
    stop = 1;
}

int main(int argc, char **argv)
{
    const char *node = NULL;
    /* The interface numbers that setup_request compares with the host's wIndex; -c and -s change
       them for a gadget whose video function is numbered otherwise. */
    unsigned control_interface = 0, streaming_interface = 1;
    int option;
    while ((option = getopt(argc, argv, "d:i:o:p:c:s:")) != -1) {
        switch (option) {
        case 'd': node = optarg; break;
        case 'i':
            if (load_frame(optarg) < 0)
                return 1;
            break;
        case 'o': save_path = optarg; break;
        case 'p': max_payload = (unsigned)atoi(optarg); break;
        case 'c': control_interface = (unsigned)atoi(optarg); break;
        case 's': streaming_interface = (unsigned)atoi(optarg); break;
        default:
            fprintf(stderr, "usage: %s -d /dev/videoN [-i FILE] [-o FILE] [-p BYTES]"
                            " [-c CONTROL-INTERFACE] [-s STREAMING-INTERFACE]\n",
                    argv[0]);
            return 2;
        }
    }
    if (!node) {
        fprintf(stderr, "uvc-gadget: -d /dev/videoN (the gadget's output node) is needed\n");
        return 2;
    }
    /* Without SA_RESTART in the flags; poll is interrupted by the signal in any case, and the loop
       then sees `stop`. */
    struct sigaction action = {.sa_handler = on_signal};
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    /* Non-blocking is required: take_events and take_back_buffers call until nothing is left, and
       would otherwise hang on the last call. */
    fd = open(node, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        fprintf(stderr, "uvc-gadget: %s: %s\n", node, strerror(errno));
        return 1;
    }
    if (read_formats() < 0) {
        say("%s offers no formats", node);
        return 1;
    }
    /* Done before any event is subscribed to, so that a host reading the current settings first,
       or starting a stream without a commit, meets valid indexes. */
    fill_control(&probe, 1, 1, 0);
    commit = probe;

    /* The setup event last: subscribing to it makes the function connect to the host. */
    static const unsigned events[] = {UVC_EVENT_CONNECT,  UVC_EVENT_DISCONNECT,
                                      UVC_EVENT_STREAMON, UVC_EVENT_STREAMOFF,
                                      UVC_EVENT_DATA,     UVC_EVENT_SETUP};
    for (unsigned i = 0; i < sizeof events / sizeof events[0]; i++) {
        struct v4l2_event_subscription subscription = {.type = events[i]};
        if (xioctl(VIDIOC_SUBSCRIBE_EVENT, &subscription) < 0) {
            say("cannot subscribe to event 0x%x: %s", events[i], strerror(errno));
            return 1;
        }
    }
    say("ready on %s", node);

    int status = 0;
    while (!stop) {
        struct pollfd ready = {.fd = fd, .events = POLLPRI | (streaming ? POLLOUT : 0)};
        /* Also the longest delay before `stop` is noticed if the signal lands between the loop's
           test and poll. */
        int wait_ms = 200;
        if (streaming && idle_count) {
            double left = next_due - now();
            /* Rounded up by a millisecond so that poll does not wake just short of the due time
               and spin: 0.0333 s left waits 34 ms, and 0.0004 s waits 1 ms and not 0. */
            wait_ms = left <= 0 ? 0 : left > 0.2 ? 200 : (int)(left * 1000) + 1;
        }
        int polled = poll(&ready, 1, wait_ms);
        if (polled < 0 && errno != EINTR) {
            say("poll: %s", strerror(errno));
            status = 1;
            break;
        }
        if (polled > 0) {
            /* Events go before buffers because one of them may start or stop the stream, which is
               why `streaming` is tested again below. */
            if ((ready.revents & POLLPRI) &&
                take_events(control_interface, streaming_interface) < 0) {
                say("the gadget is gone");
                break;
            }
            if (streaming && (ready.revents & POLLOUT))
                take_back_buffers();
            /* poll reports POLLERR whether asked for or not, and at once while the condition
               lasts. The 10 ms pause keeps the loop from taking a whole processor when there is
               nothing else to handle. */
            if ((ready.revents & POLLERR) && !(ready.revents & (POLLPRI | POLLOUT)))
                usleep(10000);
        }
        /* Called after a timeout as well, since a timeout is usually what marks the moment a frame
           falls due. */
        send_due_frames();
    }
    stream_off();
    close(fd);
    return status;
}
