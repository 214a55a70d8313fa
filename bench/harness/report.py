#!/usr/bin/python3
"""Turns the results of bench/compare-converters and bench/compare-crawlers into a table on
standard output and, with --docs DIR, into that script's section of DIR/PERFORMANCE.md and its
PNG plots (drawn with gnuplot).

  report.py converters --results DIR [--docs DIR]
  report.py crawlers --results DIR [--docs DIR]

Each script owns one section of PERFORMANCE.md, between a BEGIN and an END marker line; the
rest of the file is left as it is. Files are written whole to a temporary name and renamed.
"""
import argparse
import datetime
import os
import statistics
import subprocess
import sys

MB = 1e6  # figures are in decimal megabytes


def read_tsv(path):
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path, encoding="utf-8") as fh:
        for line in fh:
            line = line.rstrip("\n")
            if line:
                rows.append(line.split("\t"))
    return rows


def read_text(path, default=""):
    try:
        with open(path, encoding="utf-8") as fh:
            return fh.read().strip()
    except OSError:
        return default


def write_atomically(path, data, binary=False):
    tmp = path + ".tmp"
    with open(tmp, "wb" if binary else "w", **({} if binary else {"encoding": "utf-8"})) as fh:
        fh.write(data)
        fh.flush()
        os.fsync(fh.fileno())
    os.replace(tmp, path)


def table(header, rows, align=None):
    """A Markdown table; `align` is a string of 'l'/'r' per column."""
    align = align or "l" * len(header)
    widths = [max(len(str(c)) for c in col) for col in zip(header, *rows)]

    def fmt(cells):
        out = []
        for c, w, a in zip(cells, widths, align):
            c = str(c)
            out.append(c.rjust(w) if a == "r" else c.ljust(w))
        return "| " + " | ".join(out) + " |"

    sep = "| " + " | ".join(("-" * (w - 1) + ":") if a == "r" else "-" * w for w, a in zip(widths, align)) + " |"
    return "\n".join([fmt(header), sep] + [fmt(r) for r in rows])


def fmt_num(x, digits=3):
    """A figure with about `digits` significant digits, no exponent."""
    if x == 0:
        return "0"
    mag = 0
    v = abs(x)
    while v >= 10:
        v /= 10
        mag += 1
    while v < 1:
        v *= 10
        mag -= 1
    decimals = max(0, digits - 1 - mag)
    return f"{x:,.{decimals}f}"


def fmt_size(n):
    n = int(n)
    for unit, div in (("MB", 1_000_000), ("KB", 1000)):
        if n >= div and n % (div // 10 or 1) == 0:
            return f"{n / div:g} {unit}"
    return f"{n} B"


def gnuplot(script, results_dir):
    done = subprocess.run(["gnuplot"], input=script, text=True, cwd=results_dir, capture_output=True)
    if done.returncode != 0:
        sys.exit(f"report.py: gnuplot failed: {done.stderr.strip()}")


def replace_section(doc_path, name, body, title_if_new, writer=None):
    writer = writer or f"bench/compare-{name}"
    begin = f"<!-- BEGIN {name}: written by {writer}, edits here are replaced -->"
    end = f"<!-- END {name} -->"
    text = read_text(doc_path, None)
    if text is None:
        text = title_if_new
    section = f"{begin}\n{body.rstrip()}\n{end}"
    b = text.find("<!-- BEGIN " + name + ":")
    e = text.find(end)
    if b != -1 and e != -1 and e > b:
        text = text[:b] + section + text[e + len(end):]
    else:
        text = text.rstrip() + "\n\n" + section + "\n"
    write_atomically(doc_path, text.rstrip() + "\n")


NEW_DOC = """# Performance

How fast Tolvex converts and crawls, measured side by side with the tools a user would pick
instead, on the same pages, on the same machine, in one run. Both sections below are written by
the scripts that measure them; run them again to repeat the figures:

```sh
bench/compare-converters     # HTML to Markdown: the page corpus and the scaling pages
bench/compare-crawlers       # a local copy of a documentation site, crawled over 127.0.0.1
```
"""


def machine_block(results):
    rows = [r for r in read_tsv(os.path.join(results, "machine.txt")) if len(r) == 2]
    return "\n".join(f"- {k}: {v}" for k, v in rows)


# ---------------------------------------------------------------------------------------------
# Converters


def converters(results, docs):
    kinds = read_tsv(os.path.join(results, "converters.tsv"))
    versions = dict((r[0], r[1]) for r in read_tsv(os.path.join(results, "versions.tsv")) if len(r) >= 2)
    runs = read_text(os.path.join(results, "runs.txt"), "?")
    npages = read_text(os.path.join(results, "corpus-pages.txt"), "?")

    corpus = {}
    scale = {}
    for name, kind in kinds:
        rows = [r for r in read_tsv(os.path.join(results, f"corpus-{name}.tsv")) if r[0] == "RESULT"]
        if rows:
            r = rows[0]
            corpus[name] = {"bytes": int(r[2]), "median": float(r[3]), "min": float(r[4]), "max": float(r[5]), "out": int(r[7])}
        scale[name] = []
        for r in read_tsv(os.path.join(results, f"scale-{name}.tsv")):
            if r[0] == "RESULT":
                scale[name].append({"size": int(r[2]), "median": float(r[3]), "out": int(r[7]), "skipped": None})
            elif r[0] == "SKIPPED":
                scale[name].append({"size": int(r[2]), "median": None, "out": 0, "skipped": int(r[3])})
            elif r[0] == "FAILED":
                scale[name].append({"size": int(r[2]), "median": None, "out": 0, "skipped": None, "failed": r[3]})

    def mbps(c):
        return c["bytes"] / MB / c["median"] if c["median"] > 0 else 0.0

    # A converter that produced no Markdown from non-empty pages has no speed worth showing.
    valid = {n: c for n, c in corpus.items() if c["out"] > 0}
    ours = valid.get("tolvex")
    peers = {n: c for n, c in valid.items() if n != "tolvex"}
    fastest = max(peers, key=lambda n: mbps(peers[n])) if peers else None

    rows = []
    for name, kind in sorted(kinds, key=lambda k: -mbps(corpus[k[0]]) if k[0] in corpus else 0):
        c = corpus.get(name)
        if not c:
            rows.append([name, kind, versions.get(name, ""), "failed", "", "", ""])
            continue
        speed = mbps(c) if c["out"] > 0 else 0.0
        ratio = ""
        if ours and name != "tolvex" and speed > 0:
            ratio = fmt_num(mbps(ours) / speed) + "x"
        rows.append([
            name, kind, versions.get(name, ""),
            fmt_num(speed) if c["out"] > 0 else "no output",
            f"{c['median']:.3f} ({c['min']:.3f} to {c['max']:.3f})",
            fmt_num(c["out"] / 1000), ratio,
        ])
    total = next(iter(corpus.values()))["bytes"] if corpus else 0
    corpus_table = table(
        ["converter", "how it runs", "version", "MB/s", "seconds per pass (min to max)", "Markdown KB", "tolvex is"],
        rows, "lllrrrr")

    sizes = sorted({p["size"] for v in scale.values() for p in v})
    names_in_order = [r[0] for r in rows]
    srows = []
    for name in names_in_order:
        by = {p["size"]: p for p in scale.get(name, [])}
        cells = [name]
        for s in sizes:
            p = by.get(s)
            if not p:
                cells.append("")
            elif p["skipped"] is not None:
                cells.append("skipped")
            elif p.get("failed"):
                cells.append("failed")
            elif p["out"] == 0:
                cells.append("no output")
            else:
                cells.append(fmt_num(p["median"] / s * 1e9))
        srows.append(cells)
    scale_table = table(["ns per byte"] + [fmt_size(s) for s in sizes], srows, "l" + "r" * len(sizes))

    # Targets.
    lines = []
    if ours and fastest:
        need = 3 * mbps(peers[fastest])
        have = mbps(ours)
        verdict = "met" if have >= need else f"missed: {fmt_num(have / need)} of the target, {fmt_num(need / have)}x short"
        lines.append(f"- Corpus speed: tolvex {fmt_num(have)} MB/s; the fastest peer, {fastest}, {fmt_num(mbps(peers[fastest]))} MB/s; "
                     f"the target of 3x that is {fmt_num(need)} MB/s: {verdict}.")
    elif "tolvex" in corpus:
        lines.append("- Corpus speed: tolvex produced no Markdown, so it has no speed to compare.")
    ours_scale = [p for p in scale.get("tolvex", []) if p["median"] and p["out"] > 0]
    empty_scale = [p for p in scale.get("tolvex", []) if p["median"] and p["out"] == 0]
    if len(ours_scale) >= 2:
        per_byte = [p["median"] / p["size"] * 1e9 for p in ours_scale]
        spread = max(per_byte) / min(per_byte)
        lines.append(f"- Time per byte across sizes ({fmt_size(ours_scale[0]['size'])} to {fmt_size(ours_scale[-1]['size'])}): "
                     f"{fmt_num(min(per_byte))} to {fmt_num(max(per_byte))} ns per byte, a spread of {fmt_num(spread)}x "
                     f"({'flat' if spread <= 1.5 else 'not flat'}; flat here means within 1.5x).")
    if empty_scale:
        lines.append("- tolvex returned empty Markdown for the scaling pages of "
                     + ", ".join(fmt_size(p["size"]) for p in empty_scale)
                     + ": those figures are left out of the speed and flatness figures.")
    for name in names_in_order:
        sk = [p for p in scale.get(name, []) if p["skipped"] is not None]
        if sk:
            lines.append(f"- {name}: the scaling pages of {', '.join(fmt_size(p['size']) for p in sk)} were skipped; "
                         f"by extrapolation from the last measured size they would have taken about "
                         f"{', '.join(str(p['skipped']) + ' s' for p in sk)} for the {runs} runs and the warm-up.")

    for name in names_in_order:
        failed = [p for p in scale.get(name, []) if p.get("failed")]
        if failed:
            lines.append(f"- {name}: failed on the scaling page of {fmt_size(failed[0]['size'])} ({failed[0]['failed']}), "
                         f"so the larger pages were not given to it.")

    print(f"Corpus: {npages} pages, {fmt_num(total / MB)} MB; median of {runs} runs after one warm-up pass\n")
    print(corpus_table)
    print("\nScaling pages (one link per 100 bytes), median time per input byte:\n")
    print(scale_table)
    print()
    print("\n".join(lines))

    if not docs:
        return

    # Plots.
    with open(os.path.join(results, "plot-mbps.dat"), "w") as fh:
        for r in rows:
            if r[3] not in ("failed", "no output"):
                fh.write(f'"{r[0]}" {mbps(corpus[r[0]]):.6f}\n')
    series = []
    for name in names_in_order:
        pts = [p for p in scale.get(name, []) if p["median"] and p["out"] > 0]
        if not pts:
            continue
        fn = f"plot-scale-{name}.dat"
        with open(os.path.join(results, fn), "w") as fh:
            for p in pts:
                fh.write(f"{p['size']} {p['median']:.9f}\n")
        series.append((name, fn))
    png_mbps = os.path.join(docs, "perf-converters-mbps.png")
    png_scale = os.path.join(docs, "perf-converters-scaling.png")
    gnuplot(f"""
set terminal pngcairo noenhanced size 900,520 font "sans,11"
set output "{png_mbps}.tmp"
set title "HTML to Markdown on the page corpus ({fmt_num(total / MB)} MB, {npages} pages), one thread"
set ylabel "MB/s (log scale)"
set logscale y
set style fill solid 0.8 border -1
set boxwidth 0.6
set xtics rotate by -25 nomirror
set grid ytics
set yrange [0.5:*]
unset key
plot "plot-mbps.dat" using 0:2:xtic(1) with boxes lc rgb "#3b6ea5", \\
     "" using 0:($2*1.25):(sprintf("%.1f", $2)) with labels
""", results)
    plots = ", ".join(f'"{fn}" using 1:2 with linespoints lw 2 title "{name}"' for name, fn in series)
    gnuplot(f"""
set terminal pngcairo noenhanced size 900,560 font "sans,11"
set output "{png_scale}.tmp"
set title "Time against page size (scaling pages, one link per 100 bytes)"
set xlabel "page size in bytes (log scale)"
set ylabel "seconds per conversion (log scale)"
set logscale xy
set format x "%.0s%c"
set grid
set key left top
plot {plots}
""", results)
    os.replace(png_mbps + ".tmp", png_mbps)
    os.replace(png_scale + ".tmp", png_scale)

    today = datetime.date.today().isoformat()
    body = f"""## Converters

Measured on {today} by `bench/compare-converters` (median of {runs} runs after one warm-up pass).

Machine:

{machine_block(results)}

What each figure is: the converter turns pages that are already in memory into Markdown in
memory, on one thread; MB/s is the input HTML in decimal megabytes divided by the median time
of one pass over all pages. The libraries run in-process (tolvex through its C++ library,
the npm libraries in Node, html2text in Python); pandoc is a command, so each page is one
whole `pandoc --sandbox -f html -t gfm` process and its start-up is part of its time. Every
converter runs in a network namespace with only loopback, so none of them can fetch what a
page references. "tolvex is" is tolvex's MB/s divided by that converter's.

### Page corpus ({npages} real pages, {fmt_num(total / MB)} MB)

{corpus_table}

![MB/s per converter](perf-converters-mbps.png)

### Scaling pages

Generated pages of {fmt_size(sizes[0]) if sizes else '?'} to {fmt_size(sizes[-1]) if sizes else '?'}, one link per 100 bytes
(`bench/harness/make-scaling-pages.py`); median seconds per conversion divided by the page size.

{scale_table}

![time against page size](perf-converters-scaling.png)

### Against the targets

{chr(10).join(lines)}
"""
    replace_section(os.path.join(docs, "PERFORMANCE.md"), "converters", body, NEW_DOC)
    print(f"\nWrote {os.path.join(docs, 'PERFORMANCE.md')}, {png_mbps}, {png_scale}")


# ---------------------------------------------------------------------------------------------
# Crawlers


def crawlers(results, docs, section="crawlers"):
    versions = dict((r[0], r[1]) for r in read_tsv(os.path.join(results, "versions.tsv")) if len(r) >= 2)
    runs = read_text(os.path.join(results, "runs.txt"), "?")
    conns = read_text(os.path.join(results, "connections.txt"), "?")
    wrk = read_tsv(os.path.join(results, "wrk.tsv"))

    by_name = {}
    order = []
    for r in read_tsv(os.path.join(results, "crawls.tsv")):
        name, what, run, status, wall, user, sys_, rss, pages, files = r
        if name not in by_name:
            by_name[name] = []
            order.append(name)
        by_name[name].append({"what": what, "status": int(status), "wall": float(wall), "cpu": float(user) + float(sys_),
                              "rss": int(rss), "pages": int(pages), "files": int(files)})

    # The figures of each crawler are those of its median run by wall time; a crawler with a
    # failed run is shown as failed.
    figs = {}
    for name in order:
        rs = by_name[name]
        failed = [x for x in rs if x["status"] != 0]
        ok = sorted((x for x in rs if x["status"] == 0), key=lambda x: x["wall"])
        if not ok:
            figs[name] = {"failed": True, "what": rs[0]["what"], "status": failed[0]["status"]}
            continue
        m = dict(ok[(len(ok) - 1) // 2])
        m["failed"] = bool(failed)
        m["walls"] = [x["wall"] for x in ok]
        figs[name] = m

    ours = figs.get("tolvex")
    rows = []
    for name in order:
        f = figs[name]
        if f.get("failed") and "wall" not in f:
            rows.append([name, f["what"], "failed (status %d)" % f["status"], "", "", "", "", "", ""])
            continue
        pps = f["pages"] / f["wall"] if f["wall"] > 0 else 0
        ratio = ""
        if ours and "wall" in ours and name != "tolvex" and ours["wall"] > 0:
            ratio = fmt_num(f["wall"] / ours["wall"]) + "x"
        rows.append([
            name + (" (a run failed)" if f["failed"] else ""), f["what"],
            f"{f['wall']:.3f} ({min(f['walls']):.3f} to {max(f['walls']):.3f})",
            str(f["pages"]), str(f["files"]), fmt_num(pps), f"{f['cpu']:.2f}", fmt_num(f["rss"] / 1024), ratio,
        ])
    crawl_table = table(["crawler", "how it runs", "wall s (min to max)", "pages", "files", "pages/s", "CPU s", "peak MB", "tolvex is"],
                        rows, "llrrrrrrr")
    wrk_rows = [[c, t, fmt_num(float(rps)), tps] for c, t, rps, tps in wrk if rps]
    wrk_table = table(["connections", "wrk threads", "requests/s", "transfer/s"], wrk_rows, "rrrr")

    lines = []
    plain = [n for n in ("wget", "wget2", "httrack") if n in figs and "wall" in figs[n] and not figs[n]["failed"]]
    if ours and "wall" in ours and plain:
        best = min(plain, key=lambda n: figs[n]["wall"])
        bw, ow = figs[best]["wall"], ours["wall"]
        if ow <= bw:
            verdict = f"met: tolvex takes {fmt_num(ow / bw)} of {best}'s time"
        else:
            verdict = f"missed: tolvex takes {fmt_num(ow / bw)}x {best}'s time ({ow - bw:.3f} s longer)"
        lines.append(f"- Crawl with conversion: tolvex {ow:.3f} s for {ours['pages']} pages; the fastest plain crawler, {best}, "
                     f"{bw:.3f} s for {figs[best]['pages']} pages: {verdict}.")
        fastest_run = min(plain, key=lambda n: min(figs[n]["walls"]))
        ob, pb = min(ours["walls"]), min(figs[fastest_run]["walls"])
        lines.append(f"- On the fastest single runs: tolvex {ob:.3f} s, {fastest_run} {pb:.3f} s: "
                     + (f"tolvex takes {fmt_num(ob / pb)} of its time." if ob <= pb else f"tolvex takes {fmt_num(ob / pb)}x its time."))
        if ours["pages"] < figs[best]["pages"]:
            lines.append(f"- tolvex wrote {ours['pages']} pages where {best} wrote {figs[best]['pages']}: the counts differ, so compare pages/s as well.")
    elif "tolvex" in figs:
        lines.append("- tolvex's crawl failed, so it has no figure to compare.")
    raw = figs.get("tolvex --raw")
    if ours and "wall" in ours and raw and "wall" in raw and raw["wall"] > 0:
        extra = ours["wall"] / raw["wall"] - 1
        lines.append(f"- Converting every page costs {extra * 100:+.1f}% of wall time over `--raw` ({ours['wall']:.3f} s against "
                     f"{raw['wall']:.3f} s): " + ("within 10%." if extra <= 0.10 else "more than 10%."))
    cpu_parts = [f"{n} {figs[n]['cpu']:.2f} s" for n in order if "cpu" in figs[n]]
    if ours and "cpu" in ours and cpu_parts:
        lines.append("- CPU seconds (user + system) of the median runs: " + ", ".join(cpu_parts) + "; per 1,000 pages: "
                     + ", ".join(f"{n} {figs[n]['cpu'] * 1000 / figs[n]['pages']:.2f} s" for n in order
                                 if "cpu" in figs[n] and figs[n]["pages"] > 0) + ".")
    if wrk_rows and ours and "wall" in ours and ours["wall"] > 0:
        ceiling = max(float(r[2]) for r in wrk if r[2])
        lines.append(f"- The server answered up to {fmt_num(ceiling)} requests/s under wrk; "
                     f"tolvex fetched {fmt_num(ours['pages'] / ours['wall'])} pages/s, so the server was not the limit."
                     if ours["pages"] / ours["wall"] < ceiling / 2 else
                     f"- The server answered up to {fmt_num(ceiling)} requests/s under wrk, near tolvex's rate: the server may be the limit.")

    site = versions.get("site", "?")
    print(f"Site: {site}; {conns} connections where the crawler has a choice; median of {runs} runs\n")
    print(wrk_table)
    print()
    print(crawl_table)
    print()
    print("\n".join(lines))
    if not docs:
        return

    with open(os.path.join(results, "plot-pages.dat"), "w") as fh:
        for name in order:
            f = figs[name]
            if "wall" in f and f["wall"] > 0:
                fh.write(f'"{name}" {f["pages"] / f["wall"]:.3f}\n')
    png_name = "perf-crawlers-pages.png" if section == "crawlers" else f"perf-{section}-pages.png"
    png = os.path.join(docs, png_name)
    gnuplot(f"""
set terminal pngcairo noenhanced size 900,520 font "sans,11"
set output "{png}.tmp"
set title "Crawling a local copy of the site over 127.0.0.1 ({conns} connections where possible)"
set ylabel "pages per second (log scale)"
set logscale y
set style fill solid 0.8 border -1
set boxwidth 0.6
set xtics rotate by -25 nomirror
set grid ytics
set yrange [1:*]
unset key
plot "plot-pages.dat" using 0:2:xtic(1) with boxes lc rgb "#5a8f3c", \\
     "" using 0:($2*1.25):(sprintf("%.0f", $2)) with labels
""", results)
    os.replace(png + ".tmp", png)

    vlist = "\n".join(f"- {k}: {v}" for k, v in versions.items())
    today = datetime.date.today().isoformat()
    start = read_text(os.path.join(results, "start.txt"), "").strip()
    writer = "bench/compare-crawlers" if section == "crawlers" else (
        "bench/compare-crawlers --rust-doc" if section == "crawlers-rust-doc" else f"bench/compare-crawlers --section {section}")
    title = "Crawlers" if section == "crawlers" else (
        "Crawlers on Debian's Rust documentation" if section == "crawlers-rust-doc" else f"Crawlers ({section})")
    starts = f"the page {start} of the site" if start else "the site's first page"
    body = f"""## {title}

Measured on {today} by `{writer}` ({runs} rounds of one run of each crawl; the
figures are those of the run with the median wall time, with the fastest and slowest beside it).

Machine:

{machine_block(results)}

Versions and site:

{vlist}

How it runs: a copy of the site is served by nginx (4 worker processes, access log off) on
127.0.0.1 at a free port; every crawler starts from {starts}, with a fresh output
folder and a fresh private home folder, inside a network namespace that has only loopback. Wall
time is read from the clock around each crawl, to the millisecond; CPU (user + system, child
processes included) and peak memory (the largest resident set of any one process) come from
`/usr/bin/time`. Pages are the HTML files a crawler wrote (the Markdown
files for wget + pandoc, and every file tolvex wrote, which without `--images` are its pages);
files are all the files it wrote.
"tolvex is" is that crawler's wall time divided by tolvex's (with conversion): above 1, tolvex
was faster.

The server's ceiling (wrk, 5 s, every page of the site in turn):

{wrk_table}

The crawls:

{crawl_table}

![pages per second per crawler]({png_name})

### Against the target

{chr(10).join(lines)}
"""
    replace_section(os.path.join(docs, "PERFORMANCE.md"), section, body, NEW_DOC, writer)
    print(f"\nWrote {os.path.join(docs, 'PERFORMANCE.md')}, {png}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["converters", "crawlers"])
    ap.add_argument("--results", required=True)
    ap.add_argument("--docs")
    ap.add_argument("--section", default="crawlers")
    a = ap.parse_args()
    # gnuplot runs in the results folder, so every path handed to it is absolute.
    a.results = os.path.abspath(a.results)
    a.docs = os.path.abspath(a.docs) if a.docs else None
    if a.docs:
        os.makedirs(a.docs, exist_ok=True)
    if a.what == "converters":
        converters(a.results, a.docs)
    else:
        crawlers(a.results, a.docs, a.section)


if __name__ == "__main__":
    main()
