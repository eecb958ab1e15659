#!/usr/bin/python3
"""`mailchain lmtp` with Python's smtplib.LMTP and line-by-line conversations: every command,
pipelining, bad syntax, sizes, unknown recipients, timeouts, a client killed in the middle of
its message, garbage, and 50 connections at once."""
import os
import shutil
import signal
import smtplib
import stat
import subprocess
import sys
import threading
import unittest

import harness
from lmtp_service import Client, HERALD_STAGE, Service, chain_file, filed, message, spool_leftovers, wait_until

MAX_SIZE = 20000


class LmtpProtocol(harness.MailTestCase):
    def setUp(self):
        super().setUp()
        self.inbox = self.path("home", "mail", "in")
        harness.write(self.path("config", "chains", "home.toml"),
                      chain_file(self.inbox, ["marta@example.org", "*@example.net"]))
        self.sock = self.path("lmtp.sock")
        self.service = self.start(Service(self, [
            "--max-size", str(MAX_SIZE), "--max-line", "1000", "--max-recipients", "3",
            "--timeout", "3"], path=self.sock))

    def client(self):
        client = Client(self.sock)
        self.addCleanup(client.close)
        return client

    def test_every_command_and_its_errors(self):
        self.assertEqual(stat.S_IMODE(os.stat(self.sock).st_mode), 0o600)
        c = self.client()
        self.assertEqual(c.greeting[0], 220)
        # (command, code, enhanced status or None for none)
        table = [
            ("MAIL FROM:<ann@example.com>", 503, "5.5.1"),  # before LHLO
            ("HELO client", 500, "5.5.1"),
            ("EHLO client", 500, "5.5.1"),
            ("LHLO", 501, "5.5.4"),
            ("LHLO client.example", 250, None),
            ("RCPT TO:<marta@example.org>", 503, "5.5.1"),  # before MAIL
            ("DATA", 503, "5.5.1"),
            ("MAIL FROM:ann@example.com", 501, "5.5.4"),
            ("MAIL FROM:<ann@example.com> COLOUR=red", 555, "5.5.4"),
            (f"MAIL FROM:<ann@example.com> SIZE={MAX_SIZE + 1}", 552, "5.3.4"),
            ("MAIL FROM:<ann@example.com> SIZE=100 BODY=8BITMIME", 250, "2.1.0"),
            ("MAIL FROM:<ann@example.com>", 503, "5.5.1"),  # nested
            ("DATA", 503, "5.5.1"),  # no recipient yet
            ("RCPT TO:<nobody@example.com>", 550, "5.1.1"),
            ("RCPT TO:<bad address@example.org>", 501, "5.1.3"),
            ("RCPT TO:<marta@example.org> NOTIFY=NEVER", 555, "5.5.4"),
            ("RCPT TO:<marta@example.org>", 250, "2.1.5"),
            ("RCPT TO:<Marta+lists@EXAMPLE.org>", 250, "2.1.5"),
            ("RCPT TO:<jo@example.net>", 250, "2.1.5"),
            ("RCPT TO:<ann@example.net>", 452, "4.5.3"),  # a fourth
            ("RSET", 250, "2.0.0"),
            ("RCPT TO:<marta@example.org>", 503, "5.5.1"),  # the reset ended the transaction
            ("NOOP", 250, "2.0.0"),
            ("VRFY marta", 252, "2.5.0"),
            ("HELP", 214, "2.0.0"),
            ("EXPN list", 502, "5.5.1"),
            ("FROB", 500, "5.5.2"),
            ("X" * 3000, 500, "5.5.6"),
            ("NOOP \0", 500, "5.5.2"),
            ("QUIT", 221, "2.0.0"),
        ]
        for line, code, status in table:
            with self.subTest(line=line[:60]):
                got, texts = c.command(line)
                self.assertEqual(got, code, texts)
                if status:
                    self.assertTrue(texts[-1].startswith(status + " "), texts)
        self.assertTrue(c.closed())
        lhlo = Client(self.sock)
        self.addCleanup(lhlo.close)
        code, lines = lhlo.command("LHLO x")
        self.assertEqual(lines[1:], ["PIPELINING", "ENHANCEDSTATUSCODES", "8BITMIME",
                                     f"SIZE {MAX_SIZE}", "CHUNKING"])
        self.assertEqual(filed(self.inbox), {})

    def test_smtplib_gets_a_reply_per_recipient_and_the_message_is_filed(self):
        lmtp = smtplib.LMTP(self.sock)
        self.addCleanup(lmtp.close)
        body = "first\r\n.leading dot\r\n..two dots\r\n.\r\nlast\r\n"
        refused = lmtp.sendmail("ann@example.com",
                                ["marta@example.org", "nobody@example.com", "jo@example.net"],
                                message("Hello there", body))
        self.assertEqual(list(refused), ["nobody@example.com"])
        self.assertEqual(refused["nobody@example.com"][0], 550)
        lmtp.quit()
        # Both accepted recipients chose the chain Home: the message is filed once.
        files = filed(self.inbox)
        self.assertEqual(list(files), ["Hello there"])
        self.assertEqual(len(files["Hello there"]), 1)
        path = files["Hello there"][0]
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(data, b"Return-Path: <ann@example.com>\r\n" + message("Hello there", body))
        self.assertEqual(harness.get_attr(path, "MAIL:from")[1], "Ann <ann@example.com>")
        self.assertEqual(harness.get_attr(path, "MAIL:status")[1], "New")
        self.assertEqual(spool_leftovers(self), [])

    def test_an_inbox_removed_while_it_runs_is_made_again(self):
        lmtp = smtplib.LMTP(self.sock)
        self.addCleanup(lmtp.close)
        lmtp.sendmail("ann@example.com", ["marta@example.org"], message("Before"))
        shutil.rmtree(self.inbox)
        lmtp.sendmail("ann@example.com", ["marta@example.org"], message("After"))
        self.assertEqual(list(filed(self.inbox)), ["After"])

    def test_pipelined_commands_and_messages_in_one_write(self):
        c = self.client()
        c.command("LHLO x")
        wire = b""
        for subject in ("Piped one", "Piped two"):
            wire += (b"MAIL FROM:<>\r\nRCPT TO:<marta@example.org>\r\nRCPT TO:<x@example.com>\r\n"
                     b"RCPT TO:<jo@example.net>\r\nDATA\r\n" + message(subject) + b".\r\n")
        c.send(wire + b"NOOP\r\nQUIT\r\n")
        codes = [c.reply()[0] for _ in range(2 * 7 + 2)]
        self.assertEqual(codes, [250, 250, 550, 250, 354, 250, 250] * 2 + [250, 221])
        self.assertEqual(sorted(filed(self.inbox)), ["Piped one", "Piped two"])

    def test_chunks(self):
        c = self.client()
        c.command("LHLO x")
        c.command("MAIL FROM:<ann@example.com>")
        c.command("RCPT TO:<marta@example.org>")
        c.command("RCPT TO:<jo@example.net>")
        text = message("Chunked", "a\r\n.b\r\n")
        c.send(b"BDAT 10\r\n" + text[:10])
        self.assertEqual(c.reply()[0], 250)
        c.send(b"BDAT %d LAST\r\n" % (len(text) - 10) + text[10:])
        self.assertEqual([c.reply()[0], c.reply()[0]], [250, 250])
        # A chunk without a transaction is read and refused; the session goes on.
        c.send(b"BDAT 3 LAST\r\nabc")
        self.assertEqual(c.reply()[0], 503)
        self.assertEqual(c.command("NOOP")[0], 250)
        path = filed(self.inbox)["Chunked"][0]
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"Return-Path: <ann@example.com>\r\n" + text)  # bytes as sent

    def test_too_big_and_too_long_lines_are_refused_per_recipient(self):
        c = self.client()
        c.command("LHLO x")
        cases = [
            ("Too big", "x" * 70 + "\r\n", MAX_SIZE // 72 + 10, 552, "5.3.4"),
            ("Long line", "y" * 1200 + "\r\n", 1, 554, "5.6.0"),
        ]
        for subject, line, count, code, status in cases:
            with self.subTest(subject):
                c.command("MAIL FROM:<ann@example.com>")
                c.command("RCPT TO:<marta@example.org>")
                c.command("RCPT TO:<jo@example.net>")
                self.assertEqual(c.command("DATA")[0], 354)
                c.send(message(subject, line * count) + b".\r\n")
                for _ in range(2):
                    got, texts = c.reply()
                    self.assertEqual(got, code, texts)
                    self.assertTrue(texts[0].startswith(status), texts)
        self.assertEqual(c.command("NOOP")[0], 250)  # the session goes on
        self.assertEqual(filed(self.inbox), {})
        self.assertEqual(spool_leftovers(self), [])

    def test_a_silent_client_is_dropped_and_others_go_on(self):
        silent = self.client()
        silent.command("LHLO x")
        silent.command("MAIL FROM:<ann@example.com>")
        silent.command("RCPT TO:<marta@example.org>")
        silent.command("DATA")
        silent.send(b"Subject: never ends\r\n")  # and then nothing
        busy = self.client()
        busy.command("LHLO x")
        lmtp = smtplib.LMTP(self.sock)
        self.addCleanup(lmtp.close)
        lmtp.sendmail("ann@example.com", ["marta@example.org"], message("Meanwhile"))
        code, texts = silent.reply()  # after the 3 s timeout
        self.assertEqual(code, 421, texts)
        self.assertTrue(texts[0].startswith("4.4.2"), texts)
        self.assertTrue(silent.closed())
        self.assertEqual(list(filed(self.inbox)), ["Meanwhile"])
        self.assertTrue(wait_until(lambda: spool_leftovers(self) == []), spool_leftovers(self))

    def test_a_client_killed_in_the_middle_of_its_message(self):
        script = ("import socket,sys,time\n"
                  "s=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1]);s.recv(999)\n"
                  "s.sendall(b'LHLO x\\r\\nMAIL FROM:<a@example.com>\\r\\n"
                  "RCPT TO:<marta@example.org>\\r\\nDATA\\r\\n')\n"
                  "time.sleep(0.3);s.sendall(b'Subject: half\\r\\n\\r\\n'+b'z'*5000)\n"
                  "print('sent',flush=True);time.sleep(60)\n")
        client = subprocess.Popen([sys.executable, "-c", script, self.sock],
                                  stdout=subprocess.PIPE)
        self.assertEqual(client.stdout.readline(), b"sent\n")
        self.assertTrue(wait_until(lambda: spool_leftovers(self) != []))
        client.kill()
        client.wait()
        client.stdout.close()
        self.assertTrue(wait_until(lambda: spool_leftovers(self) == []), spool_leftovers(self))
        lmtp = smtplib.LMTP(self.sock)
        self.addCleanup(lmtp.close)
        lmtp.sendmail("ann@example.com", ["marta@example.org"], message("After the kill"))
        self.assertEqual(list(filed(self.inbox)), ["After the kill"])

    def test_garbage_gets_the_client_dropped(self):
        c = self.client()
        c.send(b"\x00\xff\xfe garbage\r\n" * 12)
        codes = []
        while not codes or codes[-1] != 421:
            codes.append(c.reply()[0])
        self.assertEqual(codes, [500] * 10 + [421])
        self.assertTrue(c.closed())
        self.assertEqual(self.client().command("NOOP")[0], 250)

    def test_fifty_connections_at_once(self):
        results, errors = [], []

        def deliver(n):
            try:
                lmtp = smtplib.LMTP(self.sock, timeout=60)
                for m in range(4):
                    refused = lmtp.sendmail("ann@example.com", ["marta@example.org"],
                                            message(f"Parallel {n} {m}"))
                    results.append(refused)
                lmtp.quit()
            except Exception as error:  # reported below
                errors.append(repr(error))

        threads = [threading.Thread(target=deliver, args=(n,)) for n in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(results, [{}] * 200)
        files = filed(self.inbox)
        self.assertEqual(sorted(files), sorted(f"Parallel {n} {m}" for n in range(50)
                                               for m in range(4)))
        self.assertTrue(all(len(paths) == 1 for paths in files.values()))


class LmtpServiceLimits(harness.MailTestCase):
    def test_connection_limit_and_sigterm(self):
        inbox = self.path("home", "mail", "in")
        harness.write(self.path("config", "chains", "home.toml"), chain_file(inbox, []))
        sock = self.path("lmtp.sock")
        service = self.start(Service(self, ["--chain", "Home", "--max-connections", "2"],
                                     path=sock))
        # The start's probe has gone by the time the service looks again.
        self.assertTrue(wait_until(lambda: Client(sock).command("QUIT")[0] == 221))
        sending = Client(sock)
        self.addCleanup(sending.close)
        idle = Client(sock)
        self.addCleanup(idle.close)
        refused = Client(sock)
        self.addCleanup(refused.close)
        self.assertEqual(refused.greeting[0], 421)

        sending.command("LHLO x")
        sending.command("MAIL FROM:<ann@example.com>")
        self.assertEqual(sending.command("RCPT TO:<anyone@example.com>")[0], 250)  # --chain
        sending.command("DATA")
        sending.send(message("Cut short")[:40])
        self.assertTrue(wait_until(lambda: spool_leftovers(self) != []))
        os.kill(service.process.pid, signal.SIGTERM)
        for client in (sending, idle):
            code, texts = client.reply()
            self.assertEqual(code, 421, texts)
            self.assertTrue(client.closed())
        self.assertEqual(service.process.wait(timeout=20), 0)
        self.assertEqual(filed(inbox), {})
        self.assertEqual(spool_leftovers(self), [])
        self.assertFalse(os.path.exists(sock))

    def test_a_connection_is_one_run_of_its_chain(self):
        inbox = self.path("home", "mail", "in")
        harness.write(self.path("config", "chains", "home.toml"), chain_file(inbox, []) +
                      HERALD_STAGE)
        sock = self.path("lmtp.sock")
        service = self.start(Service(self, ["--chain", "Home"], path=sock))
        for count in (3, 1):
            lmtp = smtplib.LMTP(sock)
            for n in range(count):
                lmtp.sendmail("ann@example.com", ["marta@example.org"],
                              message(f"Run of {count} {n}"))
            lmtp.quit()
            lmtp.close()
        self.assertEqual(service.stop(), 0, service.log_text())
        notices = [line for line in service.log_text().splitlines() if "new message" in line]
        self.assertEqual(notices, ["3 new messages", "1 new message"])

    def test_socket_handed_over_by_systemd(self):
        activate = harness.require("/usr/bin/systemd-socket-activate")
        inbox = self.path("home", "mail", "in")
        harness.write(self.path("config", "chains", "home.toml"), chain_file(inbox, []))
        sock = self.path("activated.sock")
        env = " ".join(f"-E {name}" for name in self.env())
        service = self.start(Service(self, ["--chain", "Home"], port=sock,
                                     prefix=[activate, "-l", sock] + env.split()))
        lmtp = smtplib.LMTP(sock)
        self.addCleanup(lmtp.close)
        self.assertEqual(lmtp.sendmail("ann@example.com", ["marta@example.org"],
                                       message("Activated")), {})
        lmtp.quit()
        self.assertEqual(list(filed(inbox)), ["Activated"])
        self.assertEqual(service.stop(), 0, service.log_text())


if __name__ == "__main__":
    unittest.main()
