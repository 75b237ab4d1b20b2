#!/usr/bin/python3
"""Shows the viewer page in headless Chromium for a while and checks the page's own counters.

Drives Chromium over its DevTools pipe (--remote-debugging-pipe: commands in on fd 3, answers
out on fd 4, each message JSON ended by a NUL byte), so nothing but Chromium and Python is
needed. Prints the figures; exits 1 when a check fails, 2 when the browser could not be driven.
"""

import argparse
import base64
import fcntl
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time


class Browser:
    def __init__(self, chromium, width, height, log_path):
        self.profile = tempfile.TemporaryDirectory(prefix="vistrel-chromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # Out of the way of 3 and 4, where the child needs them.
        child_in = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD_CLOEXEC, 10)
        child_out = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(to_browser_r)
        os.close(from_browser_w)

        def on_start():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        args = [
            chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-extensions",
            "--disable-default-apps", "--password-store=basic", "--mute-audio",
            "--hide-scrollbars", "--no-proxy-server", f"--window-size={width},{height}",
            f"--user-data-dir={self.profile.name}", "--remote-debugging-pipe", "about:blank",
        ]
        self.log = open(log_path, "wb")
        # A session of its own, so that the browser and every helper process it starts can be
        # ended together.
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, preexec_fn=on_start,
                                     pass_fds=(3, 4), start_new_session=True)
        os.close(child_in)
        os.close(child_out)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from the browser")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise EOFError("the browser closed its end of the pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_browser, data):]
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self.events.append(answer)

    def wait_event(self, method, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    return self.events.pop(i)
            self.events.append(self._read_message(deadline))

    def pump(self, seconds):
        """Lets time pass while collecting the events the browser sends meanwhile."""
        deadline = time.monotonic() + seconds
        try:
            while True:
                self.events.append(self._read_message(deadline))
        except TimeoutError:
            pass

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)  # whatever of its session is left
        except ProcessLookupError:
            pass
        self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        self.log.close()
        self.profile.cleanup()


WATCH_ANNOUNCEMENTS = """window.announced = [];
new MutationObserver(() => window.announced.push(document.getElementById('state').textContent))
  .observe(document.getElementById('state'), {childList: true, characterData: true, subtree: true})
"""

READ_PAGE = """JSON.stringify({
  stats: Object.assign({}, document.getElementById('stats').dataset),
  state: document.getElementById('frame').dataset.state,
  stateText: document.getElementById('state').textContent,
  age: document.getElementById('age').textContent,
  visibility: document.visibilityState,
  focus: document.activeElement ? document.activeElement.id : '',
  image: (() => { const i = document.getElementById('snapshot');
                  return i ? [i.naturalWidth, i.naturalHeight, i.complete] : null; })(),
  images: document.querySelectorAll('#view img').length
})"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("url")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--log", required=True, help="where the browser's own output goes")
    parser.add_argument("--min-new", type=int, default=0, help="fewest new images wanted")
    parser.add_argument("--min-loaded", type=int, default=1, help="fewest images shown")
    parser.add_argument("--state", help="the state the page must be in at the end")
    parser.add_argument("--no-image", action="store_true",
                        help="there is no snapshot: every load must fail and no image be shown")
    parser.add_argument("--keyboard", action="store_true",
                        help="also pause and resume with the keyboard and check both")
    parser.add_argument("--paused-screenshot", help="with --keyboard: a screenshot when paused")
    parser.add_argument("--freeze-pid", type=int,
                        help="stop this writer (SIGSTOP) for a while, then let it go on")
    opts = parser.parse_args()

    # A plain SIGTERM ends us through the finally below, which ends the browser.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    failures = []
    browser = Browser(opts.chromium, 800, 840, opts.log)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            browser.call(f"{domain}.enable", session=session)
        browser.call("Page.navigate", {"url": opts.url}, session=session)
        browser.wait_event("Page.loadEventFired")
        browser.call("Runtime.evaluate", {"expression": WATCH_ANNOUNCEMENTS}, session=session)
        start = time.monotonic()
        browser.pump(opts.seconds)
        elapsed = time.monotonic() - start

        def read_page():
            value = browser.call("Runtime.evaluate", {"expression": READ_PAGE,
                                 "returnByValue": True}, session=session)["result"]["value"]
            return json.loads(value)

        page = read_page()
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session=session)
        with open(opts.screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        stats = {k: int(v) for k, v in page["stats"].items()}
        print(f"page: {opts.url}")
        print(f"  {elapsed:.1f} s: requests {stats['requests']}, shown {stats['loaded']}, "
              f"new {stats['new']}, failed {stats['failed']}; state {page['state']} "
              f"(\"{page['stateText']}\"); {page['age']}")
        print(f"  screenshot: {opts.screenshot}")

        if page["visibility"] != "visible":
            failures.append(f"page visibility is {page['visibility']}")
        if opts.no_image:
            if page["image"] is not None or page["images"] != 0:
                failures.append(f"an image is shown: {page['image']}")
            if stats["loaded"] != 0 or stats["failed"] == 0 or stats["failed"] != stats["requests"]:
                failures.append(f"{stats['failed']} of {stats['requests']} loads failed, want all")
        else:
            if page["image"] is None or page["image"][:2] != [640, 498]:
                failures.append(f"image on screen: {page['image']} (want 640x498)")
            if stats["new"] < opts.min_new:
                failures.append(f"{stats['new']} new images, want at least {opts.min_new}")
            if stats["loaded"] < opts.min_loaded:
                failures.append(f"{stats['loaded']} images shown, want at least {opts.min_loaded}")
            if stats["failed"] != 0:
                failures.append(f"{stats['failed']} failed loads")
        if opts.state and page["state"] != opts.state:
            failures.append(f"page state {page['state']}, want {opts.state}")

        if opts.keyboard:
            def key(name, code, text=None):
                for kind in ("keyDown", "keyUp"):
                    params = {"type": kind, "key": name, "code": name,
                              "windowsVirtualKeyCode": code}
                    if text and kind == "keyDown":
                        params["text"] = text
                    browser.call("Input.dispatchKeyEvent", params, session=session)

            key("Tab", 9)
            if read_page()["focus"] != "pause":
                failures.append("Tab does not reach the pause button first")
            key("Enter", 13, "\r")
            browser.pump(0.5)
            paused = read_page()
            if opts.paused_screenshot:
                shot = browser.call("Page.captureScreenshot", {"format": "png"},
                                    session=session)
                with open(opts.paused_screenshot, "wb") as f:
                    f.write(base64.b64decode(shot["data"]))
            browser.pump(2)
            later = read_page()
            before, after = paused["stats"]["loaded"], later["stats"]["loaded"]
            if paused["state"] != "paused" or after != before:
                failures.append(f"Enter on the button does not pause: {paused['state']}, "
                                f"shown {before} then {after}")
            key("Enter", 13, "\r")
            browser.pump(2)
            resumed = read_page()
            before, after = later["stats"]["loaded"], resumed["stats"]["loaded"]
            if resumed["state"] != "live" or int(after) <= int(before):
                failures.append(f"Enter again does not resume: {resumed['state']}, "
                                f"shown {before} then {after}")
            print(f"  keyboard: Tab focuses {paused['focus'] or 'nothing'}; Enter pauses "
                  f"({paused['state']}), Enter resumes ({resumed['state']})")

        if opts.freeze_pid:
            # The writer stops: the page must say so within the stale time (5 s, and the
            # Last-Modified time has whole seconds), and say it is live again once it goes on.
            os.kill(opts.freeze_pid, signal.SIGSTOP)
            try:
                browser.pump(7.5)
                frozen = read_page()
            finally:
                os.kill(opts.freeze_pid, signal.SIGCONT)
            browser.pump(2.5)
            thawed = read_page()
            if frozen["state"] != "stale" or thawed["state"] != "live":
                failures.append(f"writer stopped: page {frozen['state']}, want stale; "
                                f"going again: page {thawed['state']}, want live")
            print(f"  writer stopped for 7.5 s: {frozen['state']} (\"{frozen['stateText']}\"); "
                  f"going again: {thawed['state']}")

        # What a screen reader was told: only changes of state, never every new image.
        said = json.loads(browser.call("Runtime.evaluate", {
            "expression": "JSON.stringify(window.announced)", "returnByValue": True},
            session=session)["result"]["value"])
        print(f"  announced: {said}")
        if len(said) > 8 or any(a == b for a, b in zip(said, said[1:])):
            failures.append("the live region changed without a change of state")

        problems = [e for e in browser.events
                    if e.get("method") == "Runtime.exceptionThrown"
                    or (e.get("method") == "Log.entryAdded"
                        and e["params"]["entry"]["level"] == "error"
                        and not (opts.no_image and e["params"]["entry"]["source"] == "network"))]
        for e in problems:
            failures.append("browser reported: " + json.dumps(e["params"])[:300])
    except (TimeoutError, EOFError, RuntimeError) as e:
        print(f"page: could not drive the browser: {e}; its output is in {opts.log}")
        return 2
    finally:
        browser.close()

    for f in failures:
        print(f"  FAILED: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
