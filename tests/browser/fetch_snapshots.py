#!/usr/bin/python3
"""Fetches the snapshot over HTTP again and again while it is being rewritten and decodes
every answer fully as a JPEG. Prints the figures; exits 1 if any answer is not a whole,
valid 640 x 498 JPEG sent with "Cache-Control: no-cache".

Decodes with libjpeg-turbo's TurboJPEG library told to stop at the first warning: a stream
cut short, or two files run together, decodes to some picture with most decoders, but it
always draws a "corrupt JPEG data" warning from libjpeg."""

import argparse
import ctypes
import http.client
import sys
import time
import urllib.parse


class Decoder:
    TJPF_RGB = 0
    TJFLAG_STOPONWARNING = 8192

    def __init__(self):
        tj = ctypes.CDLL("libturbojpeg.so.0")
        tj.tjInitDecompress.restype = ctypes.c_void_p
        tj.tjDecompressHeader3.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_ulong] + \
            [ctypes.POINTER(ctypes.c_int)] * 4
        tj.tjDecompress2.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_ulong,
                                     ctypes.c_char_p] + [ctypes.c_int] * 5
        tj.tjGetErrorStr2.argtypes = [ctypes.c_void_p]
        tj.tjGetErrorStr2.restype = ctypes.c_char_p
        tj.tjDestroy.argtypes = [ctypes.c_void_p]
        self.tj = tj
        self.pixels = ctypes.create_string_buffer(0)  # kept: fresh pages cost more than decoding
        self.handle = tj.tjInitDecompress()
        if not self.handle:
            raise OSError("TurboJPEG: cannot make a decompressor")

    def decode(self, data):
        """Returns (width, height) of a JPEG that decodes without error or warning;
        raises ValueError with the library's message otherwise."""
        w, h, subsamp, colorspace = (ctypes.c_int() for _ in range(4))
        if self.tj.tjDecompressHeader3(self.handle, data, len(data), ctypes.byref(w),
                                       ctypes.byref(h), ctypes.byref(subsamp),
                                       ctypes.byref(colorspace)) != 0:
            raise ValueError(self.tj.tjGetErrorStr2(self.handle).decode())
        if len(self.pixels) < w.value * h.value * 3:
            self.pixels = ctypes.create_string_buffer(w.value * h.value * 3)
        if self.tj.tjDecompress2(self.handle, data, len(data), self.pixels, w.value, 0, h.value,
                                 self.TJPF_RGB, self.TJFLAG_STOPONWARNING) != 0:
            raise ValueError(self.tj.tjGetErrorStr2(self.handle).decode())
        return w.value, h.value

    def close(self):
        self.tj.tjDestroy(self.handle)


def check_answer(response, body):
    """Returns what is wrong with one answer's headers and framing, or None."""
    if response.status != 200:
        return f"HTTP {response.status}"
    if response.getheader("Cache-Control") != "no-cache":
        return f"Cache-Control: {response.getheader('Cache-Control')}"
    if response.getheader("Content-Type") != "image/jpeg":
        return f"Content-Type: {response.getheader('Content-Type')}"
    if int(response.getheader("Content-Length", -1)) != len(body):
        return f"{len(body)} bytes, Content-Length {response.getheader('Content-Length')}"
    return None


def check_picture(decoder, body):
    """Returns what is wrong with one answer's picture, or None."""
    if not body.endswith(b"\xff\xd9"):
        return "no end-of-image marker"
    try:
        size = decoder.decode(body)
    except ValueError as e:
        return f"does not decode: {e}"
    if size != (640, 498):
        return f"{size[0]} x {size[1]} pixels"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("url")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--min-changes", type=int, default=1,
                        help="fewest answers that differ from the one before, to show the "
                             "snapshot was rewritten while it was fetched")
    parser.add_argument("--min-seconds", type=float, default=4,
                        help="spread the fetches over at least this long, so that they meet "
                             "many rewrites (a fast machine fetches 2,000 in half a second)")
    opts = parser.parse_args()

    # Fetched first, evenly over the time given or back to back if that takes longer; then
    # every answer is decoded (each different one once: the same bytes decode the same).
    url = urllib.parse.urlsplit(opts.url)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
    answers = []
    start = time.monotonic()
    for i in range(opts.count):
        ahead = start + i * opts.min_seconds / opts.count - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)
        conn.request("GET", url.path)
        response = conn.getresponse()
        body = response.read()
        answers.append((check_answer(response, body), body))
    fetch_time = time.monotonic() - start
    conn.close()

    decoder = Decoder()
    verdicts = {}
    invalid = changes = size = 0
    previous = None
    start = time.monotonic()
    for i, (fault, body) in enumerate(answers):
        size += len(body)
        if not fault:
            if body not in verdicts:
                verdicts[body] = check_picture(decoder, body)
            fault = verdicts[body]
        if fault:
            invalid += 1
            if invalid <= 5:
                print(f"  fetch {i + 1}: {fault}")
        else:
            changes += previous is not None and body != previous
            previous = body
    decode_time = time.monotonic() - start
    decoder.close()
    print(f"fetches: {opts.count} of {opts.url} in {fetch_time:.2f} s "
          f"(at least {opts.min_seconds:g} s asked), {size / opts.count / 1024:.1f} KiB each; "
          f"invalid {invalid}; {changes} differ from the fetch before; "
          f"{len(verdicts)} different pictures decoded in {decode_time:.2f} s")
    if changes < opts.min_changes:
        print(f"  FAILED: the picture changed only {changes} times; it was not being rewritten")
        return 1
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main())
