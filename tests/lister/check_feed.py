#!/usr/bin/python3
"""Checks an Atom feed written by the lister:

    check_feed.py <feed.xml> [<expected entries>]

The rules of Atom 1.0 that matter to a reader: the file is well-formed
UTF-8 XML whose root is atom:feed; the feed and every entry have exactly
one id (an absolute IRI), title and updated (an RFC 3339 date-time); ids
are unique; the feed has an author unless every entry has one; every entry
has a link with an href; links are absolute when the feed's self link is.
Prints each fault and exits 1 when there is any.
"""
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2005/Atom}"
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$")


def one(el, name, where, faults):
    found = el.findall(NS + name)
    if len(found) != 1:
        faults.append(f"{where}: {len(found)} <{name}> elements, need exactly one")
        return None
    return found[0]


def main(path, expected):
    faults = []
    raw = open(path, "rb").read()
    try:
        raw.decode("utf-8")
        root = ET.fromstring(raw)
    except (UnicodeDecodeError, ET.ParseError) as e:
        print(f"{path}: not well-formed UTF-8 XML: {e}")
        return 1
    if root.tag != NS + "feed":
        print(f"{path}: the root is {root.tag}, not atom:feed")
        return 1
    entries = root.findall(NS + "entry")
    ids = []
    self_link = None
    for link in root.findall(NS + "link"):
        if link.get("rel") == "self":
            self_link = link.get("href")
    absolute = bool(self_link and urllib.parse.urlsplit(self_link).scheme)
    for el, where in [(root, "feed")] + [(e, f"entry {i + 1}") for i, e in enumerate(entries)]:
        ident = one(el, "id", where, faults)
        if ident is not None:
            ids.append(ident.text or "")
            if not urllib.parse.urlsplit(ident.text or "").scheme:
                faults.append(f"{where}: id {ident.text!r} is not an absolute IRI")
        title = one(el, "title", where, faults)
        if title is not None and title.text is None and where != "feed":
            faults.append(f"{where}: empty title")
        updated = one(el, "updated", where, faults)
        if updated is not None and not RFC3339.match(updated.text or ""):
            faults.append(f"{where}: updated {updated.text!r} is not an RFC 3339 date-time")
        if where != "feed":
            links = [l for l in el.findall(NS + "link") if l.get("href")]
            if not links:
                faults.append(f"{where}: no link")
            for l in links:
                if absolute and not urllib.parse.urlsplit(l.get("href")).scheme:
                    faults.append(f"{where}: link {l.get('href')!r} is relative in a feed with "
                                  "absolute links")
            for a in el.findall(NS + "author"):
                if not (a.findtext(NS + "name") or "").strip():
                    faults.append(f"{where}: author without a name")
    if len(set(ids)) != len(ids):
        faults.append("ids are not unique")
    if not root.findall(NS + "author") and not all(e.findall(NS + "author") for e in entries):
        faults.append("the feed has no author and not every entry has one")
    if expected is not None and len(entries) != expected:
        faults.append(f"{len(entries)} entries, expected {expected}")
    for f in faults:
        print(f)
    print(f"{len(entries)} entries checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else None))
