#!/usr/bin/python3
"""Filed mail is a folder of message files that notmuch indexes and mblaze's tools read."""
import email.utils
import os
import unittest

import harness
from messages import EXPECTED


class ReadFiledMailTest(harness.MailTestCase):
    def setUp(self):
        super().setUp()
        mailchain = harness.mailchain_path()
        self.add_chain("home.toml")
        self.mail = os.path.join(self.home, "mail")
        self.filed = {}
        for name in EXPECTED:
            result = harness.run([mailchain, "deliver", "-v", "Home"], self.env(),
                                 input=harness.fixture(name + ".eml"))
            self.assertEqual(result.status, 0, result)
            self.filed[name] = result.stderr.decode().split("mailchain: filed ", 1)[1].rstrip("\n")
            self.assertTrue(os.path.isfile(self.filed[name]), result)

    def test_notmuch_finds_each_message_by_subject_and_sender(self):
        notmuch = harness.require("/usr/bin/notmuch")
        database = self.path("notmuch")
        os.makedirs(database)
        config = self.path("notmuch-config")
        harness.write(config, harness.render("notmuch-config.in",
                                             {"DATABASE": database, "MAIL": self.mail}))
        env = self.env(NOTMUCH_CONFIG=config)
        result = harness.run([notmuch, "new"], env)
        self.assertEqual(result.status, 0, result)
        for name, (_, subject, sender, _) in EXPECTED.items():
            with self.subTest(message=name):
                address = email.utils.parseaddr(sender)[1]
                query = f'subject:"{subject}" and from:{address}'
                result = harness.run([notmuch, "search", "--output=files", query], env)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.stdout.decode().splitlines(), [self.filed[name]], query)

    def test_mblaze_reads_the_filed_files(self):
        mscan = harness.require("/usr/bin/mscan")
        mshow = harness.require("/usr/bin/mshow")
        profile = self.path("mblaze")
        harness.write(os.path.join(profile, "seq"), b"")
        env = self.env(MBLAZE=profile)
        names = list(EXPECTED)
        result = harness.run([mscan, "-f", "%s|%f"] + [self.filed[n] for n in names], env)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.stdout.decode().splitlines(),
                         [f"{EXPECTED[n][1]}|{EXPECTED[n][3]}" for n in names])
        # mshow decodes the header's encoded words and the quoted-printable body.
        result = harness.run([mshow, self.filed["encoded"]], env)
        self.assertEqual(result.status, 0, result)
        shown = result.stdout.decode()
        self.assertIn("From: René Müller <rene@example.de>\n", shown)
        self.assertIn("Subject: Grüße aus Köln\n", shown)
        self.assertIn("Viele Grüße.\n", shown)
        # and lists the parts of a MIME message.
        result = harness.run([mshow, "-t", self.filed["mime"]], env)
        self.assertEqual(result.status, 0, result)
        self.assertIn('text/plain size=32 name="log.txt"', result.stdout.decode())


if __name__ == "__main__":
    unittest.main()
