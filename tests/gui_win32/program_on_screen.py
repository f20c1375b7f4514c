#!/usr/bin/python3
"""The real quorvex.exe of the Windows build, started under Wine with no
option on a virtual X screen (Xvfb, given by on_screen.sh): its window
found by its title, the screen's pixels checked against the patcher's own
pictures, "Parchear" clicked with xdotool, a whole run on the build's
sample game through the progress window to the success box, which is
answered; the image it made is the one the terminal's `quorvex.exe patch`
makes. Screenshots of the main window, the progress window during the run,
the end of the run and the window back at rest are written as PNG files for
a person to look at.

  on_screen.sh SECONDS program_on_screen.py --program EXE --sample DIR --pictures DIR --screenshots DIR --wine WINE
"""
import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return condition


def run(*argv, env=None, check_status=True):
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check_status and done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(argv), done.stderr.strip()))
    return done.stdout


class Screen:
    """The X screen the test runs on (DISPLAY; on_screen.sh gives it one of
    its own, with a wineserver of its own)."""

    def __init__(self):
        self.display = os.environ.get("DISPLAY", "")
        if not self.display:
            raise RuntimeError("no X screen: run this under tests/gui_win32/on_screen.sh")
        self.env = dict(os.environ, WINEDEBUG="-all")

    def windows(self, title):
        found = run("xdotool", "search", "--onlyvisible", "--name", title, env=self.env, check_status=False)
        return [line for line in found.split() if line]

    def wait_for(self, title, seconds):
        end = time.time() + seconds
        while time.time() < end:
            ids = self.windows(title)
            if ids:
                return ids[0]
            time.sleep(0.1)
        return None

    def geometry(self, window):
        values = {}
        for line in run("xdotool", "getwindowgeometry", "--shell", window, env=self.env).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def shot(self, path=None):
        """The whole screen: (width, height, rgb bytes); also saved as PNG."""
        png = path or os.path.join(tempfile.gettempdir(), "quorvex-screen-%d.png" % os.getpid())
        run("import", "-display", self.display, "-window", "root", png, env=self.env)
        return Picture.read(png)


class Picture:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def read(path):
        size = run("identify", "-format", "%w %h", path + "[0]").split()
        rgb = subprocess.run(["convert", path + "[0]", "-depth", "8", "rgb:-"], stdout=subprocess.PIPE,
                             check=True).stdout
        return Picture(int(size[0]), int(size[1]), rgb)

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at:at + 3])

    def crop(self, x, y, width, height):
        rows = [self.rgb[((y + row) * self.width + x) * 3:((y + row) * self.width + x + width) * 3]
                for row in range(height)]
        return Picture(width, height, b"".join(rows))

    def save(self, path):
        subprocess.run(["convert", "-size", "%dx%d" % (self.width, self.height), "-depth", "8", "rgb:-", path],
                       input=self.rgb, check=True)


def difference(a, b):
    """The largest difference of one colour channel between two pictures
    of one size (two JPEG decoders may round a few values apart)."""
    return max((abs(x - y) for x, y in zip(a.rgb, b.rgb)), default=0)


def find_client(screen, frame, background, area):
    """Where the client area of the window in `frame` starts on the screen:
    the offset inside the frame at which `area` of the background lies."""
    x0, y0, w, h = frame
    want = background.crop(*area)
    for dy in range(0, 40):
        for dx in range(0, 12):
            if y0 + dy + area[1] + area[3] > screen.height or x0 + dx + area[0] + area[2] > screen.width:
                continue
            # A quick look at one pixel before the whole area.
            if max(abs(a - b) for a, b in zip(screen.pixel(x0 + dx + area[0], y0 + dy + area[1]),
                                               background.pixel(area[0], area[1]))) > 12:
                continue
            if difference(screen.crop(x0 + dx + area[0], y0 + dy + area[1], area[2], area[3]), want) <= 12:
                return x0 + dx, y0 + dy
    return None


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    options = argparse.ArgumentParser()
    for name in ("program", "sample", "pictures", "screenshots", "wine"):
        options.add_argument("--" + name, required=True)
    args = options.parse_args()
    os.makedirs(args.screenshots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="quorvex-screen-")
    screen = Screen()
    program = None
    held = None  # the pid of the program while the test holds it
    try:
        shutil.copy(args.program, os.path.join(work, "quorvex.exe"))
        for pack in ("quorvex-movies.pak", "quorvex-movies-undub.pak"):
            shutil.copy(os.path.join(args.sample, pack), work)
        image = os.path.join(args.sample, "english.iso")
        output = os.path.join(work, "castellano.iso")
        with open(os.path.join(work, "isopath.txt"), "w") as paths:
            paths.write(windows_path(image) + "\r\n" + windows_path(output) + "\r\n")
        background = Picture.read(os.path.join(args.pictures, "bg.jpg"))
        panel = Picture.read(os.path.join(args.pictures, "pbg.jpg"))

        program = subprocess.Popen([args.wine, "quorvex.exe"], cwd=work, env=screen.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        main_window = screen.wait_for("^Orrathel \\(en espa", 90)
        if not check(main_window, "no window titled 'Orrathel (en español) ...'"):
            return
        frame = screen.geometry(main_window)
        title_spot = (200, 24, 232, 128)  # the web hotspot over the title: the picture itself
        client = None
        end = time.time() + 20
        while client is None and time.time() < end:
            time.sleep(0.2)
            shot = screen.shot()
            client = find_client(shot, frame, background, title_spot)
        if not check(client, "the main window's picture is not on screen"):
            shot.crop(*frame).save(os.path.join(args.screenshots, "main_window.png"))
            return
        cx, cy = client
        window_shot = shot.crop(frame[0], frame[1], frame[2], frame[3])
        window_shot.save(os.path.join(args.screenshots, "main_window.png"))
        main_client = shot.crop(cx, cy, 640, 480)
        check(main_client.pixel(121, 247) == (0, 0, 0), "the input path box's frame is not black")
        check(difference(main_client.crop(176, 360, 288, 40), background.crop(176, 360, 288, 40)) > 40,
              "the 'Parchear' button is not drawn")
        check(difference(main_client.crop(224, 432, 192, 40), background.crop(224, 432, 192, 40)) <= 12,
              "the web hotspot at the foot shows something else than the picture")

        # The path boxes: typed as a user would (the output box is cleared
        # and given the same path again).
        run("xdotool", "mousemove", str(cx + 260), str(cy + 307), "click", "--repeat", "3", "1", env=screen.env)
        run("xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace", env=screen.env)
        run("xdotool", "type", "--delay", "5", windows_path(output), env=screen.env)

        # "Parchear": the progress window opens centred on the main window's panel.
        run("xdotool", "mousemove", str(cx + 320), str(cy + 380), "click", "1", env=screen.env)
        progress = screen.wait_for("^Form Progress$", 30)
        if not check(progress, "no progress window after 'Parchear'"):
            return
        px, py, pw, ph = screen.geometry(progress)
        check((pw, ph) == (424, 312), "the progress window is %dx%d" % (pw, ph))
        tab = (212, 20)  # the title tab of the progress window's own picture
        # The run on the sample can end within a second: the program (the
        # process that owns the window) is held from here on and let go on
        # in short slices until its progress window is painted, so that the
        # picture is of the run under way. Held, its windows keep what they
        # last painted.
        found = subprocess.run(["xdotool", "getwindowpid", progress], env=screen.env, capture_output=True, text=True)
        held = int(found.stdout) if found.returncode == 0 and found.stdout.strip().isdigit() else None
        if held:
            os.kill(held, signal.SIGSTOP)
        during = None
        end = time.time() + 20
        while time.time() < end:
            time.sleep(0.05 if held else 0.2)
            during = screen.shot()
            if max(abs(a - b) for a, b in zip(during.pixel(px + tab[0], py + tab[1]), panel.pixel(*tab))) <= 12:
                break
            if held:
                os.kill(held, signal.SIGCONT)
                time.sleep(0.01)
                os.kill(held, signal.SIGSTOP)
        during.crop(frame[0], frame[1], frame[2], frame[3]).save(
            os.path.join(args.screenshots, "progress_window.png"))
        check(max(abs(a - b) for a, b in zip(during.pixel(px + tab[0], py + tab[1]), panel.pixel(*tab))) <= 12,
              "the progress window's picture is not on screen")
        # The see-through border shows the main window under it.
        for corner in ((0, 0), (423, 0), (2, 309), (60, 10)):
            under = background.pixel(px - cx + corner[0], py - cy + corner[1])
            seen = during.pixel(px + corner[0], py + corner[1])
            check(max(abs(a - b) for a, b in zip(seen, under)) <= 12,
                  "the progress window's pure-red corner %s is not see-through (%s, not %s)" % (corner, seen, under))
        slide = during.crop(px + 12, py + 33, 400, 216)
        check(len({slide.pixel(x, 108) for x in range(0, 400, 20)}) > 5, "the slideshow picture is a flat colour")

        # The run ends with its box over the windows; answering it closes
        # the progress window.
        if held:
            os.kill(held, signal.SIGCONT)
            held = None
        box = screen.wait_for("^(Ok|Error)$", 300)
        if not check(box, "no box at the end of the run"):
            return
        name = run("xdotool", "getwindowname", box, env=screen.env).strip()
        check(name == "Ok", "the run on the sample game ended with '%s'; see %s" % (name, os.path.join(work, "logs")))
        screen.shot().crop(frame[0], frame[1], frame[2], frame[3]).save(os.path.join(args.screenshots, "run_end.png"))
        # A click on the box makes it the active window and Return presses
        # its button. The key goes to the box's own window, never to the
        # window that has the focus: a Return that arrived before Wine moved
        # the focus would be lost, or would press "Parchear" once the box is
        # gone. It is sent again while the box is up.
        bx, by, bw, bh = screen.geometry(box)
        end = time.time() + 30
        while box in screen.windows("^(Ok|Error)$") and time.time() < end:
            run("xdotool", "mousemove", str(bx + bw // 2), str(by + bh // 2), "click", "1", env=screen.env)
            time.sleep(0.3)
            run("xdotool", "key", "--window", box, "Return", env=screen.env, check_status=False)
            answered = time.time() + 3
            while box in screen.windows("^(Ok|Error)$") and time.time() < answered:
                time.sleep(0.1)
        check(box not in screen.windows("^(Ok|Error)$"), "the box at the end of the run could not be answered")
        end = time.time() + 15
        while screen.windows("^Form Progress$") and time.time() < end:
            time.sleep(0.1)
        check(not screen.windows("^Form Progress$"), "the progress window stayed open after the box")
        run("xdotool", "mousemove", "0", "0", env=screen.env)
        time.sleep(1)
        after = screen.shot()
        after.crop(frame[0], frame[1], frame[2], frame[3]).save(
            os.path.join(args.screenshots, "main_window_after_run.png"))
        idle = after.crop(cx, cy, 640, 480)
        for part in ((416, 292, 104, 26), (120, 244, 280, 26)):
            check(difference(idle.crop(*part), main_client.crop(*part)) <= 40,
                  "the main window did not come back to rest at %s" % (part,))
        check(program.poll() is None, "the program ended with its run")
        check(os.path.getsize(output) == os.path.getsize(image), "the Spanish image has another size")

        # The terminal's run makes the same image.
        terminal = os.path.join(work, "terminal.iso")
        subprocess.run([args.wine, "quorvex.exe", "patch", windows_path(image), windows_path(terminal)], cwd=work,
                       env=screen.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        check(os.path.exists(terminal) and md5(terminal) == md5(output),
              "the window's image differs from the terminal's")

        # Closing the idle window ends the program.
        run("xdotool", "key", "--window", main_window, "alt+F4", env=screen.env, check_status=False)
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            check(False, "the program did not end when its window closed")
    finally:
        if held:
            os.kill(held, signal.SIGCONT)
        if program and program.poll() is None:
            program.kill()
            program.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("screenshots in " + args.screenshots)


if __name__ == "__main__":
    main()
