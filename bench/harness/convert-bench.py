#!/usr/bin/python3
"""Times an HTML-to-Markdown converter for Python, or a converter command, on the given pages,
with the same arguments and output lines as tolvex-convert-bench:

  convert-bench.py --lib html2text [--runs N] [--warmup N] [--mode corpus|each] FILE...
  convert-bench.py --command 'CMD ARGS' [--runs N] [--warmup N] [--mode corpus|each] FILE...

With --lib the library converts strings already in memory, in this one thread. With --command
each page is one whole run of the command (page on standard input, Markdown on standard
output), so process start-up is part of every page's time; the command runs with the caller's
environment and must not need the network. Files are read before timing starts.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time

MIN_RUN_SECONDS = 0.05


def library_converter(name):
    if name == "html2text":
        import html2text

        def convert(page):
            h = html2text.HTML2Text()
            return h.handle(page["text"])

        return convert, lambda md: len(md.encode("utf-8"))
    sys.exit(f"convert-bench.py: unknown library {name}")


def command_converter(command):
    argv = shlex.split(command)

    def convert(page):
        done = subprocess.run(argv, input=page["bytes"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed on {page['label']} with status {done.returncode}")
        return done.stdout

    return convert, len


def main():
    ap = argparse.ArgumentParser()
    which = ap.add_mutually_exclusive_group(required=True)
    which.add_argument("--lib")
    which.add_argument("--command")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--mode", choices=["corpus", "each"], default="corpus")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    if a.runs < 1 or a.warmup < 0:
        ap.error("--runs must be at least 1 and --warmup at least 0")

    convert, size = library_converter(a.lib) if a.lib else command_converter(a.command)
    pages = []
    for f in a.files:
        try:
            with open(f, "rb") as fh:
                data = fh.read()
        except OSError as e:
            sys.exit(f"convert-bench.py: cannot read {f}: {e.strerror}")
        pages.append({"label": os.path.basename(f), "bytes": data, "text": data.decode("utf-8", "replace")})

    def convert_all(lst):
        for p in lst:
            convert(p)

    def time_runs(lst, repeat):
        for _ in range(a.warmup):
            convert_all(lst)
        times = []
        for _ in range(a.runs):
            start = time.perf_counter()
            for _ in range(repeat):
                convert_all(lst)
            times.append((time.perf_counter() - start) / repeat)
        out = sum(size(convert(p)) for p in lst)
        return statistics.median(times), min(times), max(times), out

    def show(label, nbytes, fig):
        med, lo, hi, out = fig
        print(f"RESULT\t{label}\t{nbytes}\t{med:.9f}\t{lo:.9f}\t{hi:.9f}\t{a.runs}\t{out}", flush=True)

    if a.mode == "corpus":
        show("corpus", sum(len(p["bytes"]) for p in pages), time_runs(pages, 1))
    else:
        for p in pages:
            start = time.perf_counter()
            convert(p)
            once = max(time.perf_counter() - start, 1e-7)
            repeat = max(1, int(MIN_RUN_SECONDS / once))
            show(p["label"], len(p["bytes"]), time_runs([p], repeat))


if __name__ == "__main__":
    main()
