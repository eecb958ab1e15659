"""The guards of `mailprefs serve`, over plain HTTP: what comes without the token, under a
foreign Host name or from a foreign Origin is refused and changes nothing, and text from a
chain file is shown as text."""

import os
import socket
import threading
import unittest

from prefs_harness import PrefsServer, rule

HOME_CHAIN = ('name = "Home"\nid = 3\ndirection = "inbound"\ninbox = "~/mail/inbox"\n\n'
              '[[addon]]\nname = "Header Reader"\n\n' +
              rule("Subject", "<script>alert(1)</script>", 0, '"~/mail/x"'))


class SecurityTest(unittest.TestCase):
    def setUp(self):
        self.server = PrefsServer(self, {"home": HOME_CHAIN})
        self.file = self.server.chain_file("home")
        self.remove = {"op": "remove", "file": self.file, "stage": "1",
                       "addon": "Header Reader", "confirmed": "yes"}

    def chain_text(self):
        with open(self.file, encoding="utf-8") as source:
            return source.read()

    def test_the_token_is_the_path_of_every_page_and_form(self):
        status, headers, body = self.server.request("/")
        self.assertEqual(status, 200)
        # Nothing for a browser to send elsewhere: no cookie, and no Referer to another origin.
        self.assertIsNone(headers["Set-Cookie"])
        self.assertEqual(headers["Referrer-Policy"], "same-origin")
        # Every link and form of the page stays under the token's path.
        self.assertNotRegex(body, r'(href|src|action)="(/|[a-z]+:)')
        self.assertIn('action="chain"', body)
        self.assertIn('href="page.css"', body)
        # The bare token goes on to its folder.
        status, headers, _ = self.server.request(self.server.prefix, token=False)
        self.assertEqual((status, headers["Location"]), (303, self.server.prefix + "/"))

    def test_refused_requests_change_nothing(self):
        before = self.chain_text()
        foreign_host = {"Host": f"rebound.example:{self.server.port}"}
        token = self.server.token
        cases = [
            ("no token", "GET", "/", None, {}, False),
            ("a wrong token", "GET", "/" + "0" * len(token) + "/", None, {}, False),
            ("the token cut short", "GET", "/" + token[:-1] + "/", None, {}, False),
            ("the token run on", "GET", "/" + token + "0/", None, {}, False),
            ("the token in the query", "GET", "/?token=" + token, None, {}, False),
            ("the token as a cookie", "GET", "/", None,
             {"Cookie": f"mailprefs_{self.server.port}={token}"}, False),
            ("no token on a change", "POST", "/chain", self.remove, {}, False),
            ("a foreign Host", "GET", "/", None, foreign_host, True),
            ("a foreign Host on a change", "POST", "/chain", self.remove, foreign_host, True),
            ("the loopback name on another port", "GET", "/", None,
             {"Host": f"127.0.0.1:{self.server.port + 1}"}, True),
            ("a foreign Origin", "POST", "/chain", self.remove,
             {"Origin": "http://evil.example"}, True),
            ("the Origin of another local port", "POST", "/chain", self.remove,
             {"Origin": f"http://localhost:{self.server.port + 1}"}, True),
            ("an Origin of null", "POST", "/chain", self.remove, {"Origin": "null"}, True),
            ("a second, foreign Host", "GET", "/", None,
             [("Host", f"127.0.0.1:{self.server.port}"),
              ("Host", f"rebound.example:{self.server.port}")], True),
            ("a second, foreign Origin on a change", "POST", "/chain", self.remove,
             [("Origin", self.server.base), ("Origin", "http://evil.example")], True),
            ("a foreign Origin opening a panel", "POST", "/open",
             {"file": self.file, "stage": "2", "addon": "Rule Sieve"},
             {"Origin": "http://evil.example"}, True),
            ("a foreign Origin on a chain's settings", "POST", "/chain-settings",
             {"file": self.file, "name": "Taken", "folder": "~/elsewhere"},
             {"Origin": "http://evil.example"}, True),
            ("no token on a new chain", "POST", "/new-chain",
             {"name": "New", "direction": "inbound", "folder": "~/new"}, {}, False),
            ("a foreign Origin on a new chain", "POST", "/new-chain",
             {"name": "New", "direction": "inbound", "folder": "~/new"},
             {"Origin": "http://evil.example"}, True),
        ]
        for name, method, path, data, headers, with_token in cases:
            with self.subTest(name):
                status, _, body = self.server.request(path, method, data, headers, with_token)
                self.assertEqual(status, 403, body)
                self.assertNotIn("Mail chains", body)
        self.assertEqual(self.chain_text(), before)
        self.assertEqual(os.listdir(os.path.dirname(self.file)), ["home.toml"])
        # The same change from the page's own origin is made.
        self.assertEqual(self.server.request("/chain", "POST", self.remove)[0], 303)
        self.assertEqual(self.server.stage_names("home"), ["Rule Sieve"])

    def test_each_loopback_name_is_served(self):
        for host in ("127.0.0.1", "localhost", "LocalHost", "[::1]"):
            with self.subTest(host):
                status, _, _ = self.server.request(
                    "/", headers={"Host": f"{host}:{self.server.port}"})
                self.assertEqual(status, 200)

    def test_a_pattern_holding_html_shows_as_text(self):
        status, headers, body = self.server.request("/")
        self.assertEqual(status, 200)
        self.assertNotIn("<script>alert", body)
        # The summary, shortened by the add-on, and escaped.
        self.assertIn("against &quot;&lt;script&gt;alert(1", body)
        self.assertIn("script-src 'self'", headers["Content-Security-Policy"])
        status, headers, _ = self.server.request(
            "/open", "POST", {"file": self.file, "stage": "2", "addon": "Rule Sieve"})
        self.assertEqual(status, 303)
        status, _, panel = self.server.request(headers["Location"])
        self.assertEqual(status, 200)
        self.assertNotIn("<script>alert", panel)
        self.assertIn('value="&lt;script&gt;alert(1)&lt;/script&gt;"', panel)

    def test_folder_browsing_stays_under_home(self):
        status, headers, _ = self.server.request(
            "/open", "POST", {"file": self.file, "stage": "2", "addon": "Rule Sieve"})
        panel = headers["Location"]
        home = os.path.realpath(self.server.home)
        os.symlink("/etc", os.path.join(self.server.home, "outside"))
        # A sibling whose name begins with the home folder's is outside it too.
        os.makedirs(home + "-twin/inner")
        for folder in ("/etc", home + "/..", home + "/outside", home + "-twin"):
            with self.subTest(folder):
                status, _, body = self.server.request(
                    panel + "&browse=arg&dir=" + urllib_quote(folder))
                self.assertEqual(status, 200)
                self.assertIn(f'<p class="where">{home}</p>', body)
                self.assertNotIn("passwd", body)
                self.assertNotIn("inner/", body)

    def test_a_chain_file_outside_the_chains_folder_is_never_written(self):
        outside = os.path.join(self.server.root, "elsewhere.toml")
        with open(outside, "w", encoding="utf-8") as out:
            out.write(HOME_CHAIN)
        edit = dict(self.remove, file=outside)
        self.assertEqual(self.server.request("/chain", "POST", edit)[0], 303)
        with open(outside, encoding="utf-8") as source:
            self.assertEqual(source.read(), HOME_CHAIN)
        status, _, body = self.server.request("/")
        self.assertIn("no chain file", body)

    def test_without_a_token_the_other_guards_stay(self):
        server = PrefsServer(self, {"home": HOME_CHAIN}, token=False)
        self.assertEqual(server.request("/")[0], 200)
        self.assertEqual(server.request(
            "/", headers={"Host": f"rebound.example:{server.port}"})[0], 403)
        self.assertEqual(server.request("/chain", "POST", self.remove,
                                        {"Origin": "http://evil.example"})[0], 403)

    def trickling_connections(self, count):
        """`count` connections that send a request's first lines, then one header line a
        second on each for as long as the test lasts; closed at the end."""
        head = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{self.server.port}\r\n".encode()
        connections = []
        for _ in range(count):
            connection = socket.create_connection(("127.0.0.1", self.server.port), timeout=30)
            self.addCleanup(connection.close)
            connection.sendall(head)
            connections.append(connection)
        done = threading.Event()
        self.addCleanup(done.set)

        def trickle():
            while not done.wait(1):
                for connection in connections:
                    try:
                        connection.sendall(b"X-Slow: 1\r\n")
                    except OSError:
                        pass

        threading.Thread(target=trickle, daemon=True).start()
        return connections

    def test_connections_that_send_their_header_slowly_stop_no_one(self):
        slow = self.trickling_connections(64)
        status, _, body = self.server.request("/", timeout=60)
        self.assertEqual(status, 200)
        self.assertIn("Mail chains", body)
        # The server gives up on a request whose header never ends: the connection closes
        # although it keeps sending.
        slow[0].settimeout(60)
        received = b""
        try:
            while chunk := slow[0].recv(4096):
                received += chunk
        except ConnectionResetError:
            pass
        self.assertNotIn(b"Mail chains", received)

    def test_a_flood_of_connections_is_cut_to_the_bound(self):
        flood = self.trickling_connections(300)
        self.assertEqual(self.server.request("/", timeout=60)[0], 200)
        still_open = 0
        for connection in flood:
            try:
                still_open += connection.recv(1, socket.MSG_DONTWAIT) != b""
            except BlockingIOError:
                still_open += 1
            except ConnectionResetError:
                pass
        # At most 128 connections of one client address are kept.
        self.assertLessEqual(still_open, 128)

    def test_sigterm_stops_the_server(self):
        self.assertEqual(self.server.stop(), 0)


def urllib_quote(text):
    import urllib.parse
    return urllib.parse.quote(text, safe="")


if __name__ == "__main__":
    unittest.main()
