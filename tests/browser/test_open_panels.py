"""Open panels of `mailprefs serve` follow their stages when the chains page moves or removes
them, over plain HTTP: a panel saves into the stage it was opened for, wherever it now is."""

import unittest
import urllib.parse

from prefs_harness import PrefsServer, rule

CHAIN = ('name = "Home"\nid = 3\ninbox = "~/mail/inbox"\n\n[[addon]]\nname = "Header Reader"\n\n' +
         rule("Subject", "first", 4, '""') + rule("Subject", "second", 4, '""'))


class OpenPanelTest(unittest.TestCase):
    def setUp(self):
        self.server = PrefsServer(self, {"home": CHAIN})
        self.file = self.server.chain_file("home")

    def post(self, path, data):
        status, headers, body = self.server.request(path, "POST", data)
        self.assertEqual(status, 303, body)
        return headers["Location"]

    def stage_edit(self, op, position, addon):
        self.post("/chain", {"op": op, "file": self.file, "stage": str(position), "addon": addon,
                             "confirmed": "yes"})

    def regexes(self):
        return [stage.get("settings", {}).get("regex") for stage in self.server.chain("home")["addon"]]

    def test_a_panel_saves_into_its_stage_after_the_stage_moved(self):
        panel = self.post("/open", {"file": self.file, "stage": "3", "addon": "Rule Sieve"})
        session = urllib.parse.parse_qs(urllib.parse.urlparse(panel).query)["id"][0]
        # The second rule moves to the top, past the first rule and the header reader.
        self.stage_edit("up", 3, "Rule Sieve")
        self.stage_edit("up", 2, "Rule Sieve")
        self.assertEqual(self.regexes(), ["second", None, "first"])
        self.assertEqual(self.post("/panel", {"id": session, "do": "save",
                                              "text:attr#2": "second, edited"}), panel)
        self.assertEqual(self.regexes(), ["second, edited", None, "first"])
        status, _, body = self.server.request(panel)
        self.assertIn("Home, stage 1: Rule Sieve", body)

        # Removing the stage closes its panel.
        self.stage_edit("remove", 1, "Rule Sieve")
        self.assertEqual(self.server.request(panel)[:1], (303,))
        self.assertEqual(self.regexes(), [None, "first"])


if __name__ == "__main__":
    unittest.main()
