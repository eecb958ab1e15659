"""The fixture messages of the inbound tests and what filing them must give."""
import harness

# Fixture name: (folder it is filed in, subject, "MAIL:from", "MAIL:name"). The chain's rules move
# subjects holding "report" into ~/mail/reports and delete those holding "prize".
EXPECTED = {
    "plain": ("in", "Lunch on Friday", "Ada Hart <ada@example.org>", "Ada Hart"),
    "mime": ("reports", "Nightly report: 3 failures", "Build Robot <robot@ci.example.org>",
             "Build Robot"),
    "encoded": ("in", "Grüße aus Köln", "René Müller <rene@example.de>", "René Müller"),
    "crlf": ("reports", "Weekly report from Lee", "Lee Park <lee@example.com>", "Lee Park"),
    "eightbit": ("in", "Café crème", "Zoë Vidal <zoe@example.fr>", "Zoë Vidal"),
}
DELETED = ["prize"]


def served(name):
    """A fixture as a fetcher hands it on: the protocols carry CR LF, the fetchers give LF."""
    return harness.fixture(name + ".eml").replace(b"\r\n", b"\n")
