#!/usr/bin/python3
"""Searches a generated site in headless Chromium:

    search_browser_test.py <site-dir>            the example site
    search_browser_test.py --bench <site-dir>    a generated benchmark site

Opens search.htm?q=... for each query, once from the file path and once
over a local HTTP server on 127.0.0.1, and reads the results from the
page: the count on the status line and the subjects listed. The example
site's queries find known snippets by Latin and Cyrillic words in either
case (with Ё), and two words find fewer snippets than one. Prints the
query time the page measured for each query (the time from the query to
the listed results, the index already loaded) and the largest one.

Exits 77 (skipped) when chromium is missing, 1 on any fault, 0 otherwise.
"""
import functools
import html
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

SKIP = 77
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-dev-shm-usage", "--mute-audio"]

# query, subjects that must be among the results, subjects that must not
EXAMPLE_QUERIES = [
    ("поиск", ["Двоичный поиск без ошибки переполнения"], []),
    ("ПОИСК", ["Двоичный поиск без ошибки переполнения"], []),
    ("lower_bound", ["Двоичный поиск без ошибки переполнения"], []),
    ("LOWER_BOUND", ["Двоичный поиск без ошибки переполнения"], []),
    ("crc", ["CRC-32 with a 256-entry table"], []),
    ("ЖЁЛТЫЙ", ["Цветной PROMPT через ANSI.SYS"], []),
    ("жёлт", ["Цветной PROMPT через ANSI.SYS"], []),
    ("int", ["CRC-32 with a 256-entry table", "Двоичный поиск без ошибки переполнения"], []),
    ("int переполнения", ["Двоичный поиск без ошибки переполнения"],
     ["CRC-32 with a 256-entry table"]),
    ("Морозова upcase", ["UpCase для русских букв в кодировке 866"], []),
    ("nosuchwordanywhere", [], None),
]
# A word in every snippet, one in some, a number prefix and two words.
BENCH_QUERIES = [("int", [], []), ("snippet 123", [], []), ("buffer count index", [], []),
                 ("СТРОКА", [], []), ("файл строка ptr 42", [], [])]


def run_chromium(chromium, url):
    with tempfile.TemporaryDirectory(prefix="tov-chromium-") as profile:
        cmd = [chromium] + FLAGS + [f"--user-data-dir={profile}", "--virtual-time-budget=30000",
                                    "--dump-dom", url]
        r = subprocess.run(cmd, capture_output=True, timeout=300)
    return r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def results(dom):
    status = re.search(r'<p id="tov-status"[^>]*>', dom)
    count = re.search(r'data-count="(\d+)"', status.group(0)) if status else None
    ms = re.search(r'data-ms="([\d.]+)"', status.group(0)) if status else None
    subjects = [html.unescape(s) for s in re.findall(r'<li><a href="[^"]*">(.*?)</a>', dom)]
    hrefs = re.findall(r'<li><a href="([^"]*)">', dom)
    return (int(count.group(1)) if count else None, float(ms.group(1)) if ms else None,
            subjects, hrefs)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main(site, bench):
    site = os.path.abspath(site)
    if not os.path.isfile(os.path.join(site, "search.htm")):
        print(f"{site}/search.htm is missing: build the site with Search = Yes first")
        return 1
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIPPED: chromium is not installed")
        return SKIP
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Quiet, directory=site))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    bases = {"file": "file://" + urllib.parse.quote(site) + "/",
             "http": f"http://127.0.0.1:{server.server_address[1]}/"}
    faults, times, counts = [], [], {}
    try:
        for query, must, must_not in (BENCH_QUERIES if bench else EXAMPLE_QUERIES):
            for how, base in bases.items():
                url = base + "search.htm?q=" + urllib.parse.quote(query)
                dom, err = run_chromium(chromium, url)
                count, ms, subjects, hrefs = results(dom)
                tag = f"{how} {query!r}"
                if count is None:
                    faults.append(f"{tag}: no result on the page; chromium said: {err[-500:]}")
                    continue
                counts[(how, query)] = count
                print(f"{tag}: {count} found in {ms:.2f} ms", flush=True)
                times.append(ms)
                for s in must:
                    if s not in subjects:
                        faults.append(f"{tag}: {s!r} not among {subjects}")
                for s in must_not or []:
                    if s in subjects:
                        faults.append(f"{tag}: {s!r} should not be found")
                if must_not is None and count != 0:
                    faults.append(f"{tag}: {count} found, none expected")
                if count < len(subjects) or (count <= 100 and count != len(subjects)):
                    faults.append(f"{tag}: count {count} does not match {len(subjects)} listed")
                for h in hrefs:
                    if not os.path.isfile(os.path.join(site, urllib.parse.unquote(h))):
                        faults.append(f"{tag}: result link {h} does not resolve")
    finally:
        server.shutdown()
        server.server_close()
    if not bench:
        for how in bases:
            one, two = counts.get((how, "int")), counts.get((how, "int переполнения"))
            if one is not None and two is not None and not two < one:
                faults.append(f"{how}: two words found {two}, not fewer than one word ({one})")
    for f in faults:
        print(f)
    if times:
        print(f"largest query time {max(times):.2f} ms over {len(times)} queries")
    print(f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    bench = bool(args) and args[0] == "--bench"
    if bench:
        args = args[1:]
    if len(args) != 1:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(args[0], bench))
