#!/usr/bin/python3
"""fetchmail and getmail fetch from a real dovecot over IMAP and POP3, with
`mailchain deliver Home` as their delivery command."""
import email.utils
import os
import re
import struct
import unittest

import dovecot
import harness
from messages import DELETED, EXPECTED, served


class Fetchmail:
    name = "fetchmail"

    # With "set invisible" fetchmail adds no header lines.
    added = re.compile(rb"\A(?!)")

    def command(self, case, server, protocol):
        fetchmail = harness.require("/usr/bin/fetchmail")
        rc = case.path("home", ".fetchmailrc")
        harness.write(rc, harness.render("fetchmailrc.in", {
            "SERVER": "127.0.0.1", "PORT": server.port(protocol), "PROTOCOL": protocol,
            "USER": dovecot.USER, "PASSWORD": dovecot.PASSWORD,
            # The test server offers no TLS; "sslproto ''" keeps fetchmail from asking for it.
            "TLS": "sslproto ''"}), 0o600)
        return [fetchmail, "-f", rc, "--pidfile", case.path("fetchmail.pid"),
                "--idfile", case.path("fetchids"), "--nodetach"]

    def check_failures_reported(self, case, result, count):
        # fetchmail exits with 0 after a poll whose deliveries failed; it reports each one.
        text = result.stdout + result.stderr
        case.assertEqual(text.count(b"MDA returned nonzero status 75"), count, result)
        case.assertEqual(text.count(b"not flushed"), count, result)


class Getmail:
    name = "getmail"

    # getmail puts a Return-Path first and, over IMAP, the mailbox name last in the header.
    added = re.compile(rb"\AReturn-Path: <unknown>\n|^X-getmail-retrieved-from-mailbox: INBOX\n",
                       re.M)

    def command(self, case, server, protocol):
        getmail = harness.require("/usr/bin/getmail")
        rc = case.path("home", ".config", "getmail", "getmailrc")
        text = harness.render("getmailrc.in", {
            "RETRIEVER": f"Simple{protocol}Retriever", "SERVER": "127.0.0.1",
            "PORT": server.port(protocol), "USER": dovecot.USER, "PASSWORD": dovecot.PASSWORD,
            "MAILCHAIN": harness.mailchain_path()})
        if os.geteuid() == 0:
            # getmail runs no command as root unless told to; CI runs the tests as root.
            text = text.replace("[options]", "allow_root_commands = true\n\n[options]")
        harness.write(rc, text, 0o600)
        getmaildir = case.path("getmail")
        os.makedirs(getmaildir, exist_ok=True)
        return [getmail, "--rcfile", rc, "--getmaildir", getmaildir]

    def check_failures_reported(self, case, result, count):
        case.assertNotEqual(result.status, 0, result)
        case.assertEqual(result.stderr.count(b"Delivery error (command mailchain"), count, result)
        case.assertEqual(result.stderr.count(b"error (75, "), count, result)


class FetchTest(harness.MailTestCase):
    def start_server(self):
        return self.start(dovecot.Dovecot(self.path("server"),
                                          {name: harness.fixture(name + ".eml")
                                           for name in self.on_server}))

    def setUp(self):
        super().setUp()
        harness.mailchain_path()
        self.add_chain("home.toml")
        self.mail = os.path.join(self.home, "mail")
        self.on_server = list(EXPECTED) + DELETED

    def fetch(self, fetcher, server, protocol):
        return harness.run(fetcher.command(self, server, protocol), self.env())

    def filed(self):
        return [path for folder in ("in", "reports")
                for path in harness.visible_files(os.path.join(self.mail, folder))]

    def check_filed_once(self, fetcher):
        """Every fixture filed once, in its folder, byte for byte, with its attributes; none of
        those that a rule deletes."""
        by_subject = {}
        for path in self.filed():
            subject = harness.get_attr(path, "MAIL:subject")[1]
            self.assertNotIn(subject, by_subject, f"filed twice: {path}")
            by_subject[subject] = path
        self.assertEqual(len(by_subject), len(EXPECTED), sorted(by_subject))
        for name, (folder, subject, sender, sender_name) in EXPECTED.items():
            with self.subTest(message=name):
                path = by_subject.get(subject)
                self.assertIsNotNone(path, f"{name} not filed; filed: {sorted(by_subject)}")
                self.assertEqual(os.path.basename(os.path.dirname(path)), folder)
                with open(path, "rb") as f:
                    data = f.read()
                self.assertEqual(fetcher.added.sub(b"", data), served(name))
                self.assertEqual(harness.get_attr(path, "MAIL:from"), ("CSTR", sender))
                self.assertEqual(harness.get_attr(path, "MAIL:name"), ("CSTR", sender_name))
                self.assertEqual(harness.get_attr(path, "MAIL:status"), ("CSTR", "New"))
                self.assertEqual(harness.get_attr(path, "BEOS:TYPE")[1].rstrip(b"\0"),
                                 b"text/x-email")
                date = re.search(rb"^Date: (.*)$", served(name), re.M).group(1).decode()
                when = int(email.utils.parsedate_to_datetime(date).timestamp())
                self.assertEqual(harness.get_attr(path, "MAIL:when"),
                                 ("TIME", struct.pack("=i", when)))

    def check_delivers(self, fetcher, protocol):
        server = self.start_server()
        result = self.fetch(fetcher, server, protocol)
        self.assertEqual(result.status, 0, result)
        self.check_filed_once(fetcher)
        self.assertEqual(server.messages_left(), [], "fetched mail left on the server")

    def check_fault_then_retry(self, fetcher, protocol):
        server = self.start_server()
        # A file where the mail folder must be: no folder can be made under it, whoever runs.
        harness.write(self.mail, b"not a folder\n")
        result = self.fetch(fetcher, server, protocol)
        # Only the deleted message is done with: deleting it needs no folder.
        fetcher.check_failures_reported(self, result, len(EXPECTED))
        self.assertEqual(sorted(server.messages_left()),
                         sorted(harness.fixture(n + ".eml") for n in EXPECTED),
                         "a message that was not filed went from the server")
        left_behind = harness.files_under(self.path("data"))

        os.remove(self.mail)
        result = self.fetch(fetcher, server, protocol)
        self.assertEqual(result.status, 0, result)
        self.check_filed_once(fetcher)
        self.assertEqual(server.messages_left(), [])
        # A failed delivery leaves nothing of the message behind, no copy that could double it.
        self.assertEqual(left_behind, [], "copies left by the failed deliveries")

    def check_quiet_alerts_under_getmail(self, protocol):
        """The herald's alerts, with no desktop, go to the user's log: getmail, which takes any
        standard error of its delivery command for a failure, sees none, so it deletes each
        message from the server once, and later polls file nothing again."""
        chain = harness.render("home.toml", {}) + (
            '\n[[addon]]\nname = "Arrival Herald"\n'
            "settings = { notification_method = 10 }\n")  # "Alert" and "Central Alert"
        harness.write(self.path("config", "chains", "home.toml"), chain.encode())
        server = self.start_server()
        fetcher = Getmail()
        for poll in range(3):
            result = self.fetch(fetcher, server, protocol.upper())
            self.assertEqual(result.status, 0, result)
            self.assertNotIn(b"Delivery error", result.stderr, result)
            self.assertEqual(server.messages_left(), [], f"poll {poll + 1} left mail")
        self.check_filed_once(fetcher)
        with open(self.path("state", "quillmail", "deliveries.log"), encoding="utf-8") as f:
            logged = [line.split(": ", 1)[1] for line in f.read().splitlines()]
        self.assertEqual(logged.count("[New Messages] You have 1 new message for Home. [OK]"),
                         len(EXPECTED), logged)
        self.assertEqual(logged.count("[Mail Daemon] 1 new message on Home [OK]"),
                         len(EXPECTED), logged)


def _add_cases():
    for fetcher in (Fetchmail(), Getmail()):
        for protocol in ("IMAP", "POP3"):
            suffix = f"{fetcher.name}_{protocol.lower()}"
            setattr(FetchTest, f"test_{suffix}_files_every_message",
                    lambda self, f=fetcher, p=protocol: self.check_delivers(f, p))
            setattr(FetchTest, f"test_{suffix}_failed_delivery_stays_on_server",
                    lambda self, f=fetcher, p=protocol: self.check_fault_then_retry(f, p))
    for protocol in ("imap", "pop3"):
        setattr(FetchTest, f"test_getmail_{protocol}_alerts_stay_off_standard_error",
                lambda self, p=protocol: self.check_quiet_alerts_under_getmail(p))


_add_cases()

if __name__ == "__main__":
    unittest.main()
