#!/usr/bin/python3
"""mailchain queue and send, with msmtp as the chain's send command, against a real SMTP
server on 127.0.0.1."""
import json
import os
import re
import unittest

import harness

SENDER = "sam@example.net"
# As `msmtp -t` reads them from To, Cc and Bcc.
RECIPIENTS = ["ada@example.org", "lee@example.com", "robot@ci.example.org", "archive@example.net"]


class SmtpSink(harness.Server):
    def __init__(self, folder, mode):
        try:
            import aiosmtpd  # noqa: F401  (only to name the package when it is missing)
        except ImportError:
            raise AssertionError("aiosmtpd is missing: install the Debian package "
                                 "python3-aiosmtpd (scripts/install-deps)")
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.port = harness.free_port()
        script = os.path.join(harness.HERE, "smtp_sink.py")
        super().__init__([harness.SYSTEM_PYTHON, script, str(self.port), folder, mode],
                         {"PATH": "/usr/bin:/bin", "PYTHONDONTWRITEBYTECODE": "1"},
                         self.port, "the SMTP server", folder + ".log")

    def received(self):
        """(envelope, data) of every message accepted, in order."""
        got = []
        for path in harness.visible_files(self.folder):
            if path.endswith(".eml"):
                with open(path, "rb") as f, open(path[:-4] + ".json") as j:
                    got.append((json.load(j), f.read()))
        return got


class SendTest(harness.MailTestCase):
    def setUp(self):
        super().setUp()
        self.msmtp = harness.require("/usr/bin/msmtp")
        self.mailchain = harness.mailchain_path()
        self.add_chain("work.toml")
        self.queue = os.path.join(self.home, "mail", "out")

    def point_msmtp_at(self, port):
        harness.write(os.path.join(self.home, ".msmtprc"), harness.render("msmtprc.in", {
            "SERVER": "127.0.0.1", "PORT": port, "FROM": SENDER,
            # The test server is plain SMTP on loopback, without accounts.
            "TLS": "off", "AUTH": "off"}), 0o600)

    def queue_message(self):
        result = harness.run([self.mailchain, "queue", "Work"], self.env(),
                             input=harness.fixture("outgoing.eml"))
        self.assertEqual(result.status, 0, result)
        [path] = harness.visible_files(self.queue)
        with open(path, "rb") as f:
            queued = f.read()
        self.assertEqual(queued, harness.fixture("outgoing.eml"))
        return path, queued

    def send(self):
        return harness.run([self.mailchain, "send", "Work"], self.env())

    def check_sent_once(self, server, path, queued):
        [(envelope, data)] = server.received()
        self.assertEqual(envelope["mail_from"], SENDER)
        self.assertEqual(sorted(envelope["rcpt_tos"]), sorted(RECIPIENTS))
        # What was queued, with CR LF on the wire and without the Bcc line that -t removes.
        expected = re.sub(rb"^Bcc: .*\n", b"", queued.replace(b"\r\n", b"\n"), flags=re.M)
        self.assertEqual(data, expected.replace(b"\n", b"\r\n"))
        self.assertEqual(harness.get_attr(path, "MAIL:status"), ("CSTR", "Sent"))
        again = self.send()
        self.assertEqual(again.status, 0, again)
        self.assertEqual(len(server.received()), 1, "a sent message went out again")

    def test_queued_message_goes_out_as_queued(self):
        server = self.start(SmtpSink(self.path("smtp"), "accept"))
        self.point_msmtp_at(server.port)
        path, queued = self.queue_message()
        self.assertIn(b"Bcc: archive@example.net", queued)
        result = self.send()
        self.assertEqual(result.status, 0, result)
        self.assertIn(b"sent " + os.path.basename(path).encode(), result.stdout)
        self.check_sent_once(server, path, queued)

    def test_refused_or_unreachable_stays_pending_until_sent(self):
        # msmtp's exit status for each: EX_UNAVAILABLE for a refusal, EX_TEMPFAIL when down.
        for fault, status in (("refuses", 69), ("is down", 75)):
            with self.subTest(server=fault):
                if fault == "refuses":
                    bad = self.start(SmtpSink(self.path("refusing"), "reject"))
                    self.point_msmtp_at(bad.port)
                else:
                    self.point_msmtp_at(harness.free_port())
                path, queued = self.queue_message()
                result = self.send()
                self.assertEqual(result.status, 1, result)
                self.assertIn(f'failed {os.path.basename(path)}: "/usr/bin/msmtp" exited with '
                              f"status {status}\n".encode(), result.stdout)
                self.assertEqual(harness.get_attr(path, "MAIL:status"), ("CSTR", "Error"))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), queued)

                server = self.start(SmtpSink(self.path("smtp-" + fault.replace(" ", "-")),
                                             "accept"))
                self.point_msmtp_at(server.port)
                result = self.send()
                self.assertEqual(result.status, 0, result)
                self.check_sent_once(server, path, queued)
                os.remove(path)


if __name__ == "__main__":
    unittest.main()
