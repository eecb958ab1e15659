#!/usr/bin/python3
"""docs/mail-setup.md shows the configuration files that the integration tests run, word for
word; and a test whose program is missing fails naming the package to install."""
import os
import re
import unittest

import harness

DOC = os.path.join(harness.SOURCE_DIR, "docs", "mail-setup.md")
BLOCK = re.compile(r"<!-- tested: (\S+) -->\n```[a-z]*\n(.*?)```\n<!-- end -->", re.S)
# Configuration of the tests' own servers, not of a user's setup.
NOT_SHOWN = {"dovecot.conf.in"}


class MailSetupDocTest(unittest.TestCase):
    def test_every_tested_file_is_shown_as_it_is(self):
        with open(DOC, encoding="utf-8") as f:
            doc = f.read()
        shown = {}
        for name, text in BLOCK.findall(doc):
            self.assertNotIn(name, shown, f"{name} shown twice")
            shown[name] = text
        # A marker whose block does not parse would be skipped above; count the markers too.
        self.assertEqual(len(shown), len(re.findall(r"^<!-- tested: ", doc, re.M)))
        expected = sorted(set(os.listdir(harness.CONFIG)) - NOT_SHOWN)
        self.assertEqual(sorted(shown), expected)
        for name in expected:
            with self.subTest(file=name), open(os.path.join(harness.CONFIG, name),
                                               encoding="utf-8") as f:
                self.assertEqual(shown[name], f.read(),
                                 f"docs/mail-setup.md differs from tests/integration/config/{name}")


class MissingProgramTest(unittest.TestCase):
    def test_names_the_package(self):
        with self.assertRaises(AssertionError) as caught:
            harness.require("/usr/bin/no-such-fetcher", "fetchmail")
        self.assertIn("install the Debian package fetchmail", str(caught.exception))

    def test_every_program_the_tests_start_is_installed(self):
        for program in harness.PACKAGES:
            with self.subTest(program=program):
                harness.require(program)


if __name__ == "__main__":
    unittest.main()
