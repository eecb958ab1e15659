#!/usr/bin/python3
"""`mailchain lmtp` with many connections at once, whose chains run on its worker threads: a
Rule Sieve that moves some of the messages, the chain files read again (SIGHUP) while messages
are being filed, and the herald's counts: every message answered 250 is filed exactly once, in
its folder, and each connection's messages make one run."""
import os
import re
import signal
import sqlite3
import threading
import time
import unittest

import harness
from lmtp_service import Client, HERALD_STAGE, Service, chain_file, filed, message, spool_leftovers

CLIENTS = 16
MESSAGES = 10


class LmtpParallel(harness.MailTestCase):
    def test_connections_at_once_with_moves_and_reloads(self):
        inbox = self.path("home", "mail", "in")
        moved = self.path("home", "mail", "moved")
        harness.write(self.path("config", "chains", "home.toml"), chain_file(inbox, []) +
                      '\n[[addon]]\nname = "Rule Sieve"\n'
                      f'settings = {{ attribute = "Subject", regex = "*odd*", do_what = 0, '
                      f'argument = "{moved}" }}\n' + HERALD_STAGE)
        sock = self.path("lmtp.sock")
        service = self.start(Service(self, ["--chain", "Home", "--workers", "4"], path=sock))
        replies = {}
        failures = []

        def client(n):
            try:
                c = Client(sock)
                c.command("LHLO x")
                for m in range(MESSAGES):
                    subject = f"Mail {n} {m} {'odd' if m % 2 else 'even'}"
                    c.send(b"MAIL FROM:<ann@example.com>\r\nRCPT TO:<marta@example.org>\r\n"
                           b"DATA\r\n")
                    self.assertEqual([c.reply()[0] for _ in range(3)], [250, 250, 354])
                    c.send(message(subject) + b".\r\n")
                    replies[subject] = c.reply()[0]
                c.command("QUIT")
                c.close()
            except Exception as error:  # the thread's failure, for the test to report
                failures.append(f"client {n}: {error!r}")

        threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
        for t in threads:
            t.start()
        # The chains read again while the workers file.
        while any(t.is_alive() for t in threads):
            os.kill(service.process.pid, signal.SIGHUP)
            time.sleep(0.02)
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(service.stop(), 0, service.log_text())

        self.assertEqual(len(replies), CLIENTS * MESSAGES)
        self.assertEqual(set(replies.values()), {250})
        in_inbox, in_moved = filed(inbox), filed(moved)
        for subject in replies:
            with self.subTest(subject=subject):
                where = in_moved if subject.endswith("odd") else in_inbox
                other = in_inbox if subject.endswith("odd") else in_moved
                self.assertEqual(len(where.get(subject, [])), 1)
                self.assertNotIn(subject, other)
        self.assertEqual(spool_leftovers(self), [])
        # A connection keeps its chain across the reloads: its messages are one run, one notice
        # with their count.
        announced = re.findall(r"^(\d+) new messages?$", service.log_text(), re.M)
        self.assertEqual(list(map(int, announced)), [MESSAGES] * CLIENTS, service.log_text())

    def test_one_notice_per_connection(self):
        inbox = self.path("home", "mail", "in")
        harness.write(self.path("config", "chains", "home.toml"), chain_file(inbox, []) +
                      HERALD_STAGE)
        sock = self.path("lmtp.sock")
        service = self.start(Service(self, ["--chain", "Home"], path=sock))
        counts = [3, 5, 7, 9]
        failures = []

        def client(n, count):
            try:
                c = Client(sock)
                c.command("LHLO x")
                # Pipelined: every transaction at once, then the replies.
                c.send(b"".join(b"MAIL FROM:<ann@example.com>\r\nRCPT TO:<marta@example.org>\r\n"
                                b"DATA\r\n" + message(f"Run {n} {m}") + b".\r\n"
                                for m in range(count)))
                codes = [c.reply()[0] for _ in range(4 * count)]
                self.assertEqual(codes, [250, 250, 354, 250] * count)
                c.command("QUIT")
                c.close()
            except Exception as error:
                failures.append(f"client {n}: {error!r}")

        threads = [threading.Thread(target=client, args=(n, count))
                   for n, count in enumerate(counts)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(service.stop(), 0, service.log_text())
        self.assertEqual(sum(len(v) for v in filed(inbox).values()), sum(counts))
        announced = re.findall(r"^(\d+) new messages?$", service.log_text(), re.M)
        self.assertEqual(sorted(map(int, announced)), counts, service.log_text())

    def test_filings_reach_the_mail_index(self):
        inbox = self.path("home", "mail", "in")
        harness.write(self.path("config", "chains", "home.toml"), chain_file(inbox, []))
        # The first query makes the index; from then on filing keeps it current.
        first = harness.run([harness.mailchain_path("mailquery"), "exists(from)"], self.env())
        self.assertEqual(first.status, 1, first)
        sock = self.path("lmtp.sock")
        service = self.start(Service(self, ["--chain", "Home"], path=sock))
        clients = [Client(sock) for _ in range(2)]
        for n, c in enumerate(clients):
            c.command("LHLO x")
            for m in range(3):
                c.send(b"MAIL FROM:<ann@example.com>\r\nRCPT TO:<marta@example.org>\r\nDATA\r\n")
                self.assertEqual([c.reply()[0] for _ in range(3)], [250, 250, 354])
                c.send(message(f"Indexed {n} {m}") + b".\r\n")
                self.assertEqual(c.reply()[0], 250)
            c.command("QUIT")
            c.close()
        self.assertEqual(service.stop(), 0, service.log_text())

        # Read from the index itself: a query would first bring a changed folder up to date.
        db = sqlite3.connect(self.path("data", "quillmail", "index.sqlite"))
        rows = db.execute("SELECT m.name, m.mail_subject FROM messages m JOIN folders f "
                          "ON f.id = m.folder WHERE f.path = ?", (inbox,)).fetchall()
        db.close()
        on_disk = {os.path.basename(p): s for s, ps in filed(inbox).items() for p in ps}
        self.assertEqual(len(on_disk), 6)
        self.assertEqual(dict(rows), on_disk)


if __name__ == "__main__":
    unittest.main()
