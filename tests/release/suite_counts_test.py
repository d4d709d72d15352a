#!/usr/bin/env python3
"""tests/release/suite_counts on the JUnit reports of small suites that ctest runs here: a
release's run and this machine's build of the same suite, each case a script that passes,
fails or skips as GoogleTest cases and the tests' scripts do.

  suite_counts_test.py SOURCE_DIR
"""
import shlex
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SUITE_COUNTS = Path(sys.argv.pop(1)) / "tests/release/suite_counts"
EMULATED = ("under user-mode emulation the emulator's memory and threads are the process's, and it "
            "sets no address-space limit")


def gtest_skip(name, reason):
    """What a GoogleTest case prints when it skips."""
    return ["Running main() from gtest_main.cc", f"[ RUN      ] {name}", "x_test.cpp:12: Skipped", reason,
            f"[  SKIPPED ] {name} (0 ms)"]


# Each case: how it ends in the release's run, and in this machine's build (None: no such case).
PASSES = ("exit 0", ["[       OK ] Suite.Passes (1 ms)"])
CASES = {
    "Suite.Passes": (PASSES, PASSES),
    "Sizes/Suite.Passes/Big  # GetParam() = Big": (PASSES, PASSES),
    "Suite.SkipsHereToo": (("exit 0", gtest_skip("Suite.SkipsHereToo", "no /dev/fuse")),
                           ("exit 0", gtest_skip("Suite.SkipsHereToo", "no /dev/fuse"))),
    "Suite.SkipsUnderEmulation": (("exit 0", gtest_skip("Suite.SkipsUnderEmulation", EMULATED)), PASSES),
    "scripts.SkipsAsAScript": (("exit 77", ["Skipped: no mount namespace of its own"]),
                               ("exit 77", ["Skipped: no mount namespace of its own"])),
}
FAILING = {
    "Suite.Passes": (PASSES, PASSES),
    "Suite.Fails": (("exit 1", ["x_test.cpp:3: Failure"]), PASSES),
    "Suite.ProgramMissing": (None, PASSES),
    "Suite.SkipsButRunsHere": (("exit 0", gtest_skip("Suite.SkipsButRunsHere", "no /dev/fuse")), PASSES),
    "Suite.SkipsAndIsNotHere": (("exit 0", gtest_skip("Suite.SkipsAndIsNotHere", "no loop device")), None),
}


def make_suite(folder, cases, side):
    """A ctest project of the cases as `side` (0: the release's run, 1: this machine's) has them;
    returns its build folder, where ctest has run it and written junit.xml."""
    source, build = folder / "source", folder / "build"
    source.mkdir(parents=True)
    lines = ["cmake_minimum_required(VERSION 3.21)", "project(counts NONE)", "enable_testing()"]
    for number, (name, ends) in enumerate(cases.items()):
        end = ends[side]
        if end is None and side == 1:  # this machine's build has no such case
            continue
        if end is None:  # a program that the build did not make
            lines.append(f'add_test(NAME "{name}" COMMAND {folder}/absent_program)')
            continue
        script = source / f"case{number}.sh"
        script.write_text(shlex.join(["printf", "%s\\n", *end[1]]) + "\n" + end[0] + "\n")
        lines.append(f'add_test(NAME "{name}" COMMAND sh {script})')
        lines.append(f'set_tests_properties("{name}" PROPERTIES SKIP_RETURN_CODE 77 '
                     r'SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")')
    (source / "CMakeLists.txt").write_text("\n".join(lines) + "\n")
    subprocess.run(["cmake", "-S", source, "-B", build], check=True, capture_output=True)
    subprocess.run(["ctest", "--test-dir", build, "--output-junit", "junit.xml"], capture_output=True)
    return build


def counts(*args):
    done = subprocess.run([sys.executable, SUITE_COUNTS, *map(str, args)], capture_output=True, text=True)
    return done.returncode, done.stdout


class SuiteCountsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        folder = Path(cls.scratch.name)
        cls.release = make_suite(folder / "release", CASES, 0)
        cls.here = make_suite(folder / "here", CASES, 1)
        cls.failing = make_suite(folder / "failing", FAILING, 0)
        cls.failing_here = make_suite(folder / "failing-here", FAILING, 1)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_counts_each_result_and_names_each_skip_with_its_reason(self):
        status, said = counts("build", self.release / "junit.xml")
        self.assertEqual(status, 0, said)
        self.assertEqual(said.splitlines(), [
            "build: 2 passed, 0 failed, 3 skipped of 5",
            "  skipped: Suite.SkipsHereToo: no /dev/fuse",
            f"  skipped: Suite.SkipsUnderEmulation: {EMULATED}",
            "  skipped: scripts.SkipsAsAScript: no mount namespace of its own",
        ])

    def test_a_skip_for_the_emulator_passes_only_where_the_run_was_emulated(self):
        status, said = counts("build", self.release / "junit.xml", self.here)
        self.assertEqual(status, 1, said)
        self.assertIn(f"  skipped: Suite.SkipsUnderEmulation: {EMULATED}  FAIL: it runs on this machine\n", said)
        self.assertIn("  skipped: Suite.SkipsHereToo: no /dev/fuse  (skips on this machine too)\n", said)
        self.assertIn("  skipped: scripts.SkipsAsAScript: no mount namespace of its own  (skips on this machine too)\n",
                      said)
        status, said = counts("--emulated", "build", self.release / "junit.xml", self.here)
        self.assertEqual(status, 0, said)
        self.assertIn(f"  skipped: Suite.SkipsUnderEmulation: {EMULATED}  "
                      "(the emulator's limit: runs natively on this machine)\n", said)

    def test_failures_a_case_not_run_and_skips_this_machine_does_not_make_fail_the_count(self):
        status, said = counts("build", self.failing / "junit.xml", self.failing_here)
        self.assertEqual(status, 1, said)
        self.assertEqual(said.splitlines(), [
            "build: 1 passed, 2 failed, 2 skipped of 5",
            "  failed: Suite.Fails",
            "  failed: Suite.ProgramMissing: not run: Unable to find executable",
            "  skipped: Suite.SkipsAndIsNotHere: no loop device  FAIL: this machine's "
            f"{self.failing_here} has no such case",
            "  skipped: Suite.SkipsButRunsHere: no /dev/fuse  FAIL: it runs on this machine",
        ])

    def test_a_missing_report_or_host_build_is_said(self):
        status, said = counts("build-asan", self.release / "absent.xml")
        self.assertEqual((status, said), (2, f"build-asan: no report of its run ({self.release / 'absent.xml'})\n"))
        status, said = counts("build", self.release / "junit.xml", self.release / "absent")
        self.assertEqual(status, 1, said)
        self.assertIn(f"FAIL: this machine has no {self.release / 'absent'}: run scripts/test here first", said)


if __name__ == "__main__":
    unittest.main(verbosity=2)
