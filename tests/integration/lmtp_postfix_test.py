#!/usr/bin/python3
"""Postfix takes mail over SMTP and hands it through `mailbox_transport = lmtp:...` to
`mailchain lmtp`: filed by the chain with the right attributes; a service stopped in the
middle of the stream makes Postfix defer and try again, and nothing is lost or doubled."""
import os
import smtplib
import threading
import unittest

import harness
import postfix
from lmtp_service import Service, chain_file, filed, message, wait_until

COUNT = 40


class LmtpPostfix(harness.MailTestCase):
    def setUp(self):
        super().setUp()
        self.inbox = self.path("home", "mail", "in")
        harness.write(self.path("config", "chains", "home.toml"),
                      chain_file(self.inbox, ["*@example.org"]))
        self.lmtp_port = harness.free_port()
        self.postfix = self.start(postfix.Postfix(self.path("postfix"),
                                                  f"lmtp:inet:127.0.0.1:{self.lmtp_port}"))

    def service(self, log):
        return Service(self, ["--listen", f"127.0.0.1:{self.lmtp_port}"], port=self.lmtp_port,
                       log=log)

    def send(self, subjects):
        with smtplib.SMTP("127.0.0.1", self.postfix.smtp_port, timeout=30) as smtp:
            for subject in subjects:
                smtp.sendmail("ann@example.com", ["marta@example.org"], message(subject))

    def wait_filed(self, count):
        ok = wait_until(lambda: sum(map(len, filed(self.inbox).values())) >= count
                        and self.postfix.queued() == 0, timeout=90)
        self.assertTrue(ok, self.postfix.log_text()[-3000:])

    def test_smtp_in_through_postfix_filed_by_the_chain(self):
        service = self.start(self.service("lmtp.log"))
        self.send(["Through Postfix"])
        self.wait_filed(1)
        [path] = filed(self.inbox)["Through Postfix"]
        self.assertEqual(harness.get_attr(path, "MAIL:from")[1], "Ann <ann@example.com>")
        self.assertEqual(harness.get_attr(path, "MAIL:to")[1], "marta@example.org")
        self.assertEqual(harness.get_attr(path, "MAIL:status")[1], "New")
        with open(path, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"Return-Path: <ann@example.com>\r\n"), data[:200])
        self.assertIn(b"\r\nSubject: Through Postfix\r\n", data)
        self.assertIn(b"relay=127.0.0.1", self.postfix.log_text().encode())
        self.assertEqual(service.stop(), 0, service.log_text())

    def test_a_service_stopped_mid_stream_loses_nothing_and_doubles_nothing(self):
        service = self.service("lmtp first.log")
        subjects = [f"Stream {n}" for n in range(COUNT)]
        sender = threading.Thread(target=self.send, args=(subjects,))
        sender.start()
        try:
            self.assertTrue(wait_until(lambda: len(filed(self.inbox)) >= 5, timeout=60),
                            self.postfix.log_text()[-3000:])
            self.assertEqual(service.stop(), 0, service.log_text())
        finally:
            sender.join()
        stopped_with = len(filed(self.inbox))
        self.assertLess(stopped_with, COUNT)  # the stop came in the middle
        self.assertTrue(wait_until(lambda: "status=deferred" in self.postfix.log_text(), 30))
        self.assertEqual(len(filed(self.inbox)), stopped_with)  # nothing filed while it is down

        again = self.start(self.service("lmtp again.log"))
        self.wait_filed(COUNT)
        files = filed(self.inbox)
        self.assertEqual(sorted(files), sorted(subjects))
        self.assertEqual([s for s, paths in files.items() if len(paths) != 1], [])
        self.assertEqual(again.stop(), 0, again.log_text())


if __name__ == "__main__":
    unittest.main()
