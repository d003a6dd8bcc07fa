#!/usr/bin/python3
"""Writes the sample data set's pictures into a game folder: the console's
character set, a bitmap font in the program's ".fontdat" format, the console
background and the sample map's textures. Everything is drawn here, from
DejaVu (Debian's fonts-dejavu-core) and a few lines of procedural patterns.

    make_base.py BASE_DIR

A file whose bytes would not change is left alone, so a second run writes
nothing and keeps its time stamps."""

import os
import random
import struct
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
MONO = os.path.join(FONT_DIR, "DejaVuSansMono-Bold.ttf")
SANS = os.path.join(FONT_DIR, "DejaVuSans.ttf")


def put(base, name, data):
    path = os.path.join(base, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def tga(image):
    """An uncompressed 32-bit TGA, top row first (descriptor bit 5)."""
    image = image.convert("RGBA")
    w, h = image.size
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 0x28)
    pixels = bytearray()
    for r, g, b, a in image.getdata():
        pixels += bytes((b, g, r, a))
    return header + bytes(pixels)


def charset():
    """256x256: sixteen rows of sixteen 16x16 cells, character c in row c>>4,
    column c&15. The console draws a cell 8 pixels wide and 16 high, so each
    glyph is drawn at that size and stretched across its cell."""
    sheet = Image.new("RGBA", (256, 256), (255, 255, 255, 0))
    font = ImageFont.truetype(MONO, 13)
    for c in range(32, 127):
        cell = Image.new("L", (8, 16), 0)
        d = ImageDraw.Draw(cell)
        left, top, right, bottom = d.textbbox((0, 0), chr(c), font=font)
        d.text(((8 - (right - left)) // 2 - left, -1), chr(c), fill=255, font=font)
        cell = cell.resize((16, 16), Image.BILINEAR)
        glyph = Image.new("RGBA", (16, 16), (255, 255, 255, 255))
        glyph.putalpha(cell)
        sheet.paste(glyph, ((c & 15) * 16, (c >> 4) * 16))
    return sheet


def bitmap_font(point):
    """A font file (256 glyph records of 28 bytes, then the point size, the
    baseline offset and a spare word: 7180 bytes) and its 256x256 picture."""
    font = ImageFont.truetype(SANS, point)
    ascent, descent = font.getmetrics()
    height = ascent + descent
    sheet = Image.new("RGBA", (256, 256), (255, 255, 255, 0))
    alpha = Image.new("L", (256, 256), 0)
    draw = ImageDraw.Draw(alpha)
    records = []
    x, y = 1, 1
    for c in range(256):
        if c < 32 or c > 126:
            records.append(struct.pack("<hhhhiffff", 0, 0, 0, 0, 0, 0, 0, 0, 0))
            continue
        ch = chr(c)
        advance = int(round(font.getlength(ch)))
        left, _, right, _ = draw.textbbox((0, 0), ch, font=font)
        w = max(1, right - left)
        if x + w + 1 > 256:
            x, y = 1, y + height + 2
        draw.text((x - left, y), ch, fill=255, font=font)
        if ch == " ":
            w = 0
        records.append(struct.pack("<hhhhiffff", w, height if w else 0, advance, left, ascent,
                                   x / 256.0, y / 256.0, (x + w) / 256.0, (y + height) / 256.0))
        x += w + 2
    sheet.putalpha(alpha)
    data = b"".join(records) + struct.pack("<iii", height, ascent, 0)
    assert len(data) == 7180
    return data, sheet


def noise_texture(size, base, spread, seed):
    rng = random.Random(seed)
    img = Image.new("RGB", (size, size))
    px = img.load()
    for j in range(size):
        for i in range(size):
            n = rng.randint(-spread, spread)
            px[i, j] = tuple(max(0, min(255, c + n)) for c in base)
    return img


def bricks():
    img = noise_texture(128, (150, 62, 40), 14, 1)
    d = ImageDraw.Draw(img)
    for row in range(8):
        y = row * 16
        d.line([(0, y), (127, y)], fill=(190, 185, 170), width=2)
        shift = 16 if row % 2 else 0
        for col in range(5):
            x = (col * 32 + shift) % 128
            d.line([(x, y), (x, y + 15)], fill=(190, 185, 170), width=2)
    return img


def stone():
    img = noise_texture(128, (60, 80, 140), 18, 2)
    d = ImageDraw.Draw(img)
    for k in range(0, 128, 64):
        d.line([(0, k), (127, k)], fill=(30, 40, 70), width=3)
        d.line([(k, 0), (k, 127)], fill=(30, 40, 70), width=3)
    return img


def tiles():
    img = noise_texture(128, (170, 170, 160), 8, 3)
    d = ImageDraw.Draw(img)
    for k in range(0, 128, 32):
        d.line([(0, k), (127, k)], fill=(90, 90, 85), width=2)
        d.line([(k, 0), (k, 127)], fill=(90, 90, 85), width=2)
    return img


def sky_side(top, bottom):
    img = Image.new("RGB", (128, 128))
    d = ImageDraw.Draw(img)
    for j in range(128):
        t = j / 127.0
        d.line([(0, j), (127, j)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    return img


def console_background():
    return sky_side((18, 24, 48), (6, 8, 16))


SHADERS = """// The sample map's shaders.
textures/sample/sky
{
	qer_editorimage env/sample_sky_ft.tga
	surfaceparm sky
	surfaceparm noimpact
	surfaceparm nomarks
	skyparms env/sample_sky 512 -
	{
		map textures/sample/clouds
		blendfunc add
		tcMod scroll 0.02 0.01
	}
}

textures/sample/stone_glow
{
	{
		map textures/sample/stone
		rgbGen identity
	}
	{
		map $whiteimage
		blendfunc filter
		rgbGen wave sin 0.75 0.25 0 0.5
	}
}

textures/sample/water_flow
{
	cull none
	{
		map textures/sample/stone
		tcMod scroll 0.25 0
	}
}

textures/sample/decal
{
	polygonOffset
	{
		clampmap textures/sample/decal
		blendfunc blend
		rgbGen vertex
	}
}
"""


def clouds():
    rng = random.Random(4)
    img = Image.new("RGB", (128, 128), (0, 0, 0))
    d = ImageDraw.Draw(img)
    for _ in range(40):
        x, y, r = rng.randint(0, 127), rng.randint(0, 127), rng.randint(6, 20)
        g = rng.randint(60, 120)
        d.ellipse([x - r, y - r // 2, x + r, y + r // 2], fill=(g, g, g))
    return img


def decal():
    img = Image.new("RGBA", (64, 64), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse([4, 4, 59, 59], fill=(30, 20, 10, 200))
    d.ellipse([20, 20, 43, 43], fill=(10, 5, 0, 255))
    return img


def rain_streak():
    """A raindrop's streak: white, opaque at the drop and fading up its tail."""
    img = Image.new("RGBA", (8, 32), (255, 255, 255, 0))
    for y in range(32):
        for x in range(8):
            edge = 1.0 - abs(x - 3.5) / 4.0
            img.putpixel((x, y), (230, 235, 255, int(255 * edge * (1.0 - y / 32.0))))
    return img


def fog_noise():
    """Soft grey noise the fog veil's layers drift over."""
    rng = random.Random(7)
    img = Image.new("RGB", (64, 64), (0, 0, 0))
    d = ImageDraw.Draw(img)
    for _ in range(90):
        x, y, r = rng.randint(0, 63), rng.randint(0, 63), rng.randint(4, 14)
        g = rng.randint(40, 160)
        d.ellipse([x - r, y - r, x + r, y + r], fill=(g, g, g))
    return img.filter(ImageFilter.GaussianBlur(3))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_base.py BASE_DIR")
    base = sys.argv[1]
    put(base, "gfx/2d/bigchars.tga", tga(charset()))
    data, sheet = bitmap_font(16)
    put(base, "fonts/dejavu_sans.fontdat", data)
    put(base, "fonts/dejavu_sans.tga", tga(sheet))
    put(base, "gfx/menus/console/console_mp.tga", tga(console_background()))
    put(base, "textures/sample/bricks.tga", tga(bricks()))
    put(base, "textures/sample/stone.tga", tga(stone()))
    put(base, "textures/sample/tiles.tga", tga(tiles()))
    for side in ("rt", "lf", "bk", "ft"):
        put(base, "env/sample_sky_%s.tga" % side, tga(sky_side((70, 120, 210), (180, 210, 240))))
    put(base, "env/sample_sky_up.tga", tga(sky_side((70, 120, 210), (70, 120, 210))))
    put(base, "textures/sample/clouds.tga", tga(clouds()))
    put(base, "textures/sample/decal.tga", tga(decal()))
    put(base, "shaders/sample.shader", SHADERS.encode())
    put(base, "env/sample_sky_dn.tga", tga(sky_side((180, 210, 240), (180, 210, 240))))
    put(base, "gfx/world/rain.tga", tga(rain_streak()))
    put(base, "gfx/world/fog2.tga", tga(fog_noise()))


if __name__ == "__main__":
    main()
