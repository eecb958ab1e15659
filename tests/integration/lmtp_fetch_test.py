#!/usr/bin/python3
"""fetchmail --lmtp from a real dovecot into `mailchain lmtp`: every message filed once, with
its attributes; a poll whose filings fail (a file where the mail folder must be) leaves every
message on the server, and the next poll files each exactly once."""
import re
import unittest

import dovecot
import fetch_test
import harness
from lmtp_service import Service


class FiledOverLmtp:
    """What the service adds to a message as fetchmail hands it on: the envelope's
    Return-Path, and CR LF line ends, which LMTP carries. `sub` takes them off again, as the
    fetch tests' `added` patterns do."""

    def sub(self, replacement, data):
        data = re.sub(rb"\AReturn-Path: <[^>\r\n]*>\r\n", replacement, data)
        return data.replace(b"\r\n", b"\n")


class FetchmailLmtp(fetch_test.Fetchmail):
    name = "fetchmail_lmtp"
    added = FiledOverLmtp()

    def command(self, case, server, protocol):
        fetchmail = harness.require("/usr/bin/fetchmail")
        if not hasattr(case, "lmtp_port"):
            case.lmtp_port = harness.free_port()
            case.start(Service(case, ["--listen", f"127.0.0.1:{case.lmtp_port}",
                                      "--chain", "Home"], port=case.lmtp_port))
        rc = case.path("home", ".fetchmailrc")
        harness.write(rc, harness.render("fetchmailrc-lmtp.in", {
            "SERVER": "127.0.0.1", "PORT": server.port(protocol), "PROTOCOL": protocol,
            "USER": dovecot.USER, "PASSWORD": dovecot.PASSWORD, "TLS": "sslproto ''",
            "LMTP_PORT": case.lmtp_port}), 0o600)
        return [fetchmail, "-f", rc, "--pidfile", case.path("fetchmail.pid"),
                "--idfile", case.path("fetchids"), "--nodetach"]

    def check_failures_reported(self, case, result, count):
        # fetchmail names each message that the LMTP server refused for now, and keeps it.
        text = result.stdout + result.stderr
        case.assertEqual(text.count(b"451 4.3.0 not filed: cannot make the folder"), count,
                         result)
        case.assertEqual(text.count(b"not flushed"), count, result)


class LmtpFetch(fetch_test.FetchTest):
    pass


for _protocol in ("IMAP", "POP3"):
    setattr(LmtpFetch, f"test_fetchmail_lmtp_{_protocol.lower()}_files_every_message",
            lambda self, p=_protocol: self.check_delivers(FetchmailLmtp(), p))
    setattr(LmtpFetch, f"test_fetchmail_lmtp_{_protocol.lower()}_failed_filing_stays_on_server",
            lambda self, p=_protocol: self.check_fault_then_retry(FetchmailLmtp(), p))
# The inherited cases are fetch_test's own.
for _name in [n for n in dir(LmtpFetch) if n.startswith("test_") and "lmtp" not in n]:
    setattr(LmtpFetch, _name, None)

if __name__ == "__main__":
    unittest.main()
