"""A line plot as an SVG file, with the standard library only: one line and
its points for each series, the x values evenly spaced (they are levels such
as 1, 8, 32, 128), the y axis from 0 to a round number above the largest
value."""
import math
from xml.sax.saxutils import escape

WIDTH, HEIGHT = 640, 400
LEFT, RIGHT, TOP, BOTTOM = 80, 150, 40, 50
COLOURS = ("#1f5fa8", "#c4452b", "#2e8b57", "#8a5cb8")


def nice_top(value):
    """The smallest of 1, 2, 2.5 and 5 times a power of ten at or above value."""
    if value <= 0:
        return 1.0
    power = 10 ** math.floor(math.log10(value))
    for step in (1, 2, 2.5, 5, 10):
        if step * power >= value:
            return step * power
    return 10 * power


def write(path, title, xs, series, ylabel="messages/s"):
    top = nice_top(max(max(values) for _, values in series))
    plot_w = WIDTH - LEFT - RIGHT
    plot_h = HEIGHT - TOP - BOTTOM

    def x_at(i):
        return LEFT + (plot_w * i / (len(xs) - 1) if len(xs) > 1 else plot_w / 2)

    def y_at(v):
        return TOP + plot_h - plot_h * v / top

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'viewBox="0 0 %d %d" font-family="sans-serif" font-size="12">' %
           (WIDTH, HEIGHT, WIDTH, HEIGHT),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="22" font-size="14">%s</text>' % (LEFT, escape(title))]
    for k in range(5):
        v = top * k / 4
        y = y_at(v)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' %
                   (LEFT, y, LEFT + plot_w, y))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' %
                   (LEFT - 6, y + 4, "%g" % v))
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' %
               (LEFT, TOP + plot_h, LEFT + plot_w, TOP + plot_h))
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="black"/>' %
               (LEFT, TOP, LEFT, TOP + plot_h))
    for i, x in enumerate(xs):
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' %
                   (x_at(i), TOP + plot_h + 18, escape(str(x))))
    out.append('<text x="%.1f" y="%d" text-anchor="middle">transfers at once</text>' %
               (LEFT + plot_w / 2, HEIGHT - 10))
    out.append('<text x="16" y="%.1f" text-anchor="middle" transform="rotate(-90 16 %.1f)">'
               '%s</text>' % (TOP + plot_h / 2, TOP + plot_h / 2, escape(ylabel)))
    for n, (name, values) in enumerate(series):
        colour = COLOURS[n % len(COLOURS)]
        points = " ".join("%.1f,%.1f" % (x_at(i), y_at(v)) for i, v in enumerate(values))
        out.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>' %
                   (colour, points))
        for i, v in enumerate(values):
            out.append('<circle cx="%.1f" cy="%.1f" r="3.5" fill="%s"><title>%s: %.0f</title>'
                       '</circle>' % (x_at(i), y_at(v), colour, escape(name), v))
        ly = TOP + 10 + 20 * n
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"/>' %
                   (WIDTH - RIGHT + 15, ly, WIDTH - RIGHT + 40, ly, colour))
        out.append('<text x="%d" y="%d">%s</text>' % (WIDTH - RIGHT + 46, ly + 4, escape(name)))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
