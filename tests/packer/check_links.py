#!/usr/bin/python3
"""Checks a generated site folder without a browser:

    check_links.py <site-dir>

Every .htm page must declare charset windows-1251, decode as Windows-1251,
and every link, image, stylesheet, script and form target it names inside
the site must exist (links leaving the site, such as http:, are not
followed). Every page must be reachable from sources.htm by links or forms. Prints each fault and exits 1 when there is
any, 0 otherwise.
"""
import html.parser
import os
import re
import sys
import urllib.parse

CHARSET = re.compile(rb'<meta[^>]*charset\s*=\s*"?windows-1251', re.I)


class Refs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.refs = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if (tag == "a" and name == "href") or (tag == "img" and name == "src") or \
               (tag == "link" and name == "href") or (tag == "script" and name == "src") or \
               (tag == "form" and name == "action"):
                self.refs.append((tag, value))


def local_target(page, ref, root):
    """The file a reference names, or None when it leaves the site."""
    parts = urllib.parse.urlsplit(ref)
    if parts.scheme or parts.netloc:
        return None
    if not parts.path:
        return page  # a fragment of the same page
    path = urllib.parse.unquote(parts.path)
    target = os.path.normpath(os.path.join(os.path.dirname(page), path))
    return target


def main(root):
    root = os.path.abspath(root)
    faults = []
    pages = []
    for dirpath, _, files in os.walk(root):
        for f in files:
            if f.lower().endswith((".htm", ".html")):
                pages.append(os.path.join(dirpath, f))
    index = os.path.join(root, "sources.htm")
    if index not in pages:
        faults.append(f"{index}: the index page is missing")
    links = {}
    for page in sorted(pages):
        rel = os.path.relpath(page, root)
        data = open(page, "rb").read()
        if not CHARSET.search(data):
            faults.append(f"{rel}: no charset windows-1251 declared")
        try:
            text = data.decode("cp1251")
        except UnicodeDecodeError as e:
            faults.append(f"{rel}: not Windows-1251 text ({e})")
            continue
        parser = Refs()
        parser.feed(text)
        links[page] = []
        for tag, ref in parser.refs:
            target = local_target(page, ref, root)
            if target is None:
                continue
            if os.path.commonpath([root, target]) != root:
                faults.append(f"{rel}: <{tag}> {ref!r} points outside the site")
            elif not os.path.isfile(target):
                faults.append(f"{rel}: <{tag}> {ref!r} does not resolve "
                              f"({os.path.relpath(target, root)} is missing)")
            elif tag in ("a", "form"):
                links[page].append(target)
    # Reachability from the index page.
    seen, todo = set(), [index] if index in links else []
    while todo:
        page = todo.pop()
        if page in seen:
            continue
        seen.add(page)
        todo.extend(t for t in links.get(page, []) if t in links)
    for page in sorted(set(links) - seen):
        faults.append(f"{os.path.relpath(page, root)}: no link from sources.htm leads here")
    for f in faults:
        print(f)
    print(f"{len(pages)} pages checked, {len(faults)} faults")
    return 1 if faults or not pages else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
