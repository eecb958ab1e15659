"""A dovecot IMAP and POP3 server for one user, whose Maildir starts with the given messages."""
import grp
import os
import pwd

import harness

USER = "sam"
PASSWORD = "quill-test-secret"


class Dovecot(harness.Server):
    def __init__(self, root, messages):
        """`root` is a fresh folder; `messages` maps a name to the bytes of a message."""
        dovecot = harness.require("/usr/sbin/dovecot")
        harness.require("/usr/lib/dovecot/imap")
        harness.require("/usr/lib/dovecot/pop3")
        self.root = root
        self.maildir = os.path.join(root, "Maildir")
        for sub in ("cur", "new", "tmp", "../run", "../state", "../home"):
            os.makedirs(os.path.normpath(os.path.join(self.maildir, sub)), exist_ok=True)
        for i, (name, data) in enumerate(sorted(messages.items())):
            harness.write(os.path.join(self.maildir, "new", f"{1000 + i}.{name}.test"), data)
        harness.write(os.path.join(root, "passwd"), f"{USER}:{{PLAIN}}{PASSWORD}::::\n", 0o644)

        if os.geteuid() == 0:
            # Mail processes as nobody; login and internal processes as dovecot's own users.
            uid = gid = harness.NOBODY
            users = ""
            for top in (self.maildir, os.path.join(root, "home")):
                for folder, _, names in os.walk(top):
                    os.chown(folder, uid, gid)
                    for n in names:
                        os.chown(os.path.join(folder, n), uid, gid)
        else:
            uid, gid = os.geteuid(), os.getegid()
            me, group = pwd.getpwuid(uid).pw_name, grp.getgrgid(gid).gr_name
            users = (f"default_internal_user = {me}\ndefault_internal_group = {group}\n"
                     f"default_login_user = {me}")
        self.imap_port = harness.free_port()
        self.pop3_port = harness.free_port()
        config = os.path.join(root, "dovecot.conf")
        harness.write(config, harness.render("dovecot.conf.in", {
            "ROOT": root, "USERS": users, "MAIL_UID": uid, "MAIL_GID": gid,
            "IMAP_PORT": self.imap_port, "POP3_PORT": self.pop3_port}))
        super().__init__([dovecot, "-F", "-c", config], {"PATH": "/usr/bin:/bin:/usr/sbin"},
                         self.imap_port, "dovecot", os.path.join(root, "dovecot.out"))
        harness.wait_for_port(self.pop3_port, self.process, "dovecot (POP3)")

    def log_text(self):
        text = super().log_text()
        log = os.path.join(self.root, "dovecot.log")
        if os.path.exists(log):
            with open(log, "rb") as f:
                text += f.read().decode(errors="replace")
        return text

    def port(self, protocol):
        return self.imap_port if protocol == "IMAP" else self.pop3_port

    def messages_left(self):
        """The messages still in the mailbox, as bytes (deleted ones are gone from the Maildir)."""
        left = []
        for sub in ("cur", "new"):
            for path in harness.visible_files(os.path.join(self.maildir, sub)):
                with open(path, "rb") as f:
                    left.append(f.read())
        return left
