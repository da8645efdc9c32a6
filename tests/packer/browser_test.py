#!/usr/bin/python3
"""Opens a generated site in headless Chromium:

    browser_test.py <site-dir> <artifact-dir> [<snippet-sources>]

Loads every page of the site in the browser and checks that it loaded as
Windows-1251, that every image inside the site decoded, that every
stylesheet applied, that every link inside the site resolves, and that the
Cyrillic texts of the sources (area descriptions, snippet subjects) appear
as Cyrillic in the rendered text, with no replacement characters.
Screenshots of sources.htm and of one snippet page with Cyrillic text are
written to <artifact-dir>.

Installs Debian's chromium when it is missing (needs root or password-less
sudo). Exits 77 (skipped) with a message when chromium cannot be installed,
1 on any fault, 0 when everything passed.
"""
import base64
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

SKIP = 77
SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                       "snippets")
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-dev-shm-usage", "--hide-scrollbars", "--mute-audio"]


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def install_chromium():
    cmd = ["apt-get", "install", "-y", "-q", "chromium"]
    if os.geteuid() != 0:
        if not shutil.which("sudo"):
            return "not root and no sudo"
        cmd = ["sudo", "-n"] + cmd
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    print("installing chromium:", " ".join(cmd), flush=True)
    r = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        upd = (["sudo", "-n"] if os.geteuid() != 0 else []) + ["apt-get", "update", "-q"]
        subprocess.run(upd, env=env, capture_output=True)
        r = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        return (r.stderr or r.stdout).strip().splitlines()[-1:] or ["apt-get failed"]
    return None


def run_chromium(chromium, args, timeout=180):
    with tempfile.TemporaryDirectory(prefix="tov-chromium-") as profile:
        cmd = [chromium] + FLAGS + [f"--user-data-dir={profile}"] + args
        return subprocess.run(cmd, capture_output=True, timeout=timeout)


def expected_texts(sources):
    """Cyrillic texts of the sources: area description per area folder name
    (lower-case identifier) and subject per snippet page."""
    areas, subjects = {}, {}
    for folder in sorted(os.listdir(sources)):
        d = os.path.join(sources, folder)
        area_file = os.path.join(d, "AREA.txt")
        if not os.path.isfile(area_file):
            continue
        head = dict(re.findall(r"^(\w+):\s*(.*?)\s*$", open(area_file, encoding="utf-8").read(),
                               re.M))
        area = head["Id"].lower()
        areas[area] = head["Description"]
        for f in sorted(os.listdir(d)):
            if not f.endswith(".txt") or f == "AREA.txt":
                continue
            text = open(os.path.join(d, f), encoding="utf-8").read().split("\n\n", 1)[0]
            h = dict(re.findall(r"^(\w+):\s*(.*?)\s*$", text, re.M))
            project = h.get("Attachment", h.get("Project", f[:-4])).split(".")[0].lower()
            has_page = "{>$description" in text_all(os.path.join(d, f)).lower()
            subjects[f"{area}/{project}.htm"] = (h["Subj"], has_page)
    return areas, subjects


def text_all(path):
    return open(path, encoding="utf-8").read()


# Runs inside the browser: every site page in an iframe; after they loaded,
# checks each one and leaves the findings, base64-encoded JSON, in #result.
CHECKER = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<pre id="result">pending</pre>
<script>
const pages = %(pages)s;
function exists(url) {
  try {
    const x = new XMLHttpRequest();
    x.open('GET', url, false);
    x.send();
    return x.status === 0 || x.status === 200 ? x.responseText.length >= 0 : false;
  } catch (e) { return false; }
}
window.addEventListener('load', () => {
  const out = [];
  for (const f of document.querySelectorAll('iframe')) {
    const r = {page: f.dataset.page, faults: []};
    let d;
    try { d = f.contentDocument; } catch (e) { r.faults.push('not readable: ' + e); }
    if (!d || !d.body) { r.faults.push('did not load'); out.push(r); continue; }
    r.charset = d.characterSet;
    r.title = d.title;
    r.text = d.body.innerText;
    for (const img of d.images) {
      if (!img.complete || img.naturalWidth === 0) r.faults.push('image did not load: ' + img.src);
    }
    for (const l of d.querySelectorAll('link[rel=stylesheet]')) {
      if (!l.sheet) r.faults.push('stylesheet did not load: ' + l.href);
    }
    r.links = 0;
    for (const a of d.querySelectorAll('a[href]')) {
      const u = new URL(a.getAttribute('href'), d.URL);
      if (u.protocol !== 'file:') continue;
      r.links++;
      if (!exists(u.href)) r.faults.push('link does not resolve: ' + a.getAttribute('href'));
    }
    out.push(r);
  }
  document.getElementById('result').textContent =
      btoa(unescape(encodeURIComponent(JSON.stringify(out))));
});
</script>
%(frames)s
</body></html>
"""


def main(site, artifacts, sources):
    site = os.path.abspath(site)
    if not os.path.isfile(os.path.join(site, "sources.htm")):
        print(f"{site}/sources.htm is missing: build the site first")
        return 1
    chromium = find_chromium()
    if not chromium:
        why = install_chromium()
        chromium = find_chromium()
        if not chromium:
            print(f"SKIPPED: chromium is not installed and could not be installed ({why})")
            return SKIP
    print("browser:", subprocess.run([chromium, "--version"], capture_output=True,
                                     text=True).stdout.strip(), flush=True)

    pages = sorted(os.path.relpath(os.path.join(dp, f), site)
                   for dp, _, fs in os.walk(site) for f in fs if f.endswith(".htm"))
    frames = "\n".join(
        f'<iframe data-page="{html.escape(p)}" '
        f'src="file://{urllib.parse.quote(os.path.join(site, p))}"></iframe>' for p in pages)
    faults = []
    with tempfile.TemporaryDirectory(prefix="tov-check-") as tmp:
        checker = os.path.join(tmp, "check.html")
        with open(checker, "w", encoding="utf-8") as f:
            f.write(CHECKER % {"pages": json.dumps(pages), "frames": frames})
        r = run_chromium(chromium, ["--allow-file-access-from-files", "--virtual-time-budget=20000",
                                    "--dump-dom", "file://" + checker], timeout=600)
    dom = r.stdout.decode("utf-8", "replace")
    m = re.search(r'<pre id="result">([A-Za-z0-9+/=]+)</pre>', dom)
    if not m:
        print("the checker page gave no result; chromium said:")
        print(r.stderr.decode("utf-8", "replace")[-3000:])
        return 1
    results = json.loads(base64.b64decode(m.group(1)).decode("utf-8"))

    areas, subjects = expected_texts(sources)
    seen = set()
    for res in results:
        page = res["page"]
        seen.add(page)
        for fault in res["faults"]:
            faults.append(f"{page}: {fault}")
        if res.get("charset", "").lower() != "windows-1251":
            faults.append(f"{page}: loaded as {res.get('charset')}, not windows-1251")
        text = res.get("text", "")
        if "\ufffd" in text:
            faults.append(f"{page}: replacement characters in the rendered text")
        if page == "sources.htm":
            for area, descr in areas.items():
                if descr not in text:
                    faults.append(f"sources.htm: area description {descr!r} not shown")
        area = page.split("/")[0]
        if page.endswith("/index.htm") and area in areas and areas[area] not in text:
            faults.append(f"{page}: area description {areas[area]!r} not shown")
        if page in subjects and subjects[page][0] not in text:
            faults.append(f"{page}: subject {subjects[page][0]!r} not shown")
    for page in pages:
        if page not in seen:
            faults.append(f"{page}: not checked")
    for p, (subj, has_page) in subjects.items():
        if has_page and p not in pages:
            faults.append(f"{p}: the page of snippet {subj!r} was not written")
    cyrillic_pages = [p for p in subjects if re.search("[а-яА-ЯёЁ]", subjects[p][0]) and p in pages]
    if not cyrillic_pages:
        faults.append("no snippet page with a Cyrillic subject was generated")

    os.makedirs(artifacts, exist_ok=True)
    shots = [("sources.png", "sources.htm")]
    if cyrillic_pages:
        shots.append(("snippet.png", cyrillic_pages[0]))
    for name, page in shots:
        out = os.path.join(artifacts, name)
        if os.path.exists(out):
            os.remove(out)
        run_chromium(chromium, ["--window-size=1200,1000", f"--screenshot={out}",
                                "file://" + os.path.join(site, page)])
        if not os.path.isfile(out) or os.path.getsize(out) < 1000:
            faults.append(f"{page}: no screenshot was made")
        else:
            print(f"screenshot of {page}: {out}")

    for f in faults:
        print(f)
    print(f"{len(pages)} pages checked in the browser, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else SOURCES))
