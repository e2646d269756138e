#!/usr/bin/python3
"""The report of a run with a failed check, read in a real browser.

browser_test.py EMULATOR PNG_COMPARE SOURCE WORK REFERENCE_PNG

Plays SOURCE/failing.txt (one failed screen check among held ones) in WORK
with --report, opens the page in headless Chromium and reads the DOM its
script left, as a person reads the page: the verdict, the failed row with
its screen, reference and difference pictures, the timeline drawn, the
links leading to files that exist, nothing outside the report folder needed
to show it. Then a screenshot of the page's top is compared with
REFERENCE_PNG, allowing for fonts that render slightly differently
(TVT_UPDATE_REFERENCE=1 writes the reference instead).

Without Chromium the test is skipped (exit 77), unless CI is set in the
environment: there it fails.
"""
import html.parser
import os
import shutil
import subprocess
import sys
import urllib.parse

# The difference picture beside a failed screen check's failure picture.
REQUIRE_DIFFERENCE = True

SKIP = 77
WINDOW = (1000, 1100)  # the screenshot's part of the page: verdict, what ran, timeline
TOLERANCE = 48         # per channel, 0 to 255
MAX_PERMILLE = 15      # pixels that may differ beyond it, per thousand


class Dom(html.parser.HTMLParser):
    """Elements with their attributes, their ancestors' ids and their text."""

    def __init__(self):
        super().__init__()
        self.elements = []  # (tag, attributes, ids of the open ancestors)
        self.open = []      # (tag, id)
        self.texts = {}     # id: text inside
        self.void = {"img", "meta", "br", "link", "input", "hr"}

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        self.elements.append((tag, attributes, [i for _, i in self.open if i]))
        if tag not in self.void:
            self.open.append((tag, attributes.get("id")))
            if attributes.get("id"):
                self.texts.setdefault(attributes["id"], "")

    def handle_startendtag(self, tag, attributes):
        self.elements.append((tag, dict(attributes), [i for _, i in self.open if i]))

    def handle_endtag(self, tag):
        for at in range(len(self.open) - 1, -1, -1):
            if self.open[at][0] == tag:
                del self.open[at:]
                break

    def handle_data(self, data):
        for _, element_id in self.open:
            if element_id:
                self.texts[element_id] += data

    def inside(self, element_id, tag=None, cls=None):
        return [a for t, a, ids in self.elements
                if element_id in ids and (tag is None or t == tag)
                and (cls is None or cls in a.get("class", "").split())]


sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from verdicts import check, failures  # noqa: E402


def chromium_command(profile, *arguments):
    command = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--hide-scrollbars", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return command + list(arguments)


def main():
    emulator, png_compare, source, work, reference = sys.argv[1:6]
    if shutil.which("chromium") is None:
        if os.environ.get("CI"):
            print("chromium is not installed, and in CI this test must run (apt-get install chromium)")
            return 1
        print("skipped: chromium is not installed (apt-get install chromium; scripts/packages.txt lists it)")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "pictures"))
    shutil.copy(os.path.join(source, "failing.txt"), work)
    shutil.copy(os.path.join(source, "..", "scenarios", "pictures", "panel-blue.png"),
                os.path.join(work, "pictures"))
    # Relative paths only, so that the page reads the same in every folder.
    run = subprocess.run([emulator, "--headless", "--keep-going", "--state", "state", "--failure-folder", "failures",
                          "--script", "failing.txt", "--report", "report"], cwd=work,
                         capture_output=True, text=True)
    print(run.stderr, end="")
    check(run.returncode == 1, "the run with a failed check ends with exit status 1 (%d)" % run.returncode)
    folder = os.path.join(work, "report")
    page = os.path.join(folder, "index.html")
    url = "file://" + urllib.parse.quote(os.path.abspath(page))

    dumped = subprocess.run(chromium_command(os.path.join(work, "browser-dom"), "--dump-dom", url),
                            capture_output=True, text=True, timeout=120)
    check(dumped.returncode == 0 and "<html" in dumped.stdout, "chromium dumps the page's DOM")
    dom = Dom()
    dom.feed(dumped.stdout)

    verdict = " ".join(dom.texts.get("verdict", "").split())
    check(verdict.startswith("Failed: failing.txt"), "the verdict says the run failed: " + verdict[:60])
    for figure in ("checks held: 4", "checks failed: 1", "failed insertions: 0", "exit status: 1"):
        check(figure in verdict, "the verdict tells " + figure)

    rows = [a for t, a, _ in dom.elements if t == "tr" and a.get("id") == "line-10"]
    check(len(rows) == 1 and "failed" in rows[0].get("class", "").split(), "line 10's row is marked failed")
    detail = " ".join(dom.texts.get("failure-10", "").split())
    check("expected screen pictures/panel-blue.png logical 0 0 36 16" in detail, "the row tells what was expected")
    check("seen 6 pixels differing" in detail, "the row tells what was seen")
    roles = ["screen", "reference"] + (["difference"] if REQUIRE_DIFFERENCE else [])
    for role in roles:
        images = [a for t, a, ids in dom.elements if t == "img" and "failure-10" in ids and a.get("alt") == role]
        check(len(images) == 1, "the failed row shows the " + role)
        if images:
            check(os.path.isfile(os.path.join(folder, urllib.parse.unquote(images[0]["src"]))),
                  "the %s picture %s is there" % (role, images[0]["src"]))
    held_rows = [a for t, a, _ in dom.elements if t == "tr" and "check" in a.get("class", "").split()
                 and "ok" in a.get("class", "").split()]
    check(len(held_rows) == 4, "four held checks have rows (%d)" % len(held_rows))
    thumbnails = [a for t, a, _ in dom.elements if t == "img" and "thumb" in a.get("class", "").split()]
    check(len(thumbnails) == 5, "each check has a thumbnail of its screen (%d)" % len(thumbnails))

    # The page's script ran: the SVG it builds is in the DOM.
    svgs = dom.inside("timeline", "svg")
    check(len(svgs) == 1, "the timeline's script drew an SVG")
    series = dom.inside("timeline", cls="series")
    check(len(dom.inside("timeline", "polyline")) >= 4, "the timeline has a line per quantity")
    check(len(series) >= 7, "the timeline draws its quantities and on/off lines (%d)" % len(series))
    failed_marks = dom.inside("timeline", cls="failed")
    held_marks = dom.inside("timeline", cls="held")
    check(len(failed_marks) == 1 and len(held_marks) == 4, "the checks are marks on the timeline")

    # Every picture and link resolves, the pictures inside the report folder.
    report_root = os.path.realpath(folder)
    resolved = 0
    for tag, attributes, _ in dom.elements:
        for name in ("src", "href"):
            value = attributes.get(name)
            if value is None or value.startswith("#"):
                continue
            check("://" not in value and not value.startswith("data:") or value.startswith("data:image/"),
                  "%s %s needs no network" % (tag, value), quiet=True)
            target = os.path.realpath(os.path.join(folder, urllib.parse.unquote(value.split("#")[0])))
            check(os.path.exists(target), "%s %s leads to a file that exists" % (tag, value), quiet=True)
            if tag == "img":
                check(target.startswith(report_root + os.sep), "picture %s is inside the report folder" % value,
                      quiet=True)
            resolved += 1
    check(resolved >= 12, "every picture and link of the page (%d) resolves, the pictures inside it" % resolved)
    links = [a.get("href") for t, a, ids in dom.elements if t == "a" and "files-written" in ids]
    for written in ("../out/run.mp4", "../out/first.png", "../out/reception.txt"):
        check(written in links, "the files written link " + written)
    videos = [a.get("href") for t, a, ids in dom.elements if t == "a" and "video" in a.get("class", "").split()
              and "line-10" in ids]
    check(videos == ["../out/run.mp4#t=0.800"], "the failed check links its moment in the video: %s" % videos)
    for element_id, text in (("message-boxes", "none"), ("build", "zelvo-emulator")):
        check(text in dom.texts.get(element_id, ""), "the page has its %s" % element_id)

    # How the page looks: its top as a screenshot against the reference.
    shot = os.path.join(work, "page.png")
    shoot = subprocess.run(chromium_command(os.path.join(work, "browser-shot"), "--screenshot=" + shot,
                                            "--window-size=%d,%d" % WINDOW, url),
                           capture_output=True, text=True, timeout=120)
    check(shoot.returncode == 0 and os.path.isfile(shot), "chromium takes a screenshot of the page")
    if os.environ.get("TVT_UPDATE_REFERENCE") == "1":
        shutil.copy(shot, reference)
        print("wrote the reference " + reference)
    elif os.path.isfile(shot):
        compare = subprocess.run([png_compare, shot, reference, str(TOLERANCE), str(MAX_PERMILLE),
                                  os.path.join(work, "page.diff.png")], capture_output=True, text=True)
        print(compare.stdout + compare.stderr, end="")
        check(compare.returncode == 0, "the page looks like %s (differences in %s)"
              % (reference, os.path.join(work, "page.diff.png")))

    if failures:
        print("%d checks failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
