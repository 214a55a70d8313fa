#!/usr/bin/python3
"""Writes the scaling pages: one HTML page per size (bytes, decimal), made of 100-byte blocks
that each hold one link, so every page has one link per 100 bytes and the same mix of
paragraphs, headings, list items, quotes and emphasis at every size.

  make-scaling-pages.py DIR SIZE...     (writes DIR/scale-SIZE.html)
"""
import os
import sys

BLOCK = 100
HEAD = '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Scaling page</title></head><body>\n'
TAIL = "</body></html>\n"
FILLER = " and more words of plain running text to fill the line out"


def block(i):
    kinds = [
        ("<p>Paragraph {i}: see <a href=\"/section/{s}/page-{i}.html\">entry {i}</a>", "</p>\n"),
        ("<h3>Heading {i} <a href=\"#h{i}\">link</a>", "</h3>\n"),
        ("<ul><li><strong>Item</strong> {i}, <a href=\"https://example.org/item/{i}\">item</a>", "</li></ul>\n"),
        ("<blockquote><em>Quote {i}</em> from <a href=\"../quotes/{s}.html\">a source</a>", "</blockquote>\n"),
    ]
    start, end = kinds[i % len(kinds)]
    # Numbers run to six digits, so every block fits its 100 bytes; pages beyond 100 MB (a
    # million blocks) number their blocks again from 0.
    start = start.format(i=i % 1000000, s=i % 97)
    room = BLOCK - len(start) - len(end)
    if room < 0:
        raise SystemExit("block too long")
    text = (FILLER * 3)[:room]
    return start + text + end


def page(size):
    parts = [HEAD]
    used = len(HEAD) + len(TAIL)
    i = 0
    while used + BLOCK <= size:
        parts.append(block(i))
        used += BLOCK
        i += 1
    rest = size - used
    # The last few bytes (less than one block) are a comment, or spaces when too few for one.
    parts.append("<!--" + " " * (rest - 7) + "-->" if rest >= 7 else " " * rest)
    parts.append(TAIL)
    return "".join(parts)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make-scaling-pages.py DIR SIZE...")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for arg in sys.argv[2:]:
        size = int(arg)
        text = page(size)
        path = os.path.join(out, f"scale-{size}.html")
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="ascii") as fh:
            fh.write(text)
        os.replace(tmp, path)
        print(path)


if __name__ == "__main__":
    main()
