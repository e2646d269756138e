"""The checks of a test script, told as they are made.

check() prints each check that fails, and each that holds unless it is one
of many alike (quiet); failures lists the failed ones, so that the script
ends with its status: 0 when the list is empty.
"""

failures = []


def check(condition, what, quiet=False):
    """Told when it fails; when it holds, unless quiet (one of many alike)."""
    if not condition or not quiet:
        print(("ok: " if condition else "FAILED: ") + what)
    if not condition:
        failures.append(what)
