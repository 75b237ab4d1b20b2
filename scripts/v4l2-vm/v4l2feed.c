/*
 * v4l2feed: writes frames into a v4l2loopback node so that a capture client on the same node can
 * stream them. Sets the output format (any fourcc the module knows: Y41P, YVU9, ...) and writes
 * the same frame over and over at about the given rate, until killed or -n frames are written.
 * The frame is read from -i FILE, or else a fixed byte pattern; -o FILE saves what is written.
 * Stop it with SIGSTOP to make the camera stall, SIGCONT to resume.
 * Prints "FEED <fourcc> <w>x<h> bytesperline=.. payload=..".
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static uint32_t fourcc(const char *s)
{
    char b[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && s[i]; i++)
        b[i] = s[i];
    return v4l2_fourcc(b[0], b[1], b[2], b[3]);
}

int main(int argc, char **argv)
{
    const char *dev = "/dev/video10", *code = "Y41P", *in = NULL, *out = NULL;
    unsigned width = 640, height = 480;
    long frames = 0, fps = 25;
    int opt;
    while ((opt = getopt(argc, argv, "d:f:w:h:n:p:i:o:")) != -1) {
        switch (opt) {
        case 'd': dev = optarg; break;
        case 'f': code = optarg; break;
        case 'w': width = (unsigned)atoi(optarg); break;
        case 'h': height = (unsigned)atoi(optarg); break;
        case 'n': frames = atol(optarg); break;
        case 'p': fps = atol(optarg) > 0 ? atol(optarg) : 25; break;
        case 'i': in = optarg; break;
        case 'o': out = optarg; break;
        default:
            fprintf(stderr, "usage: %s [-d dev] [-f FOURCC] [-w W] [-h H] [-n frames] [-p fps] "
                            "[-i frame] [-o saved-frame]\n", argv[0]);
            return 2;
        }
    }
    int fd = open(dev, O_RDWR);
    if (fd < 0) {
        fprintf(stderr, "FEED %s: cannot open %s: %s\n", code, dev, strerror(errno));
        return 1;
    }
    struct v4l2_format f;
    memset(&f, 0, sizeof f);
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix.width = width;
    f.fmt.pix.height = height;
    f.fmt.pix.pixelformat = fourcc(code);
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (ioctl(fd, VIDIOC_S_FMT, &f) < 0 || f.fmt.pix.pixelformat != fourcc(code)) {
        fprintf(stderr, "FEED %s: output format refused: %s\n", code, strerror(errno));
        return 1;
    }
    /* S_FMT answers with the module's page-rounded buffer size; G_FMT with the payload. */
    struct v4l2_format g = f;
    size_t size = ioctl(fd, VIDIOC_G_FMT, &g) == 0 ? g.fmt.pix.sizeimage : f.fmt.pix.sizeimage;
    uint8_t *frame = malloc(size);
    if (!frame)
        return 1;
    if (in) {
        FILE *file = fopen(in, "rb");
        if (!file || fread(frame, 1, size, file) != size) {
            fprintf(stderr, "FEED %s: cannot read %zu bytes from %s\n", code, size, in);
            return 1;
        }
        fclose(file);
    } else {
        for (size_t i = 0; i < size; i++)
            frame[i] = (uint8_t)(i % 251);
    }
    if (out) {
        FILE *file = fopen(out, "wb");
        if (!file || fwrite(frame, 1, size, file) != size || fclose(file) != 0) {
            fprintf(stderr, "FEED %s: cannot write %s\n", code, out);
            return 1;
        }
    }
    printf("FEED %s %ux%u bytesperline=%u payload=%zu\n", code, g.fmt.pix.width, g.fmt.pix.height,
           g.fmt.pix.bytesperline, size);
    fflush(stdout);
    struct timespec gap = {0, 1000000000L / fps};
    for (long k = 0; frames == 0 || k < frames; k++) {
        if (write(fd, frame, size) != (ssize_t)size) {
            fprintf(stderr, "FEED %s: write: %s\n", code, strerror(errno));
            return 1;
        }
        nanosleep(&gap, NULL);
    }
    close(fd);
    return 0;
}
