#!/usr/bin/python3
"""Fetches the snapshot over HTTP again and again while it is being rewritten and decodes
every answer fully as a JPEG. Prints the figures; exits 1 if any answer is not a whole,
valid 640 x 498 JPEG sent with "Cache-Control: no-cache"."""

import argparse
import http.client
import io
import sys
import time
import urllib.parse

from PIL import Image


def check(response, body):
    """Returns what is wrong with one answer, or None."""
    if response.status != 200:
        return f"HTTP {response.status}"
    if response.getheader("Cache-Control") != "no-cache":
        return f"Cache-Control: {response.getheader('Cache-Control')}"
    if response.getheader("Content-Type") != "image/jpeg":
        return f"Content-Type: {response.getheader('Content-Type')}"
    if int(response.getheader("Content-Length", -1)) != len(body):
        return f"{len(body)} bytes, Content-Length {response.getheader('Content-Length')}"
    if not body.endswith(b"\xff\xd9"):
        return "no end-of-image marker"
    try:
        with Image.open(io.BytesIO(body)) as im:
            im.load()  # decodes every scan; a cut-short file raises here
            if im.format != "JPEG" or im.size != (640, 498):
                return f"{im.format} {im.size}"
    except Exception as e:  # any decoder complaint makes the answer invalid
        return f"does not decode: {e}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("url")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--min-changes", type=int, default=1,
                        help="fewest answers that differ from the one before, to show the "
                             "snapshot was rewritten while it was fetched")
    opts = parser.parse_args()

    url = urllib.parse.urlsplit(opts.url)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
    invalid = 0
    changes = 0
    previous = None
    size = 0
    start = time.monotonic()
    for i in range(opts.count):
        conn.request("GET", url.path)
        response = conn.getresponse()
        body = response.read()
        size += len(body)
        fault = check(response, body)
        if fault:
            invalid += 1
            if invalid <= 5:
                print(f"  fetch {i + 1}: {fault}")
        else:
            changes += previous is not None and body != previous
            previous = body
    elapsed = time.monotonic() - start
    conn.close()
    print(f"fetches: {opts.count} of {opts.url}, invalid {invalid}, changed since the "
          f"fetch before {changes}, {size / opts.count / 1024:.1f} KiB each, {elapsed:.2f} s "
          f"({opts.count / elapsed:.0f} per second)")
    if changes < opts.min_changes:
        print(f"  FAILED: the picture changed only {changes} times; it was not being rewritten")
        return 1
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main())
