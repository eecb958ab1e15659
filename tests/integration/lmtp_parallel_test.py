#!/usr/bin/python3
"""`mailchain lmtp` with many connections at once, whose chains run on its worker threads: a
Rule Sieve that moves some of the messages, the chain files read again (SIGHUP) while messages
are being filed, and the herald's counts: every message answered 250 is filed exactly once, in
its folder, and each connection's messages make one run."""
import os
import re
import signal
import threading
import time
import unittest

import harness
from lmtp_service import Client, Service, chain_file, filed, message, spool_leftovers

CLIENTS = 16
MESSAGES = 10


class LmtpParallel(harness.MailTestCase):
    def test_connections_at_once_with_moves_and_reloads(self):
        inbox = self.path("home", "mail", "in")
        moved = self.path("home", "mail", "moved")
        harness.write(self.path("config", "chains", "home.toml"), chain_file(inbox, []) +
                      '\n[[addon]]\nname = "Rule Sieve"\n'
                      f'settings = {{ attribute = "Subject", regex = "*odd*", do_what = 0, '
                      f'argument = "{moved}" }}\n'
                      '\n[[addon]]\nname = "Arrival Herald"\n'
                      'settings = { notification_method = 0x20 }\n')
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
        # A reload gives a connection's later messages a run of the new chain; without one, a
        # connection's messages would be one notice. Every message is counted once.
        announced = re.findall(r"^(\d+) new messages?$", service.log_text(), re.M)
        self.assertEqual(sum(map(int, announced)), CLIENTS * MESSAGES, service.log_text())

    def test_one_notice_per_connection(self):
        inbox = self.path("home", "mail", "in")
        harness.write(self.path("config", "chains", "home.toml"), chain_file(inbox, []) +
                      '\n[[addon]]\nname = "Arrival Herald"\n'
                      'settings = { notification_method = 0x20 }\n')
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


if __name__ == "__main__":
    unittest.main()
