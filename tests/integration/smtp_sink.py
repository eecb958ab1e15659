#!/usr/bin/python3
"""A small SMTP server for the tests: smtp_sink.py PORT FOLDER accept|reject

Listens on 127.0.0.1:PORT. In "accept" mode every message is written to FOLDER as N.eml (the
data as received, dot-stuffing undone) with N.json beside it (envelope sender and recipients),
each under a hidden name first so that a reader never sees half of it. In "reject" mode every
message is refused at DATA with 550. Runs until SIGTERM.
"""
import json
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, folder, accept):
        self.folder, self.accept, self.count = folder, accept, 0

    def _store(self, name, data):
        hidden = os.path.join(self.folder, "." + name)
        with open(hidden, "wb") as f:
            f.write(data)
        os.rename(hidden, os.path.join(self.folder, name))

    async def handle_DATA(self, server, session, envelope):
        if not self.accept:
            return "550 5.7.1 Refused by the test server"
        self.count += 1
        self._store(f"{self.count}.eml", envelope.original_content)
        self._store(f"{self.count}.json", json.dumps(
            {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}).encode())
        return "250 2.0.0 OK"


def main():
    port, folder, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    controller = Controller(Sink(folder, mode == "accept"), hostname="127.0.0.1", port=port)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
