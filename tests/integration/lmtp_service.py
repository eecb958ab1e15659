"""`mailchain lmtp` for the tests: started on a socket in the test's folder, and a small client
that speaks the protocol line by line where smtplib would hide what the server said."""
import os
import socket
import time

import harness


def chain_file(inbox, recipients):
    """The text of an inbound chain "Home" that parses each header and files into `inbox`."""
    listed = ", ".join(f'"{r}"' for r in recipients)
    return (f'name = "Home"\nid = 1\ninbox = "{inbox}"\nrecipients = [{listed}]\n\n'
            '[[addon]]\nname = "Header Reader"\n')


# An Arrival Herald stage whose notices ("N new messages") go to the service's log.
HERALD_STAGE = '\n[[addon]]\nname = "Arrival Herald"\nsettings = { notification_method = 0x20 }\n'


class Service(harness.Server):
    """mailchain lmtp ARGS on the Unix socket `path` (or on --listen, given in `args`)."""

    def __init__(self, case, args, path=None, port=None, prefix=(), log="lmtp.log"):
        argv = list(prefix) + [harness.mailchain_path(), "lmtp"] + list(args)
        if path:
            argv += ["--socket", path]
        super().__init__(argv, case.env(), path or port, "mailchain lmtp", case.path(log))

    def stop(self):
        """SIGTERM, then the exit status (None when it had to be killed)."""
        super().stop()
        return self.process.returncode


class Client:
    """One connection; each call returns the reply as (code, [lines of text])."""

    def __init__(self, address, timeout=30):
        family = socket.AF_UNIX if isinstance(address, str) else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.buffer = b""
        try:
            self.sock.settimeout(timeout)
            self.sock.connect(address)
            self.greeting = self.reply()
        except OSError:
            self.sock.close()
            raise

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def line(self):
        while b"\r\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError(f"closed by the server; left: {self.buffer!r}")
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def reply(self):
        texts = []
        while True:
            line = self.line()
            texts.append(line[4:].decode())
            if line[3:4] != b"-":
                return int(line[:3]), texts

    def command(self, text):
        self.send(text.encode() + b"\r\n")
        return self.reply()

    def closed(self):
        """True once the server has closed the connection (after what it still sent)."""
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return True
                self.buffer += data
        except (ConnectionResetError, socket.timeout):
            return False


def wait_until(condition, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def message(subject, body="text\r\n"):
    return (f"From: Ann <ann@example.com>\r\nTo: marta@example.org\r\nSubject: {subject}\r\n"
            f"Message-ID: <{subject.replace(' ', '.')}@test>\r\n\r\n{body}").encode()


def filed(folder):
    """The message files of `folder`, by subject (the mail attribute)."""
    found = {}
    for path in harness.visible_files(folder):
        found.setdefault(harness.get_attr(path, "MAIL:subject")[1], []).append(path)
    return found


def spool_leftovers(case):
    spool = case.path("data", "quillmail", "spool", "lmtp")
    return os.listdir(spool) if os.path.isdir(spool) else []
