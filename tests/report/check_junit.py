#!/usr/bin/python3
"""The JUnit files of a run and of a suite, as CI systems read them.

check_junit.py EMULATOR SOURCE WORK

Each file is read with Python's xml.etree and held to the shape of the
common JUnit schema (testsuites > testsuite > properties, testcase >
failure | error | skipped, system-out, system-err; the attributes each
requires, the counts agreeing with the testcases), then with Debian's
junitparser, a reader CI tools use. Without junitparser that part is skipped
with a message, unless CI is set in the environment: there it fails.

The run: SOURCE/failing.txt with --keep-going, one failed screen check. The
suite: SOURCE's scripts on qvga and vga (a restart among them, a script for
qvga alone), and a folder whose script cannot be parsed.
"""
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from verdicts import check, failures  # noqa: E402


# element: (attributes it must have, attributes it may have, children it may have)
SHAPE = {
    "testsuites": ({"tests", "failures", "errors"}, {"name", "time", "disabled"}, {"testsuite"}),
    "testsuite": ({"name", "tests", "failures", "errors"},
                  {"time", "skipped", "disabled", "timestamp", "hostname", "id", "package"},
                  {"properties", "testcase", "system-out", "system-err"}),
    "properties": (set(), set(), {"property"}),
    "property": ({"name", "value"}, set(), set()),
    "testcase": ({"name", "classname"}, {"time", "status", "assertions"},
                 {"failure", "error", "skipped", "system-out", "system-err"}),
    "failure": ({"message"}, {"type"}, set()),
    "error": ({"message"}, {"type"}, set()),
    "skipped": (set(), {"message"}, set()),
    "system-out": (set(), set(), set()),
    "system-err": (set(), set(), set()),
}


def hold_to_shape(element, where):
    required, optional, children = SHAPE[element.tag]
    missing = required - set(element.attrib)
    unknown = set(element.attrib) - required - optional
    check(not missing and not unknown, "%s <%s> has the schema's attributes (missing %s, unknown %s)"
          % (where, element.tag, sorted(missing), sorted(unknown)), quiet=True)
    for name in ("tests", "failures", "errors", "skipped"):
        if name in element.attrib:
            check(element.attrib[name].isdigit(), "%s <%s> %s is a count" % (where, element.tag, name), quiet=True)
    if "time" in element.attrib:
        try:
            float(element.attrib["time"])
        except ValueError:
            check(False, "%s <%s> time is a number of seconds" % (where, element.tag))
    for child in element:
        check(child.tag in children, "%s <%s> may hold <%s>" % (where, element.tag, child.tag), quiet=True)
        if child.tag in SHAPE:
            hold_to_shape(child, where)


def read(path):
    """The file's testsuites, checked; {suite name: [(case name, outcome, message, text)]}."""
    root = ElementTree.parse(path).getroot()
    check(root.tag == "testsuites", "%s: the root is <testsuites>" % path)
    before = len(failures)
    hold_to_shape(root, path)
    check(len(failures) == before, "%s has the JUnit schema's shape" % path)
    suites = {}
    totals = {"tests": 0, "failures": 0, "errors": 0}
    for suite in root.findall("testsuite"):
        cases = []
        for case in suite.findall("testcase"):
            outcome = "passed"
            message = text = ""
            for kind in ("failure", "error", "skipped"):
                found = case.find(kind)
                if found is not None:
                    outcome, message, text = kind, found.get("message", ""), found.text or ""
            cases.append((case.get("name"), outcome, message, text, case))
        counts = {"tests": len(cases), "failures": sum(c[1] == "failure" for c in cases),
                  "errors": sum(c[1] == "error" for c in cases)}
        if suite.get("skipped") is not None:
            check(int(suite.get("skipped")) == sum(c[1] == "skipped" for c in cases),
                  "%s %s: skipped=%s counts its skipped testcases" % (path, suite.get("name"), suite.get("skipped")))
        for name, count in counts.items():
            check(int(suite.get(name)) == count, "%s %s: %s=%s counts its testcases (%d)"
                  % (path, suite.get("name"), name, suite.get(name), count), quiet=True)
            totals[name] += count
        suites[suite.get("name")] = cases
    for name, count in totals.items():
        check(int(root.get(name)) == count, "%s: <testsuites> %s=%s is the sum (%d)" % (path, name, root.get(name), count))
    return suites


def read_with_junitparser(path, expected_suites, expected_failures):
    try:
        import junitparser
    except ImportError:
        if os.environ.get("CI"):
            check(False, "junitparser is installed (apt-get install python3-junitparser)")
        else:
            print("skipped: junitparser is not installed (apt-get install python3-junitparser)")
        return
    xml = junitparser.JUnitXml.fromfile(path)
    suites = list(xml)
    check(sorted(s.name for s in suites) == sorted(expected_suites), "junitparser reads the testsuites of " + path)
    failed = 0
    for suite in suites:
        for case in suite:
            failed += sum(isinstance(r, junitparser.Failure) for r in case.result)
    check(failed == expected_failures, "junitparser finds %d failures in %s (%d)" % (expected_failures, path, failed))


def run(emulator, arguments, cwd):
    result = subprocess.run([emulator] + arguments, cwd=cwd, capture_output=True, text=True)
    print(result.stdout + result.stderr, end="")
    return result.returncode


def main():
    emulator, source, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "pictures"))
    shutil.copy(os.path.join(source, "failing.txt"), work)
    shutil.copy(os.path.join(source, "..", "scenarios", "pictures", "panel-blue.png"), os.path.join(work, "pictures"))

    # One run: a testsuite, a testcase per check, the failed one with the screen's file.
    status = run(emulator, ["--headless", "--keep-going", "--state", "state", "--failure-folder", "failures",
                            "--script", "failing.txt", "--junit", "run.xml"], work)
    check(status == 1, "the run ends with exit status 1 (%d)" % status)
    suites = read(os.path.join(work, "run.xml"))
    check(list(suites) == ["qvga/failing.txt"], "the run is one testsuite named by profile and script")
    cases = suites.get("qvga/failing.txt", [])
    check([c[0] for c in cases] == ["line 5: wait-until pictures-per-second 20 5000", "line 6: expect station \"ZELVO ONE\"",
                                   "line 10: expect screen pictures/panel-blue.png logical 0 0 36 16",
                                   "line 12: wait-until station \"NORDLICHT\" 10000", "line 13: wait-until mute off 3000"],
          "a testcase per check, named by its line: %s" % [c[0] for c in cases])
    failed = [c for c in cases if c[1] == "failure"]
    check(len(failed) == 1 and failed[0][2].startswith("expected screen pictures/panel-blue.png"),
          "the failed check's failure has its message")
    if failed:
        screen = os.path.join(work, "failures", "failing.failure.png")
        check(os.path.isfile(screen) and "the screen is in failures/failing.failure.png" in failed[0][3],
              "the failure names the screen's file, which exists")
        out = failed[0][4].find("system-out")
        check(out is not None and out.text == "[[ATTACHMENT|failures/failing.failure.png]]",
              "the screen is the failed testcase's attachment")
    read_with_junitparser(os.path.join(work, "run.xml"), ["qvga/failing.txt"], 1)

    # A suite on two profiles: a testsuite per script and profile played. Its
    # scripts play in their own folder and write there (failing.txt's out/),
    # so the suite is a copy in the work folder, never the source tree.
    suite_folder = os.path.join(work, "suite-scripts")
    os.makedirs(os.path.join(suite_folder, "pictures"))
    for name in os.listdir(source):
        if name.endswith(".txt"):
            shutil.copy(os.path.join(source, name), suite_folder)
    shutil.copy(os.path.join(work, "pictures", "panel-blue.png"), os.path.join(suite_folder, "pictures"))
    status = run(emulator, ["--headless", "--suite", suite_folder, "--jobs", "3", "--keep-going", "--profile", "qvga",
                            "--profile", "vga", "--report", "suite", "--junit", "suite.xml"], work)
    check(status == 1, "the suite's exit status is its worst script's (%d)" % status)
    played = ["qvga/failing.txt", "qvga/passing.txt", "qvga/passing.restart.txt", "qvga/qvga-only.txt",
              "vga/failing.txt", "vga/passing.txt", "vga/passing.restart.txt"]
    suites = read(os.path.join(work, "suite.xml"))
    check(sorted(suites) == sorted(played + ["vga/qvga-only.txt"]),
          "the suite's file holds each script: %s" % sorted(suites))
    skipped = suites.get("vga/qvga-only.txt", [])
    check(len(skipped) == 1 and skipped[0][1] == "skipped" and "its profiles are qvga" in skipped[0][2],
          "a script not played on a profile is a skipped testcase saying why")
    check(all(c[1] == "passed" for name in played if "passing" in name for c in suites.get(name, [])),
          "the passing scripts' checks hold, the restart's too")
    for name in played:
        check(os.path.isfile(os.path.join(work, "suite", name.replace(".txt", ""), "index.html")),
              "the suite has a report of " + name)
    index = open(os.path.join(work, "suite", "index.html"), encoding="utf-8").read()
    check('href="qvga/failing/index.html"' in index and "not played: its profiles are qvga" in index,
          "the suite's index links each report and tells what was not played")
    read_with_junitparser(os.path.join(work, "suite.xml"), played + ["vga/qvga-only.txt"], 2)

    # A script that cannot be parsed: unusable input, an error testcase.
    bad = os.path.join(work, "bad-suite")
    os.makedirs(bad)
    with open(os.path.join(bad, "broken.txt"), "w") as script:
        script.write("insert\nfrobnicate 3\n")
    status = run(emulator, ["--headless", "--suite", bad, "--report", "bad", "--junit", "bad.xml"], work)
    check(status == 2, "a suite with a script that cannot be parsed ends with exit status 2 (%d)" % status)
    suites = read(os.path.join(work, "bad.xml"))
    cases = suites.get("qvga/broken.txt", [])
    check(len(cases) == 1 and cases[0][1] == "error" and "broken.txt:2" in cases[0][3],
          "the unparsable script is an error naming its line")

    if failures:
        print("%d checks failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
