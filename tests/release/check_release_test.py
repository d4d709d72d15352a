#!/usr/bin/env python3
"""tests/release/check_release's steps, as its opening comment states their rule: each step's
line gives its outcome, time and log, with the lines it adds after it; a failing step marked
`ends` ends the check, any other failing step is recorded and the check goes on; the check
fails when any step failed.

  check_release_test.py SOURCE_DIR
"""
import importlib.machinery
import importlib.util
import re
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(sys.argv.pop(1))
loader = importlib.machinery.SourceFileLoader("check_release", str(SOURCE / "tests/release/check_release"))
check_release = importlib.util.module_from_spec(importlib.util.spec_from_loader("check_release", loader))
loader.exec_module(check_release)


def did(what, adds=()):
    def run(check, log):
        log.write(f"{what}\n")
        for line in adds:
            check.line(line)
        return what
    return run


def fails(why):
    def run(check, log):
        log.write(f"{why}\n")
        raise check_release.StepFailed(why)
    return run


def breaks(check, log):
    raise FileNotFoundError("no such program")


class StepsTest(unittest.TestCase):
    def run_steps(self, steps):
        """The summary's lines, with times shown as N, and whether the check failed."""
        with tempfile.TemporaryDirectory() as report:
            check = check_release.Check("bookworm", "amd64", Path(report), SOURCE)
            check.host_arch = "amd64"
            for step in steps:
                if not check.step(step):
                    break
            lines = (Path(report) / "summary").read_text().splitlines()
            self.logs = {path.name: path.read_text() for path in Path(report).glob("*.log")}
        return [re.sub(r"\d+ s\b", "N s", re.sub(r" {2,}", "  ", line)) for line in lines], check.failed

    def test_a_step_that_later_ones_stand_on_ends_the_check_and_others_do_not(self):
        Step = check_release.Step
        lines, failed = self.run_steps([
            Step("root of {release} ({arch})", "root.log", did("made", adds=["a note of the root"]), ends=True),
            Step("a window", "window.log", fails("no window")),
            Step("a tool that is missing", "tool.log", breaks),
            Step("the suite: {suite}", "suite.log", fails("the suite"), ends=True),
            Step("after the suite", "after.log", did("never")),
        ])
        self.assertTrue(failed)
        self.assertEqual(lines, [
            "root of bookworm (amd64)  made in N s",
            "a note of the root",
            "a window  FAIL: no window after N s (window.log)",
            "a tool that is missing  FAIL: FileNotFoundError: no such program after N s (tool.log)",
            "the suite: scripts/test  FAIL: the suite after N s (suite.log)",
        ])
        self.assertEqual(self.logs, {"root.log": "made\n", "window.log": "no window\n", "tool.log": "",
                                     "suite.log": "the suite\n"})

    def test_the_check_passes_only_when_every_step_did(self):
        Step = check_release.Step
        lines, failed = self.run_steps([Step("one", "one.log", did("done")), Step("two", "two.log", did("done"))])
        self.assertFalse(failed)
        self.assertEqual(lines, ["one  done in N s", "two  done in N s"])
        lines, failed = self.run_steps([Step("one", "one.log", fails("no window")), Step("two", "two.log", did("done"))])
        self.assertTrue(failed, "a failing step that the check goes on after passed the check")
        self.assertEqual(lines, ["one  FAIL: no window after N s (one.log)", "two  done in N s"])


    def test_the_suite_step_fails_when_any_build_or_run_of_it_fails(self):
        # Another architecture's suite is set up, built and run by three commands in the
        # root; the failure of any one of them fails the step, and so ends the check.
        counted = check_release.suite_counts
        check_release.suite_counts = lambda check, build: True
        try:
            for failing in ("scripts/setup", "cmake", "ctest"):
                with self.subTest(failing=failing), tempfile.TemporaryDirectory() as report:
                    check = check_release.Check("bookworm", "arm64", Path(report), SOURCE)
                    check.host_arch = "amd64"
                    check.in_root = lambda user, argv, log, **options: 1 if argv[0] == failing else 0
                    step = check_release.Step("the suite: {suite}", "5-test.log", check_release.run_suite, ends=True)
                    self.assertFalse(check.step(step), "the check went on after the suite failed")
                    self.assertTrue(check.failed)
                    self.assertIn("FAIL: the suite", (Path(report) / "summary").read_text())
        finally:
            check_release.suite_counts = counted

if __name__ == "__main__":
    unittest.main(verbosity=2)
