"""A Postfix for the tests, in a folder of its own: SMTP in on a free port of 127.0.0.1, mail
for example.org handed to an LMTP server through `mailbox_transport`, retries within seconds."""
import os
import pwd

import harness

# The Postfix services that mail in and out of this setup passes.
MASTER = """\
127.0.0.1:{port} inet n - n - - smtpd
pickup    unix  n - n 60  1 pickup
cleanup   unix  n - n -   0 cleanup
qmgr      unix  n - n 300 1 qmgr
rewrite   unix  - - n -   - trivial-rewrite
bounce    unix  - - n -   0 bounce
defer     unix  - - n -   0 bounce
trace     unix  - - n -   0 bounce
verify    unix  - - n -   1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n -   - proxymap
smtp      unix  - - n -   - smtp
showq     unix  n - n -   - showq
error     unix  - - n -   - error
retry     unix  - - n -   - error
discard   unix  - - n -   - discard
local     unix  - n n -   - local
lmtp      unix  - - n -   - lmtp
anvil     unix  - - n -   1 anvil
scache    unix  - - n -   1 scache
postlog   unix-dgram n - n - 1 postlogd
"""

MAIN = """\
compatibility_level = 3.6
queue_directory = {root}/queue
data_directory = {root}/data
maillog_file_prefixes = {root}
maillog_file = {root}/postfix.log
mail_owner = postfix
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = mx.example.org
mydomain = example.org
myorigin = example.org
mydestination = example.org
mynetworks = 127.0.0.0/8
local_recipient_maps =
alias_maps =
alias_database =
biff = no
smtputf8_enable = no
queue_run_delay = 1s
minimal_backoff_time = 1s
maximal_backoff_time = 2s
mailbox_transport = {transport}
"""


class Postfix(harness.Server):
    def __init__(self, root, transport):
        """`root` is a fresh folder; `transport` the mailbox_transport, such as
        "lmtp:inet:127.0.0.1:2424"."""
        postfix = harness.require("/usr/sbin/postfix", "postfix")
        if os.geteuid() != 0:
            raise AssertionError("Postfix's master must be started as root")
        self.root = root
        self.smtp_port = harness.free_port()
        config = os.path.join(root, "etc")
        harness.write(os.path.join(config, "main.cf"),
                      MAIN.format(root=root, transport=transport))
        harness.write(os.path.join(config, "master.cf"), MASTER.format(port=self.smtp_port))
        os.makedirs(os.path.join(root, "queue"))
        os.makedirs(os.path.join(root, "data"))
        owner = pwd.getpwnam("postfix")
        os.chown(os.path.join(root, "data"), owner.pw_uid, owner.pw_gid)
        super().__init__([postfix, "-c", config, "start-fg"], {"PATH": "/usr/bin:/bin:/usr/sbin"},
                         self.smtp_port, "postfix", os.path.join(root, "postfix.out"))

    def log_text(self):
        text = super().log_text()
        log = os.path.join(self.root, "postfix.log")
        if os.path.exists(log):
            with open(log, "rb") as f:
                text += f.read().decode(errors="replace")
        return text

    def queued(self):
        """How many messages wait in Postfix's queue."""
        count = 0
        for sub in ("incoming", "active", "deferred", "maildrop"):
            for _, _, names in os.walk(os.path.join(self.root, "queue", sub)):
                count += len(names)
        return count
