/*
 * Builds the site search: the script the search page runs, the search form for other pages, the
 * search page body, and the index script that the page loads on its first search.
 * SearchIndexScript writes one call of tovSearchData holding the areas, the snippets, and two
 * space-separated strings: the words in sorted order and, at the same positions, each word's
 * snippet list. A list is either gaps in a base-32 code or, after '~', a bitmap of six snippets
 * per character. The script's alphabets are the same strings as kLast, kMore and kBits here. The
 * snippet numbers in the lists are positions in the docs array, so the page finds a result's
 * subject, area and page by that position.
 */
#include "lister/search.h"

#include <algorithm>
#include <numeric>

#include "lister/sitetext.h"

namespace tov {
namespace {

// Digits of a gap, five bits each: kLast writes a number's lowest group and so ends it, kMore
// every higher group. The script maps kLast characters to 32 to 63 to tell the two apart. Neither
// alphabet holds a space or '~', which separate the lists and mark bitmaps.
constexpr char kLast[] = "0123456789abcdefghijklmnopqrstuv";
constexpr char kMore[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ@#$%&=";
// One character per six snippets, standing for the six-bit value of their bits; it has no space,
// so a bitmap never splits the post string.
constexpr char kBits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
constexpr char kBitmapMark = '~';

// The snippet numbers as a bitmap: the mark, then six snippets per
// character (the lowest bit first), up to the last snippet that has the word.
std::string Bitmap(const std::vector<std::uint32_t>& docs) {
  std::string out(1, kBitmapMark);
  if (docs.empty()) return out;
  // Snippets {0, 7}: two characters, bits[0] = 1 and bits[1] = 1 << 1 = 2, giving "~12"; the
  // script reads back (j - 1) * 6 + b = 0 and 7.
  std::vector<std::uint8_t> bits(docs.back() / 6 + 1, 0);
  for (std::uint32_t d : docs)
    bits[d / 6] = static_cast<std::uint8_t>(bits[d / 6] | (1U << (d % 6)));
  for (std::uint8_t b : bits) out.push_back(kBits[b]);
  return out;
}

// Writes v's most significant group first, so a reader adds groups until it meets a kLast digit.
// Example: v = 36 = 1*32 + 4 gives kMore[1] then kLast[4], "B4". Eight places hold the seven
// groups a 32-bit value needs at most.
void AppendNumber(std::string& out, std::uint32_t v) {
  char digits[8];
  int n = 0;
  digits[n++] = kLast[v & 31];
  v >>= 5;
  while (v > 0) {
    digits[n++] = kMore[v & 31];
    v >>= 5;
  }
  while (n > 0) out.push_back(digits[--n]);
}

// Text through AppendJsString between double quotes, as a string literal of the index script.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  AppendJsString(out, text);
  out.push_back('"');
}

// Kept in step with the word rules of sitetext.h: the same word characters
// (ASCII letters, digits, '_', Cyrillic), the same fold (a-z, а-я, ё), the
// same minimum and maximum length.
constexpr std::string_view kScript =
    R"JS(// Site search: looks words up in the index srchidx.js, which is loaded the
// first time a search is made (a script element, so that it also works
// when the site is opened from a folder).
(function () {
  "use strict";
  var MIN = 2, MAX = 24;
  var LAST = "0123456789abcdefghijklmnopqrstuv", MORE = "ABCDEFGHIJKLMNOPQRSTUVWXYZ@#$%&=";
  var BITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
  var digit = new Int8Array(128), bit = new Int8Array(128);
  for (var i = 0; i < 32; i++) { digit[LAST.charCodeAt(i)] = i + 32; digit[MORE.charCodeAt(i)] = i; }
  for (var i = 0; i < 64; i++) bit[BITS.charCodeAt(i)] = i;
  var data = null, words = null, post = null, loading = false, pending = null;

  function fold(c) {
    if (c >= 0x61 && c <= 0x7A) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c === 0x451) return 0x401;
    return c;
  }
  function isWord(c) {
    return (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) ||
        c === 0x5F || (c >= 0x400 && c <= 0x45F);
  }
  function terms(q) {
    var out = [], w = [], n = 0;
    function flush() {
      if (n >= MIN) {
        var s = String.fromCharCode.apply(null, w);
        if (out.indexOf(s) < 0) out.push(s);
      }
      w = []; n = 0;
    }
    for (var i = 0; i < q.length; i++) {
      var c = q.charCodeAt(i);
      if (isWord(c)) { if (n < MAX) w.push(fold(c)); n++; } else if (n > 0) flush();
    }
    if (n > 0) flush();
    return out;
  }
  function lowerBound(t) {
    var lo = 0, hi = words.length;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (words[mid] < t) lo = mid + 1; else hi = mid; }
    return lo;
  }
  // The snippets holding a word that begins with each term: a snippet's
  // count reaches k + 1 when it holds the first k + 1 terms.
  function find(ts) {
    var n = data.docs.length, count = new Uint16Array(n), found = [];
    for (var k = 0; k < ts.length; k++) {
      var t = ts[k], next = k + 1;
      for (var i = lowerBound(t); i < words.length && words[i].lastIndexOf(t, 0) === 0; i++) {
        var s = post[i], v = 0, doc = -1;
        if (s.charCodeAt(0) === 126) {
          for (var j = 1; j < s.length; j++) {
            var bits = bit[s.charCodeAt(j)];
            for (var b = 0; bits !== 0; b++, bits >>= 1) {
              if ((bits & 1) && count[doc = (j - 1) * 6 + b] === k) count[doc] = next;
            }
          }
          continue;
        }
        for (var j = 0; j < s.length; j++) {
          var d = digit[s.charCodeAt(j)];
          if (d >= 32) {
            doc += v * 32 + d - 31;
            v = 0;
            if (count[doc] === k) count[doc] = next;
          } else {
            v = v * 32 + d;
          }
        }
      }
    }
    for (var m = 0; m < n; m++) if (count[m] === ts.length) found.push(m);
    return found;
  }
  function pageOf(doc) {
    var dir = data.areas[doc[3]][1], n = doc[5];
    if (n === 0) return dir + "/" + doc[4] + ".htm";
    return dir + "/" + (n === 1 ? "index.htm" : "index" + n + ".htm");
  }
  function show(q) {
    var status = document.getElementById("tov-status"), list = document.getElementById("tov-results");
    if (!status || !list) return;
    var t0 = performance.now(), ts = terms(q);
    while (list.firstChild) list.removeChild(list.firstChild);
    if (ts.length === 0) {
      status.textContent = q.trim() ? "Type a word of at least " + MIN + " letters." : "";
      status.removeAttribute("data-count");
      return;
    }
    var found = find(ts), shown = Math.min(found.length, 100), items = document.createDocumentFragment();
    for (var i = 0; i < shown; i++) {
      var doc = data.docs[found[i]], li = document.createElement("li"), a = document.createElement("a");
      a.href = pageOf(doc);
      a.textContent = doc[0] || "(no subject)";
      li.appendChild(a);
      var meta = document.createElement("span");
      meta.className = "tov-meta";
      meta.textContent = [data.areas[doc[3]][0], doc[1], doc[2]].filter(Boolean).join(" \u00B7 ");
      li.appendChild(meta);
      items.appendChild(li);
    }
    list.appendChild(items);
    var ms = performance.now() - t0;
    status.textContent = (found.length === 0 ? "Nothing found" :
        found.length + (found.length === 1 ? " snippet" : " snippets") + " found" +
        (shown < found.length ? ", the first " + shown + " shown" : "")) +
        " (" + ms.toFixed(1) + " ms)";
    status.setAttribute("data-count", String(found.length));
    status.setAttribute("data-ms", ms.toFixed(3));
  }
  function withIndex(q) {
    if (data) { show(q); return; }
    pending = q;
    if (loading) return;
    loading = true;
    var status = document.getElementById("tov-status");
    if (status) status.textContent = "Loading the index\u2026";
    var s = document.createElement("script");
    s.src = "srchidx.js";
    s.charset = "windows-1251";
    s.onerror = function () { if (status) status.textContent = "The search index could not be loaded."; };
    document.head.appendChild(s);
  }
  window.tovSearchData = function (d) {
    data = d;
    words = d.words ? d.words.split(" ") : [];
    post = d.post ? d.post.split(" ") : [];
    // Part of loading: one pass over the longest list of each kind, so that
    // the engine has compiled the search before the first query comes.
    var dense = -1, sparse = -1;
    for (var i = 0; i < post.length; i++) {
      if (post[i].charCodeAt(0) === 126) { if (dense < 0 || post[i].length > post[dense].length) dense = i; }
      else if (sparse < 0 || post[i].length > post[sparse].length) sparse = i;
    }
    if (dense >= 0) find([words[dense]]);
    if (sparse >= 0) find([words[sparse]]);
    if (pending !== null) show(pending);
  };
  document.addEventListener("DOMContentLoaded", function () {
    var input = document.getElementById("tov-q");
    if (!input) return;
    var q = new URLSearchParams(location.search).get("q") || "";
    input.value = q;
    if (q) withIndex(q);
    input.addEventListener("input", function () { withIndex(input.value); });
    var form = input.form;
    if (form) form.addEventListener("submit", function (e) {
      e.preventDefault();
      withIndex(input.value);
      if (history.replaceState) history.replaceState(null, "", "?q=" + encodeURIComponent(input.value));
    });
  });
})();
)JS";

}  // namespace

// A view of the constant script text, valid for the whole run.
std::string_view SearchScript() { return kScript; }

// prefix goes before search.htm in the form's action; the form sends its words as the q parameter,
// which the search page's script reads when the page loads.
std::string SearchBox(std::string_view prefix) {
  std::string out = "<form class=\"tov-search\" action=\"";
  out += prefix;
  out +=
      "search.htm\" method=\"get\" accept-charset=\"UTF-8\" role=\"search\">"
      "<input type=\"search\" name=\"q\" placeholder=\"Search snippets\" "
      "aria-label=\"Search snippets\"><button type=\"submit\">Search</button></form>";
  return out;
}

// The ids tov-q, tov-status and tov-results are the ones the script looks up, and show does
// nothing without them; the script is loaded last, from search.js.
std::string SearchPageContent() {
  return "<h1>Search</h1>\r\n"
         "<form class=\"tov-search tov-search-page\" action=\"search.htm\" method=\"get\" "
         "accept-charset=\"UTF-8\" role=\"search\">"
         "<input type=\"search\" name=\"q\" id=\"tov-q\" autofocus autocomplete=\"off\" "
         "placeholder=\"Words of a title, author, area or source\" aria-label=\"Search snippets\">"
         "<button type=\"submit\">Search</button></form>\r\n"
         "<p id=\"tov-status\" class=\"tov-status\" aria-live=\"polite\"></p>\r\n"
         "<ol id=\"tov-results\" class=\"tov-results\"></ol>\r\n"
         "<script src=\"search.js\"></script>\r\n";
}

std::string SearchIndexScript(const std::vector<SiteArea>& areas, const std::vector<SiteDoc>& docs,
                              const std::vector<std::string>& words) {
  // Each area is written as [id, dir]; a snippet's area field is an index into this array.
  std::string out = "tovSearchData({\"areas\":[";
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('[');
    AppendQuoted(out, areas[i].id);
    out.push_back(',');
    AppendQuoted(out, areas[i].dir);
    out.push_back(']');
  }
  out += "],\n\"docs\":[";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const SiteDoc& d = docs[i];
    // Each snippet is written as [subject, from, date, area index, project, page]. One with its
    // own page gets its project and page 0, the others an empty project and their list page
    // number; that is how the script's pageOf picks the link.
    out += i > 0 ? ",\n[" : "\n[";
    AppendQuoted(out, d.subj);
    out.push_back(',');
    AppendQuoted(out, d.from);
    out.push_back(',');
    AppendQuoted(out, d.date);
    out += ',' + std::to_string(d.area) + ',';
    AppendQuoted(out, d.own_page ? d.project : std::string());
    out += ',' + std::to_string(d.own_page ? 0 : d.list_page) + ']';
  }
  // Postings per word, in snippet order.
  std::vector<std::vector<std::uint32_t>> postings(words.size());
  // Snippets are visited in order, so each word's list ascends, which the gaps below need; every
  // word id must be below words.size().
  for (std::size_t i = 0; i < docs.size(); ++i)
    for (std::uint32_t w : docs[i].words) postings[w].push_back(static_cast<std::uint32_t>(i));
  std::vector<std::uint32_t> order(words.size());
  std::iota(order.begin(), order.end(), 0U);
  // The script's lowerBound searches this order with JavaScript's < and takes every following word
  // that begins with the term, so the WordLess order is what that search relies on.
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return WordLess(words[a], words[b]); });
  std::string list, post;
  bool first = true;
  for (std::uint32_t w : order) {
    // Words no snippet holds are left out of both strings at once, so the two stay aligned by
    // position.
    if (postings[w].empty()) continue;
    if (!first) {
      list.push_back(' ');
      post.push_back(' ');
    }
    first = false;
    list += words[w];
    // Gaps for a word in few snippets, a bitmap for one in many: whichever
    // is shorter.
    std::string gaps;
    // prev starts at -1 so the first gap is the first snippet's number itself. Example: snippets 3
    // and 40 give gaps 3 and 36, written "3B4"; the script starts doc at -1 and adds gap + 1 each
    // time.
    std::int64_t prev = -1;
    for (std::uint32_t doc : postings[w]) {
      AppendNumber(gaps, static_cast<std::uint32_t>(doc - prev - 1));
      prev = doc;
    }
    // The bitmap's length: the mark plus one character per six snippets up to the last. If all of
    // snippets 0 to 11 hold the word, the gaps "000000000000" take 12 characters against a bitmap
    // of 2 + 11 / 6 = 3, so the bitmap is used; on a tie the gaps stay.
    const std::size_t bitmap_size = 2 + postings[w].back() / 6;
    post += bitmap_size < gaps.size() ? Bitmap(postings[w]) : gaps;
  }
  out += "],\n\"words\":";
  // Both strings are quoted whole; the script splits them at spaces, so word i and list i meet
  // again by position.
  AppendQuoted(out, list);
  out += ",\n\"post\":";
  AppendQuoted(out, post);
  // The file is one call of tovSearchData, the function the search script defines, so loading it
  // as a script element hands the data over.
  out += "});\n";
  return out;
}

}  // namespace tov
