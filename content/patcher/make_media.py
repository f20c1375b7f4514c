#!/usr/bin/python3
# Draws the patcher's own pictures and synthesises its menu sounds, the files
# beside this script: bg.jpg (main window), pbg.jpg (progress window, with
# its pure-red see-through border), roll/0-7.jpg (slideshow), roll/success.jpg,
# roll/fail.jpg, secret.jpg, cursor1-3.wav (hover, select, cancel).
#
# Deterministic: every random choice comes from seeded generators, so running
# it again (with the same Pillow and DejaVu fonts) gives the same bytes.
# Needs Debian's python3-pil, fonts-dejavu-core and libjpeg-turbo-progs.
#
#   content/patcher/make_media.py [OUTPUT_DIR]
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
GOLD = (226, 188, 104)
GOLD_DARK = (128, 96, 40)
INK = (12, 14, 30)
KEY_RED = (255, 0, 0)


def font(name, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


SERIF_BOLD = "DejaVuSerif-Bold.ttf"
SERIF = "DejaVuSerif.ttf"
SERIF_ITALIC = "DejaVuSerif-Italic.ttf"
SANS = "DejaVuSans.ttf"
SANS_BOLD = "DejaVuSans-Bold.ttf"


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def gradient(size, stops):
    """A vertical gradient through (position 0..1, colour) stops."""
    w, h = size
    img = Image.new("RGB", size)
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = y / max(1, h - 1)
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if p0 <= t <= p1:
                d.line([(0, y), (w, y)], fill=lerp(c0, c1, (t - p0) / max(1e-9, p1 - p0)))
                break
    return img


def ridge(rng, width, base, amplitude, roughness, step=4):
    """Midpoint-displacement skyline: a list of (x, y) from x=0 to width."""
    n = 1
    while n < width // step:
        n *= 2
    heights = [0.0] * (n + 1)
    heights[0] = rng.uniform(-1, 1)
    heights[n] = rng.uniform(-1, 1)
    span, scale = n, 1.0
    while span > 1:
        half = span // 2
        for i in range(half, n, span):
            heights[i] = (heights[i - half] + heights[i + half]) / 2 + rng.uniform(-scale, scale)
        span, scale = half, scale * roughness
    return [(i * width / n, base - heights[i] * amplitude) for i in range(n + 1)]


def fill_below(draw, points, height, colour):
    draw.polygon(points + [(points[-1][0], height), (points[0][0], height)], fill=colour)


def stars(draw, rng, count, box, colours=((255, 255, 255), (200, 210, 255), (255, 236, 200))):
    x0, y0, x1, y1 = box
    for _ in range(count):
        x, y = rng.uniform(x0, x1), rng.uniform(y0, y1)
        c = rng.choice(colours)
        b = rng.uniform(0.35, 1.0)
        c = tuple(int(v * b) for v in c)
        if rng.random() < 0.08:
            draw.ellipse([x - 1.2, y - 1.2, x + 1.2, y + 1.2], fill=c)
        else:
            draw.point((x, y), fill=c)


def glow(img, centre, radius, colour, strength=0.8):
    layer = Image.new("RGB", img.size, (0, 0, 0))
    d = ImageDraw.Draw(layer)
    cx, cy = centre
    for i in range(12, 0, -1):
        r = radius * i / 12
        c = tuple(int(v * strength * (1 - i / 13)) for v in colour)
        d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=c)
    layer = layer.filter(ImageFilter.GaussianBlur(radius / 4))
    return ImageChops.add(img, layer)


def text_centre(draw, xy, text, fnt, fill, outline=None, stroke=0, shadow=None):
    x, y = xy
    if shadow:
        draw.text((x + 2, y + 2), text, font=fnt, fill=shadow, anchor="mm",
                  stroke_width=stroke, stroke_fill=shadow)
    draw.text((x, y), text, font=fnt, fill=fill, anchor="mm", stroke_width=stroke,
              stroke_fill=outline or fill)


def gilded_text(img, xy, text, fnt, top=(255, 232, 160), bottom=(176, 118, 40), stroke=2):
    """Text filled with a vertical gold gradient, dark outline and soft shadow."""
    w, h = img.size
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).text(xy, text, font=fnt, fill=255, anchor="mm")
    outline = Image.new("L", img.size, 0)
    ImageDraw.Draw(outline).text(xy, text, font=fnt, fill=255, anchor="mm", stroke_width=stroke,
                                 stroke_fill=255)
    shadow = outline.filter(ImageFilter.GaussianBlur(3))
    img.paste((0, 0, 0), (0, 0), shadow.point(lambda v: int(v * 0.8)))
    img.paste((40, 22, 8), (0, 0), outline)
    bbox = mask.getbbox()
    fill = gradient((w, bbox[3] - bbox[1] + 1), [(0, top), (0.55, lerp(top, bottom, 0.5)), (1, bottom)])
    canvas = Image.new("RGB", img.size)
    canvas.paste(fill, (0, bbox[1]))
    img.paste(canvas, (0, 0), mask)


def frame(draw, box, colour=GOLD, dark=GOLD_DARK, width=2):
    x0, y0, x1, y1 = box
    for i in range(width):
        draw.rectangle([x0 - i, y0 - i, x1 + i, y1 + i], outline=colour if i < width - 1 else dark)


def corner_flourish(draw, x, y, dx, dy, colour=GOLD):
    """A small gilt corner ornament pointing into the box (dx, dy = +-1)."""
    draw.line([(x, y), (x + 14 * dx, y)], fill=colour, width=1)
    draw.line([(x, y), (x, y + 14 * dy)], fill=colour, width=1)
    draw.ellipse([x + 3 * dx - 2, y + 3 * dy - 2, x + 3 * dx + 2, y + 3 * dy + 2], fill=colour)


def control_box(*rects):
    """The smallest box holding every control rectangle (x, y, width, height),
    as inclusive pixel corners (x0, y0, x1, y1)."""
    return (min(r[0] for r in rects), min(r[1] for r in rects),
            max(r[0] + r[2] - 1 for r in rects), max(r[1] + r[3] - 1 for r in rects))


def control_frame(draw, *rects, colour=GOLD):
    """A one-pixel gilt frame around controls, one pixel clear of them, so that
    every control sits inside the frame drawn for it. Returns the frame's box."""
    x0, y0, x1, y1 = control_box(*rects)
    box = (x0 - 2, y0 - 2, x1 + 2, y1 + 2)
    draw.rectangle(box, outline=colour)
    return box


def translucent_panel(img, box, colour=(8, 10, 24), alpha=170, radius=10):
    overlay = Image.new("RGB", img.size, colour)
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(box, radius=radius, fill=alpha)
    img.paste(overlay, (0, 0), mask)


def castle(draw, x, base, colour, scale=1.0):
    """A keep with two towers and battlements, standing on `base`."""
    s = scale

    def rect(x0, y0, x1, y1):
        draw.rectangle([x + x0 * s, base - y1 * s, x + x1 * s, base - y0 * s], fill=colour)

    rect(0, 0, 60, 34)  # curtain wall
    for i in range(0, 60, 8):
        rect(i, 34, i + 4, 39)
    rect(-10, 0, 6, 58)  # left tower
    rect(54, 0, 70, 64)  # right tower
    rect(22, 0, 40, 80)  # keep
    for tx, top, w in ((-10, 58, 16), (54, 64, 16), (22, 80, 18)):
        draw.polygon([(x + tx * s - 2, base - top * s), (x + (tx + w) * s + 2, base - top * s),
                      (x + (tx + w / 2) * s, base - (top + 22) * s)], fill=colour)
    return [(x + 31 * s, base - 60 * s), (x + 62 * s, base - 44 * s), (x - 2 * s, base - 40 * s)]


def quill(draw, x, y, length, colour):
    """A feather quill leaning right, its nib at (x, y)."""
    tip = (x, y)
    end = (x + length * 0.55, y - length)
    draw.line([tip, end], fill=colour, width=2)
    for i in range(3, 16):
        t = i / 16
        px = tip[0] + (end[0] - tip[0]) * t
        py = tip[1] + (end[1] - tip[1]) * t
        vane = length * 0.22 * math.sin(math.pi * t) + 1
        draw.line([(px, py), (px - vane * 0.9, py - vane * 0.2)], fill=colour, width=1)
        draw.line([(px, py), (px + vane * 0.5, py + vane * 0.25)], fill=colour, width=1)


# --- main window -----------------------------------------------------------

# The main window's controls that have a frame in the picture, with the
# bounds the window gives them (x, y, width, height).
MAIN_CONTROLS = {
    "label7": (120, 230, 280, 16),
    "label10": (120, 244, 280, 26),
    "button1": (416, 245, 104, 26),
    "label8": (120, 274, 280, 16),
    "label9": (120, 292, 280, 26),
    "button2": (416, 292, 104, 26),
    "button3": (176, 360, 288, 40),
}


def background(out):
    rng = random.Random(7)
    w, h = 640, 480
    img = gradient((w, h), [(0, (6, 8, 28)), (0.35, (20, 22, 66)), (0.62, (86, 46, 92)),
                            (0.78, (176, 92, 78)), (1, (40, 20, 36))])
    d = ImageDraw.Draw(img)
    stars(d, rng, 420, (0, 0, w, 300))
    img = glow(img, (548, 86), 70, (150, 160, 220), 0.55)
    d = ImageDraw.Draw(img)
    moon = Image.new("L", img.size, 0)
    ImageDraw.Draw(moon).ellipse([528, 66, 568, 106], fill=255)
    ImageDraw.Draw(moon).ellipse([540, 60, 578, 100], fill=0)  # the crescent's shadowed part
    img.paste((238, 236, 214), (0, 0), moon.filter(ImageFilter.GaussianBlur(0.6)))
    d = ImageDraw.Draw(img)
    # The hidden hotspot's star, a little brighter than its neighbours.
    d.ellipse([609, 129, 615, 135], fill=(255, 250, 220))
    d.line([(612, 124), (612, 140)], fill=(200, 196, 180))
    d.line([(604, 132), (620, 132)], fill=(200, 196, 180))

    far = ridge(rng, w, 330, 40, 0.55)
    fill_below(d, far, h, (62, 40, 82))
    mid = ridge(rng, w, 372, 44, 0.5)
    fill_below(d, mid, h, (38, 26, 58))
    windows = castle(d, 36, 348, (24, 16, 38), 1.15)
    d.polygon([(0, 360), (40, 344), (140, 350), (190, 372), (0, 400)], fill=(24, 16, 38))
    for wx, wy in windows:
        d.rectangle([wx - 1, wy - 2, wx + 1, wy + 2], fill=(255, 196, 110))
    near = ridge(rng, w, 430, 22, 0.5)
    fill_below(d, near, h, (14, 9, 22))

    # Title over the project's web page hotspot (200, 24, 232, 128).
    img = glow(img, (316, 78), 110, (90, 60, 20), 0.5)
    gilded_text(img, (316, 70), "Orrathel", font(SERIF_BOLD, 54))
    d = ImageDraw.Draw(img)
    d.line([(226, 108), (292, 108)], fill=GOLD, width=1)
    d.line([(340, 108), (406, 108)], fill=GOLD, width=1)
    d.polygon([(316, 102), (322, 108), (316, 114), (310, 108)], fill=GOLD)
    text_centre(d, (316, 130), "en español", font(SERIF_ITALIC, 18), (240, 226, 196), shadow=(0, 0, 0))

    # The panel behind the path boxes and the buttons.
    translucent_panel(img, (92, 214, 548, 414))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((92, 214, 548, 414), radius=10, outline=GOLD_DARK, width=2)
    d.rounded_rectangle((96, 218, 544, 410), radius=8, outline=(92, 70, 34), width=1)
    for x, y, dx, dy in ((100, 222, 1, 1), (540, 222, -1, 1), (100, 406, 1, -1), (540, 406, -1, -1)):
        corner_flourish(d, x, y, dx, dy)
    # Frames where the controls sit (their bounds as the window lays them
    # out). The captions and their path boxes share one frame, split by a
    # line between the two pairs; each button has its own.
    for name in ("label10", "label9"):  # the black frames behind the path boxes
        x, y, w, h = MAIN_CONTROLS[name]
        d.rectangle([x, y, x + w - 1, y + h - 1], fill=(0, 0, 0))
    group = control_frame(d, *(MAIN_CONTROLS[n] for n in ("label7", "label10", "label8", "label9")))
    frame(d, (group[0] - 1, group[1] - 1, group[2] + 1, group[3] + 1), colour=GOLD_DARK, dark=(60, 44, 20), width=1)
    split = MAIN_CONTROLS["label10"][1] + MAIN_CONTROLS["label10"][3] + 1
    d.line([(group[0], split), (group[2], split)], fill=GOLD)
    for name in ("button1", "button2", "button3"):
        control_frame(d, MAIN_CONTROLS[name])
    d.line([(140, 380), (166, 380)], fill=GOLD_DARK, width=1)
    d.line([(474, 380), (500, 380)], fill=GOLD_DARK, width=1)

    # The group's mark over its web site hotspot (224, 432, 192, 40).
    translucent_panel(img, (226, 434, 414, 470), colour=(4, 4, 12), alpha=150, radius=6)
    d = ImageDraw.Draw(img)
    quill(d, 244, 464, 26, GOLD)
    text_centre(d, (326, 446), "Quillmark", font(SERIF_BOLD, 17), GOLD, shadow=(0, 0, 0))
    text_centre(d, (326, 462), "traducciones", font(SANS, 9), (210, 200, 180))
    img.save(out, "JPEG", quality=92, subsampling=0, optimize=False, progressive=False)


# --- progress window ---------------------------------------------------------

# The progress window's see-through shape, in 8-pixel JPEG blocks, so that
# every block is either all pure red or all panel and the red survives the
# compression exactly.
PW, PH = 424, 312

# The progress window's controls under the slideshow, with their bounds.
PROGRESS_CONTROLS = {
    "label6": (20, 264, 304, 16),
    "progressBar1": (16, 284, 304, 16),
    "button2": (328, 282, 88, 20),
}


def progress_shape():
    """The red (see-through) blocks as rectangles."""
    red = [(0, 0, 128, 24), (296, 0, 424, 24), (128, 0, 136, 8), (288, 0, 296, 8)]
    # Below the top strips a narrow notch, clear of the slideshow's frame;
    # at the bottom a wider one, clear of the frame around the status line
    # and the "Cancelar" button.
    for x0, x1 in ((0, 8), (416, 424)):
        red += [(x0, 24, x1, 40)]
    for x0, x1 in ((0, 16), (408, 424)):
        red += [(x0, 304, x1, 312)]
    return red


def save_rgb_jpeg(img, out, quality=95):
    """Saves a JPEG whose components are R, G and B rather than YCbCr: pure red
    has no exact YCbCr form, and the see-through key must decode exactly.
    Needs cjpeg (Debian's libjpeg-turbo-progs)."""
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "in.ppm")
        img.save(ppm)
        subprocess.run(["cjpeg", "-rgb", "-quality", str(quality), "-outfile", out, ppm], check=True)


def progress_background(out):
    img = gradient((PW, PH), [(0, (34, 28, 58)), (0.5, (16, 16, 36)), (1, (8, 8, 20))])
    d = ImageDraw.Draw(img)
    rng = random.Random(11)
    stars(d, rng, 60, (0, 0, PW, PH), colours=((120, 120, 160),))
    # The panel's gilt edge follows the shape's outline, one block inside.
    outline = [(136, 0), (288, 0), (288, 8), (296, 8), (296, 24), (416, 24),
               (416, 40), (424, 40), (424, 304), (408, 304), (408, 312),
               (16, 312), (16, 304), (0, 304), (0, 40), (8, 40),
               (8, 24), (128, 24), (128, 8), (136, 8)]
    d.line(outline + [outline[0]], fill=GOLD_DARK, width=3)
    d.line(outline + [outline[0]], fill=GOLD, width=1)
    text_centre(d, (212, 15), "Orrathel", font(SERIF_BOLD, 15), GOLD, shadow=(0, 0, 0))
    # Frame of the slideshow, and under it one frame around the status
    # line, the bar and the "Cancelar" button, split between the bar and the
    # button.
    frame(d, (10, 31, 413, 250), width=2)
    tray = control_frame(d, *(PROGRESS_CONTROLS[n] for n in ("label6", "progressBar1", "button2")))
    d.rectangle([tray[0] + 1, tray[1] + 1, tray[2] - 1, tray[3] - 1], fill=(6, 6, 14))
    label = PROGRESS_CONTROLS["label6"]
    d.rectangle([label[0], label[1], label[0] + label[2] - 1, label[1] + label[3] - 1], fill=(0, 0, 0))
    split = PROGRESS_CONTROLS["button2"][0] - 2
    d.line([(split, tray[1]), (split, tray[3])], fill=GOLD)
    for x0, y0, x1, y1 in progress_shape():
        d.rectangle([x0, y0, x1 - 1, y1 - 1], fill=KEY_RED)
    save_rgb_jpeg(img, out)
    check = Image.open(out).convert("RGB")
    for x0, y0, x1, y1 in progress_shape():
        for y in range(y0, y1):
            for x in range(x0, x1):
                if check.getpixel((x, y)) != KEY_RED:
                    sys.exit("pbg.jpg: pixel (%d, %d) of the see-through border is not pure red" % (x, y))


# --- slideshow ----------------------------------------------------------------

SW, SH = 400, 216


def caption(img, text, sub=None):
    translucent_panel(img, (0, SH - 34, SW, SH + 10), colour=(0, 0, 0), alpha=140, radius=0)
    d = ImageDraw.Draw(img)
    d.line([(0, SH - 34), (SW, SH - 34)], fill=GOLD_DARK)
    d.text((14, SH - 17), text, font=font(SERIF_BOLD, 15), fill=GOLD, anchor="lm")
    if sub:
        d.text((SW - 14, SH - 16), sub, font=font(SERIF_ITALIC, 11), fill=(220, 212, 196), anchor="rm")


def slide_dawn(rng):
    img = gradient((SW, SH), [(0, (40, 60, 120)), (0.45, (236, 150, 110)), (0.7, (255, 214, 150)),
                              (1, (90, 60, 70))])
    img = glow(img, (280, 140), 60, (255, 210, 120), 0.9)
    d = ImageDraw.Draw(img)
    d.ellipse([262, 122, 298, 158], fill=(255, 240, 200))
    fill_below(d, ridge(rng, SW, 140, 30, 0.55), SH, (126, 84, 110))
    fill_below(d, ridge(rng, SW, 160, 26, 0.5), SH, (80, 52, 84))
    fill_below(d, ridge(rng, SW, 186, 12, 0.45), SH, (40, 28, 48))
    for i in range(5):
        x, y = 60 + i * 26, 50 + (i % 2) * 8
        d.arc([x, y, x + 10, y + 6], 200, 340, fill=(40, 30, 50), width=2)
        d.arc([x + 9, y, x + 19, y + 6], 200, 340, fill=(40, 30, 50), width=2)
    caption(img, "Las llanuras de Vael", "al alba")
    return img


def slide_forest(rng):
    img = gradient((SW, SH), [(0, (8, 28, 30)), (0.6, (20, 60, 50)), (1, (6, 18, 14))])
    d = ImageDraw.Draw(img)
    for layer, colour in ((0, (24, 70, 58)), (1, (14, 46, 38)), (2, (6, 24, 20))):
        for _ in range(14 + layer * 4):
            x = rng.uniform(-20, SW + 20)
            base = 150 + layer * 22 + rng.uniform(-6, 6)
            tall = rng.uniform(60, 110) + layer * 10
            wide = tall * 0.32
            for k in range(4):
                t0 = base - tall + k * tall / 5
                d.polygon([(x, t0), (x - wide * (0.5 + k * 0.15), t0 + tall * 0.42),
                           (x + wide * (0.5 + k * 0.15), t0 + tall * 0.42)], fill=colour)
            d.rectangle([x - 3, base - 6, x + 3, base + 30], fill=colour)
    for _ in range(70):
        x, y = rng.uniform(0, SW), rng.uniform(40, SH - 40)
        img = glow(img, (x, y), rng.uniform(4, 9), (200, 255, 120), 0.7) if rng.random() < 0.25 else img
        ImageDraw.Draw(img).point((x, y), fill=(230, 255, 170))
    caption(img, "El bosque de Lúmen", "luciérnagas")
    return img


def slide_sea(rng):
    img = gradient((SW, SH), [(0, (120, 170, 220)), (0.5, (210, 228, 240)), (0.52, (40, 90, 140)),
                              (1, (10, 30, 60))])
    d = ImageDraw.Draw(img)
    for _ in range(6):
        cx, cy = rng.uniform(0, SW), rng.uniform(15, 70)
        for k in range(5):
            r = rng.uniform(10, 22)
            d.ellipse([cx + k * 14 - r, cy - r * 0.6, cx + k * 14 + r, cy + r * 0.6], fill=(246, 248, 252))
    for y in range(116, SH, 5):
        for _ in range(6):
            x = rng.uniform(0, SW)
            d.line([(x, y), (x + rng.uniform(8, 24), y)], fill=(120, 170, 210), width=1)
    # A sailing ship.
    d.polygon([(150, 122), (250, 122), (236, 140), (164, 140)], fill=(70, 40, 26))
    d.line([(200, 122), (200, 52)], fill=(60, 36, 22), width=3)
    d.polygon([(203, 58), (244, 112), (203, 112)], fill=(244, 238, 220))
    d.polygon([(197, 62), (160, 112), (197, 112)], fill=(230, 222, 200))
    d.polygon([(200, 52), (222, 56), (200, 60)], fill=(190, 40, 40))
    caption(img, "El mar de Ossir", "rumbo al este")
    return img


def slide_desert(rng):
    img = gradient((SW, SH), [(0, (250, 196, 120)), (0.5, (255, 226, 170)), (1, (200, 120, 60))])
    img = glow(img, (80, 60), 40, (255, 255, 220), 0.8)
    d = ImageDraw.Draw(img)
    d.ellipse([66, 46, 94, 74], fill=(255, 252, 230))
    d.polygon([(250, 140), (300, 62), (350, 140)], fill=(196, 134, 76))
    d.polygon([(300, 62), (350, 140), (320, 140)], fill=(160, 100, 56))
    d.polygon([(330, 140), (360, 96), (390, 140)], fill=(186, 126, 72))
    for base, colour in ((150, (226, 160, 90)), (176, (208, 140, 74)), (200, (180, 112, 58))):
        fill_below(d, ridge(rng, SW, base, 14, 0.4, step=8), SH, colour)
    for i in range(4):
        x = 60 + i * 18
        d.ellipse([x, 160, x + 10, 168], fill=(90, 56, 30))
        d.line([(x + 3, 168), (x + 3, 176)], fill=(90, 56, 30), width=2)
        d.line([(x + 8, 168), (x + 8, 176)], fill=(90, 56, 30), width=2)
        d.line([(x + 10, 162), (x + 14, 154)], fill=(90, 56, 30), width=2)
    caption(img, "Las arenas de Qadrim", "la caravana")
    return img


def slide_aurora(rng):
    img = gradient((SW, SH), [(0, (4, 8, 24)), (0.7, (14, 30, 60)), (1, (30, 50, 80))])
    d = ImageDraw.Draw(img)
    stars(d, rng, 160, (0, 0, SW, 140))
    layer = Image.new("RGB", img.size)
    ld = ImageDraw.Draw(layer)
    for band, colour in ((0, (40, 200, 120)), (1, (90, 120, 220)), (2, (60, 220, 180))):
        pts = [(x, 50 + band * 18 + 16 * math.sin(x / 47 + band * 1.7)) for x in range(0, SW + 10, 10)]
        for k in range(26):
            c = tuple(int(v * (1 - k / 26) * 0.6) for v in colour)
            ld.line([(x, y + k * 2) for x, y in pts], fill=c, width=3)
    img = ImageChops.add(img, layer.filter(ImageFilter.GaussianBlur(4)))
    d = ImageDraw.Draw(img)
    fill_below(d, ridge(rng, SW, 150, 42, 0.6), SH, (200, 214, 236))
    fill_below(d, ridge(rng, SW, 178, 20, 0.5), SH, (120, 140, 170))
    fill_below(d, ridge(rng, SW, 196, 8, 0.4), SH, (236, 242, 250))
    caption(img, "Los picos de Hielvar", "bajo la aurora")
    return img


def slide_castle(rng):
    img = gradient((SW, SH), [(0, (60, 30, 80)), (0.5, (220, 90, 70)), (0.75, (255, 170, 90)),
                              (1, (60, 30, 40))])
    img = glow(img, (200, 150), 70, (255, 160, 80), 0.8)
    d = ImageDraw.Draw(img)
    fill_below(d, ridge(rng, SW, 170, 18, 0.5), SH, (40, 20, 40))
    d.polygon([(120, 176), (200, 126), (290, 176)], fill=(40, 20, 40))
    for wx, wy in castle(d, 170, 134, (30, 14, 30), 0.8):
        d.rectangle([wx - 1, wy - 1, wx + 1, wy + 2], fill=(255, 210, 120))
    d.line([(196, 50), (196, 70)], fill=(30, 14, 30))
    caption(img, "La fortaleza de Dravin", "al ocaso")
    return img


def slide_cave(rng):
    img = gradient((SW, SH), [(0, (10, 6, 20)), (0.5, (26, 16, 44)), (1, (8, 4, 14))])
    d = ImageDraw.Draw(img)
    for _ in range(30):
        x = rng.uniform(0, SW)
        d.polygon([(x - rng.uniform(6, 14), 0), (x + rng.uniform(6, 14), 0), (x, rng.uniform(20, 60))],
                  fill=(20, 12, 30))
    for _ in range(9):
        x, base = rng.uniform(20, SW - 20), rng.uniform(150, 190)
        hue = rng.choice(((120, 220, 255), (200, 130, 255), (120, 255, 210)))
        img = glow(img, (x, base - 20), 40, hue, 0.45)
        d = ImageDraw.Draw(img)
        for k in range(3):
            hgt = rng.uniform(24, 56)
            off = (k - 1) * rng.uniform(6, 10)
            d.polygon([(x + off - 6, base), (x + off + 6, base), (x + off + 1, base - hgt)], fill=hue)
            d.polygon([(x + off + 1, base - hgt), (x + off + 6, base), (x + off + 1, base)],
                      fill=tuple(int(v * 0.7) for v in hue))
    fill_below(d, ridge(rng, SW, 192, 8, 0.4), SH, (14, 8, 22))
    caption(img, "Las grutas de Cristalia", "donde canta la piedra")
    return img


def slide_islands(rng):
    img = gradient((SW, SH), [(0, (90, 150, 230)), (0.7, (190, 220, 250)), (1, (240, 246, 255))])
    d = ImageDraw.Draw(img)
    for cx, cy, size in ((90, 90, 1.0), (280, 60, 0.7), (330, 140, 0.55)):
        w, h = 80 * size, 22 * size
        d.polygon([(cx - w, cy), (cx + w, cy), (cx + w * 0.3, cy + h * 2.4), (cx - w * 0.2, cy + h * 3)],
                  fill=(110, 80, 60))
        d.ellipse([cx - w, cy - h * 0.6, cx + w, cy + h * 0.6], fill=(80, 150, 70))
        for _ in range(int(6 * size) + 2):
            tx = cx + rng.uniform(-w * 0.7, w * 0.7)
            d.ellipse([tx - 8 * size, cy - 20 * size, tx + 8 * size, cy - 2 * size], fill=(40, 110, 50))
        d.line([(cx + w * 0.1, cy + h * 3), (cx + w * 0.1, cy + h * 3 + 30 * size)], fill=(170, 200, 240),
               width=2)
    for _ in range(8):
        cx, cy = rng.uniform(0, SW), rng.uniform(150, 190)
        for k in range(4):
            r = rng.uniform(14, 26)
            d.ellipse([cx + k * 18 - r, cy - r * 0.5, cx + k * 18 + r, cy + r * 0.5], fill=(255, 255, 255))
    caption(img, "Las islas de Aerith", "sobre las nubes")
    return img


def slide_end(title, sub, success):
    rng = random.Random(99 if success else 66)
    if success:
        img = gradient((SW, SH), [(0, (20, 40, 90)), (0.55, (120, 90, 160)), (1, (250, 190, 120))])
        img = glow(img, (200, 96), 110, (255, 210, 120), 0.8)
    else:
        img = gradient((SW, SH), [(0, (20, 20, 26)), (0.6, (60, 30, 34)), (1, (24, 10, 12))])
    d = ImageDraw.Draw(img)
    stars(d, rng, 90, (0, 0, SW, SH), colours=((255, 240, 200),) if success else ((140, 120, 120),))
    fill_below(d, ridge(rng, SW, 182, 14, 0.5), SH, (30, 20, 40) if success else (12, 8, 10))
    if success:
        for i in range(16):
            a = i * math.pi / 8
            d.line([(200 + math.cos(a) * 30, 90 + math.sin(a) * 30),
                    (200 + math.cos(a) * 60, 90 + math.sin(a) * 60)], fill=(255, 228, 150), width=2)
        d.ellipse([172, 62, 228, 118], outline=GOLD, width=3)
        d.line([(184, 90), (196, 104), (218, 76)], fill=(255, 240, 190), width=5)
    else:
        d.line([(160, 40), (190, 86), (176, 90), (214, 150)], fill=(200, 200, 220), width=3)
        d.ellipse([248, 56, 296, 104], outline=(170, 60, 60), width=3)
        d.line([(260, 68), (284, 92)], fill=(200, 80, 80), width=4)
        d.line([(284, 68), (260, 92)], fill=(200, 80, 80), width=4)
    gilded_text(img, (200, 150), title, font(SERIF_BOLD, 26),
                top=(255, 236, 170) if success else (230, 190, 190),
                bottom=(190, 130, 50) if success else (140, 60, 60))
    d = ImageDraw.Draw(img)
    text_centre(d, (200, 186), sub, font(SERIF_ITALIC, 13), (236, 228, 214), shadow=(0, 0, 0))
    return img


def secret(out):
    rng = random.Random(5)
    w, h = 302, 452
    img = gradient((w, h), [(0, (4, 6, 22)), (0.55, (22, 30, 72)), (0.75, (50, 44, 90)), (1, (8, 8, 20))])
    d = ImageDraw.Draw(img)
    stars(d, rng, 260, (0, 0, w, 300))
    img = glow(img, (151, 150), 90, (255, 230, 150), 0.4)
    d = ImageDraw.Draw(img)
    # A lighthouse on a rock, its beam sweeping the sea.
    beam = Image.new("L", img.size, 0)
    ImageDraw.Draw(beam).polygon([(151, 206), (0, 150), (0, 250)], fill=90)
    ImageDraw.Draw(beam).polygon([(151, 206), (302, 176), (302, 226)], fill=60)
    img.paste((255, 236, 180), (0, 0), beam.filter(ImageFilter.GaussianBlur(6)))
    d = ImageDraw.Draw(img)
    d.polygon([(138, 330), (164, 330), (158, 214), (144, 214)], fill=(230, 226, 220))
    for y in (250, 290):
        d.polygon([(141 - (y - 214) * 0.05, y), (161 + (y - 214) * 0.05, y),
                   (162 + (y - 214) * 0.05, y + 14), (140 - (y - 214) * 0.05, y + 14)], fill=(180, 50, 50))
    d.rectangle([140, 196, 162, 214], fill=(255, 236, 170))
    d.polygon([(136, 196), (166, 196), (151, 178)], fill=(60, 40, 50))
    d.rectangle([134, 214, 168, 218], fill=(40, 30, 40))
    d.polygon([(60, 360), (110, 324), (200, 320), (250, 360)], fill=(20, 18, 30))
    d.rectangle([0, 356, w, h], fill=(10, 18, 40))
    for y in range(360, h, 6):
        for _ in range(5):
            x = rng.uniform(0, w)
            d.line([(x, y), (x + rng.uniform(6, 18), y)], fill=(50, 70, 120))
    gilded_text(img, (151, 50), "¡Lo encontraste!", font(SERIF_BOLD, 24))
    d = ImageDraw.Draw(img)
    text_centre(d, (151, 82), "Un rincón escondido de Orrathel", font(SERIF_ITALIC, 12), (230, 222, 206),
                shadow=(0, 0, 0))
    translucent_panel(img, (24, 388, 278, 440), colour=(0, 0, 0), alpha=150, radius=8)
    d = ImageDraw.Draw(img)
    text_centre(d, (151, 404), "Con cariño, del equipo Quillmark", font(SERIF, 12), GOLD)
    text_centre(d, (151, 424), "(haz clic para volver)", font(SANS, 10), (200, 196, 190))
    img.save(out, "JPEG", quality=92, subsampling=0, optimize=False, progressive=False)


# --- sounds ------------------------------------------------------------------

RATE = 22050


def write_wav(out, samples):
    with wave.open(out, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(s * 32767)))) for s in samples))


def tone(freqs, seconds, decay, volume=0.5, glide_to=None):
    out = []
    n = int(RATE * seconds)
    phase = [0.0] * len(freqs)
    for i in range(n):
        t = i / RATE
        env = math.exp(-t * decay) * min(1.0, i / (RATE * 0.002))
        s = 0.0
        for k, f in enumerate(freqs):
            if glide_to:
                f = f + (glide_to[k] - f) * (i / n)
            phase[k] += 2 * math.pi * f / RATE
            s += math.sin(phase[k]) / (k + 1)
        out.append(s * env * volume)
    fade = int(RATE * 0.004)
    for i in range(fade):
        out[-1 - i] *= i / fade
    return out


def sounds(outdir):
    # Hover: a soft, short tick.
    write_wav(os.path.join(outdir, "cursor1.wav"), tone([1760, 3520], 0.045, 70, 0.35))
    # Select: two rising notes.
    write_wav(os.path.join(outdir, "cursor2.wav"),
              tone([988, 1976], 0.06, 30, 0.45) + tone([1319, 2638], 0.11, 28, 0.45))
    # Cancel: a falling note.
    write_wav(os.path.join(outdir, "cursor3.wav"), tone([660, 1320], 0.16, 14, 0.45, glide_to=[392, 784]))


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(outdir, "roll"), exist_ok=True)
    background(os.path.join(outdir, "bg.jpg"))
    progress_background(os.path.join(outdir, "pbg.jpg"))
    slides = [slide_dawn, slide_forest, slide_sea, slide_desert, slide_aurora, slide_castle, slide_cave,
              slide_islands]
    for i, slide in enumerate(slides):
        slide(random.Random(1000 + i)).save(os.path.join(outdir, "roll", "%d.jpg" % i), "JPEG", quality=90,
                                            subsampling=0, optimize=False, progressive=False)
    slide_end("¡Parche completado!", "Orrathel ya habla castellano", True).save(
        os.path.join(outdir, "roll", "success.jpg"), "JPEG", quality=90, subsampling=0)
    slide_end("El parcheo no terminó", "Revisa el mensaje y vuelve a intentarlo", False).save(
        os.path.join(outdir, "roll", "fail.jpg"), "JPEG", quality=90, subsampling=0)
    secret(os.path.join(outdir, "secret.jpg"))
    sounds(outdir)


if __name__ == "__main__":
    main()
