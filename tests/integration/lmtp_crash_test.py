#!/usr/bin/python3
"""`mailchain lmtp` killed just before or right after a group's sync, and with a sync that
fails (the sync fault shim, through fault_exec): every 250 means the message is on disk, and a
message that got any other reply, or none, is not there once the service has started again."""
import os
import re
import socket
import struct
import threading
import unittest

import harness
from lmtp_service import Client, HERALD_STAGE, Service, chain_file, filed, message, spool_leftovers

CLIENTS = 4
MESSAGES = 12


def fault_exec():
    path = os.environ.get("QUILL_FAULT_EXEC", "")
    if not os.access(path, os.X_OK):
        raise AssertionError(f"fault_exec is missing ({path!r}): build the project first")
    return path


def peer_pid(path):
    """The process that listens on the Unix socket `path`."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        creds = s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        return struct.unpack("3i", creds)[0]


class LmtpCrash(harness.MailTestCase):
    def setUp(self):
        super().setUp()
        self.inbox = self.path("home", "mail", "in")
        # Made beforehand: the service's only syncs are then its commits.
        os.makedirs(self.inbox)
        os.makedirs(self.path("data", "quillmail", "spool", "lmtp"))
        harness.write(self.path("config", "chains", "home.toml"), chain_file(self.inbox, []))
        self.sock = self.path("lmtp.sock")

    def deliver_all(self):
        """Every client sends its messages, one after another; the reply of each, by subject:
        its code, or None when the connection went before it came."""
        replies = {}

        def client(n):
            c = None
            try:
                c = Client(self.sock)
                c.command("LHLO x")
            except (ConnectionError, OSError):
                if c is not None:
                    c.close()
                c = None
            for m in range(MESSAGES):
                subject = f"Crash {n} {m}"
                replies[subject] = None
                if c is None:
                    continue
                try:
                    c.send(b"MAIL FROM:<ann@example.com>\r\nRCPT TO:<marta@example.org>\r\n"
                           b"DATA\r\n")
                    if [c.reply()[0] for _ in range(3)] != [250, 250, 354]:
                        raise ConnectionError("refused")
                    c.send(message(subject) + b".\r\n")
                    replies[subject] = c.reply()[0]
                except (ConnectionError, OSError):
                    c.close()
                    c = None
            if c is not None:
                c.close()

        threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return replies

    def check(self, replies):
        files = filed(self.inbox)
        for subject, code in sorted(replies.items()):
            with self.subTest(subject=subject, reply=code):
                self.assertEqual(len(files.get(subject, [])), 1 if code == 250 else 0)
        self.assertEqual(spool_leftovers(self), [])

    def test_killed_at_a_group_sync(self):
        for fault in ("crash 1", "kill 1", "crash 3", "kill 4"):
            with self.subTest(fault=fault):
                for path in harness.visible_files(self.inbox):
                    os.unlink(path)
                service = Service(self, ["--chain", "Home"], path=self.sock, log=f"lmtp {fault}.log",
                                  prefix=[fault_exec(), "--sync-fault", fault, "--"])
                pid = peer_pid(self.sock)
                self.addCleanup(lambda p=pid: os.path.exists(f"/proc/{p}") and os.kill(p, 9))
                replies = self.deliver_all()
                self.assertEqual(service.process.wait(timeout=60), 99, service.log_text())
                service.stop()
                codes = list(replies.values())
                self.assertIn(None, codes)
                if fault.startswith("kill 4") or fault.startswith("crash 3"):
                    self.assertIn(250, codes)
                # The next start undoes what the dead one filed but never answered.
                restarted = Service(self, ["--chain", "Home"], path=self.sock, log=f"lmtp {fault} again.log")
                self.assertEqual(restarted.stop(), 0, restarted.log_text())
                self.check(replies)

    def test_a_failing_sync_fails_exactly_its_group(self):
        # The herald counts what was filed: a message whose group failed is not announced.
        harness.write(self.path("config", "chains", "home.toml"), chain_file(self.inbox, []) +
                      HERALD_STAGE)
        service = self.start(Service(self, ["--chain", "Home"], path=self.sock,
                                     prefix=[fault_exec(), "--sync-fault", "fail 2", "--"]))
        replies = self.deliver_all()
        self.assertEqual(service.stop(), 0, service.log_text())
        codes = list(replies.values())
        self.assertIn(451, codes)
        self.assertEqual(set(codes), {250, 451})
        self.assertEqual(codes.count(250) + codes.count(451), CLIENTS * MESSAGES)
        self.assertIn("Input/output error", service.log_text())
        announced = re.findall(r"^(\d+) new messages?$", service.log_text(), re.M)
        self.assertEqual(sum(map(int, announced)), codes.count(250), service.log_text())
        self.check(replies)


if __name__ == "__main__":
    unittest.main()
