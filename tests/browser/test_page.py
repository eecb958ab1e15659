"""What makes the page one that people would choose to use, in headless Chromium: it fits a
phone and a wide window, follows the system's dark theme, shows every field's text whole,
spaces its buttons, asks before Remove and before unsaved changes are lost, offers only what
fits a chain, helps with the rule language, and edits chains' own settings and makes chains."""

import os
import re
import subprocess
import unittest

from prefs_harness import BIN_DIR, PrefsServer, rule, start_browser
from test_panels import HOME_CHAIN, PanelPage

from selenium.webdriver.common.by import By

LONG_QUEUE = "~/mail/a queue whose path is far longer than the field/out"
OUT_CHAIN = (f'name = "Out"\nid = 7\ndirection = "outbound"\nqueue = "{LONG_QUEUE}"\n\n'
             '[[addon]]\nname = "Outbox"\n')
LONG_RULE_CHAIN = ('name = "Lists"\nid = 4\ninbox = "~/mail/in"\n\n[[addon]]\nname = "Header Reader"\n\n'
                   + rule("List-Id", "*announce.lists.example.org*", 0,
                          '"~/mail/lists/announcements of the example project"'))


class Page(PanelPage):
    chains = {"home": HOME_CHAIN, "out": OUT_CHAIN, "lists": LONG_RULE_CHAIN}

    def setUp(self):
        self.server = PrefsServer(self, self.chains)
        self.browser = start_browser(self, self.server.root, self.javascript)
        self.browser.get(self.server.url)

    def show_as(self, width, dark=False, mobile=False):
        """The page as a window `width` wide (a phone's, with `mobile`) in the given theme."""
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
            {"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": 900, "deviceScaleFactor": 1, "mobile": mobile})
        self.browser.refresh()

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def rect(self, element):
        return self.js("var r = arguments[0].getBoundingClientRect();"
                       "return [r.left, r.top, r.right, r.bottom];", element)

    def luminance(self, element, prop):
        rgb = self.js("return getComputedStyle(arguments[0])[arguments[1]]", element, prop)
        red, green, blue = [float(part) for part in re.findall(r"[\d.]+", rgb)[:3]]
        return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255

    def settings_form(self, chain):
        section = self.chain_section(chain)
        details = section.find_element(By.CSS_SELECTOR, "details.chain-settings")
        if details.get_attribute("open") is None:
            details.find_element(By.TAG_NAME, "summary").click()
        return details.find_element(By.TAG_NAME, "form")

    def fill(self, form, values):
        for name, value in values.items():
            field = form.find_element(By.NAME, name)
            if field.tag_name == "select":
                field.send_keys(value)
            else:
                field.clear()
                field.send_keys(value)

    def message(self, kind="message"):
        found = self.browser.find_elements(By.CSS_SELECTOR, "p." + kind)
        return found[0].text if found else ""

    def chain_text(self, leaf):
        with open(self.server.chain_file(leaf), encoding="utf-8") as source:
            return source.read()


class PageLayoutTest(Page):

    def test_every_page_fits_a_phone_and_a_wide_window(self):
        pages = [("chains", None), ("rule panel", ("Home", 2)), ("outbox panel", ("Out", 1))]
        for width, mobile in ((420, True), (1280, False)):
            for name, stage in pages:
                with self.subTest(width=width, page=name):
                    self.browser.get(self.server.url)
                    if stage:
                        self.open_panel(*stage)
                    self.show_as(width, mobile=mobile)
                    # The viewport is the window's: a phone does not lay the page out at a
                    # desktop's width and shrink it.
                    self.assertEqual(self.js("return window.innerWidth"), width)
                    # Nothing but the panel's own box (which scrolls) is wider than the window.
                    self.assertLessEqual(self.js("return document.documentElement.scrollWidth"),
                                         width)
                    # Text is of a size to be read.
                    body = self.browser.find_element(By.TAG_NAME, "body")
                    self.assertGreaterEqual(
                        float(body.value_of_css_property("font-size")[:-2]), 14)
        self.screenshot("chains_phone")

    def test_the_system_theme_is_followed(self):
        for dark in (False, True):
            for page in ("chains", "panel"):
                with self.subTest(dark=dark, page=page):
                    self.browser.get(self.server.url)
                    if page == "panel":
                        self.open_panel("Home", 2)
                    self.show_as(1280, dark=dark)
                    body = self.browser.find_element(By.TAG_NAME, "body")
                    page_light = self.luminance(body, "backgroundColor")
                    text_light = self.luminance(body, "color")
                    self.assertEqual(page_light < 0.3, dark, page_light)
                    self.assertEqual(text_light > 0.7, dark, text_light)
                    # The cards and the panel's fields follow the page, legible on it.
                    inner = self.browser.find_element(
                        By.CSS_SELECTOR, ".chain" if page == "chains" else ".panel-box input")
                    self.assertEqual(self.luminance(inner, "backgroundColor") < 0.3, dark)
                    self.assertGreater(abs(self.luminance(inner, "color") -
                                           self.luminance(inner, "backgroundColor")), 0.5)

    def test_fields_show_their_whole_values_and_stay_in_their_rows(self):
        for chain, position in (("Out", 1), ("Lists", 2)):
            with self.subTest(chain=chain):
                self.browser.get(self.server.url)
                self.open_panel(chain, position)
                inputs = self.browser.find_elements(By.CSS_SELECTOR, ".panel-box input[type=text]")
                self.assertTrue(inputs)
                for field in inputs:
                    value = field.get_attribute("value")
                    self.assertLessEqual(self.js("return arguments[0].scrollWidth", field),
                                         self.js("return arguments[0].clientWidth", field), value)
                # No two views of one line overlap once the fields have grown.
                views = [self.rect(view) for view in self.browser.find_elements(
                    By.CSS_SELECTOR, ".panel-box > .view > .view")]
                for a in views:
                    for b in views:
                        overlap = (a is not b and a[0] < b[2] - 1 and b[0] < a[2] - 1 and
                                   a[1] < b[3] - 1 and b[1] < a[3] - 1)
                        self.assertFalse(overlap, (a, b))
                # And the panel's box holds them all.
                box = self.rect(self.browser.find_element(By.ID, "panel-box"))
                self.assertLessEqual(max(view[2] for view in views), box[2])
        self.screenshot("outbox_long_path")

    def test_buttons_stand_apart(self):
        for width, mobile in ((1280, False), (420, True)):
            with self.subTest(width=width):
                self.show_as(width, mobile=mobile)
                for row in self.stage_rows("Home"):
                    buttons = [self.rect(button) for button in
                               row.find_elements(By.TAG_NAME, "button")]
                    for left, right in zip(buttons, buttons[1:]):
                        if abs(left[1] - right[1]) < 1:  # on one line
                            self.assertGreaterEqual(right[0] - left[2], 4, (left, right))
                        else:
                            self.assertGreaterEqual(right[1] - left[3], 4, (left, right))


class OffersAndHelpTest(Page):

    def test_only_panels_that_exist_and_add_ons_that_fit_are_offered(self):
        rows = self.stage_rows("Home")
        has_panel = [bool(row.find_elements(By.XPATH, ".//button[normalize-space()='Open panel']"))
                     for row in rows]
        self.assertEqual(has_panel, [False, True, True])  # Header Reader has no panel
        offered = {}
        for chain in ("Home", "Out"):
            select = self.chain_section(chain).find_element(By.CSS_SELECTOR, "select[name=addon]")
            offered[chain] = [option.text for option in select.find_elements(By.TAG_NAME, "option")]
        self.assertEqual(offered, {"Home": ["Arrival Herald", "Header Reader", "Rule Sieve"],
                                   "Out": ["Outbox"]})
        # A form that names an add-on of the other direction anyway changes nothing.
        before = self.chain_text("out")
        status, _, _ = self.server.request("/chain", "POST", {
            "op": "add", "file": self.server.chain_file("out"), "addon": "Rule Sieve"})
        self.assertEqual(status, 303)
        self.assertEqual(self.chain_text("out"), before)
        self.browser.refresh()
        self.assertIn("does not belong in an outbound chain", self.message("error"))

    def test_the_rule_panel_explains_patterns_and_each_action(self):
        self.open_panel("Home", 2)
        help_text = self.browser.find_element(By.CSS_SELECTOR, "section.help").text
        for needed in ("*", "?", "[Ss]", "Move To", "Set Flags To", "Delete Message",
                       "Reply With", "Set As Read", "Header Reader"):
            self.assertIn(needed, help_text)
        # Every action the panel's menu offers is explained.
        for label, _ in self.menu_items("do_what"):
            self.assertIn(label, help_text)


class QuestionsTest(Page):
    """With the script: the browser's own questions."""

    def test_remove_asks_first(self):
        question = None
        self.stage_button("Home", 3, "Remove").click()
        question = self.answer(False)
        self.assertIn("Remove stage 3 (Arrival Herald) from chain \"Home\"", question)
        self.assertEqual(self.server.stage_names("home"),
                         ["Header Reader", "Rule Sieve", "Arrival Herald"])
        self.remove_stage("Home", 3)
        self.assertEqual(self.server.stage_names("home"), ["Header Reader", "Rule Sieve"])
        self.assertIn("removed stage 3", self.status())

    def leaving_is_warned(self):
        return self.js("var e = new Event('beforeunload', {cancelable: true});"
                       "window.dispatchEvent(e); return e.defaultPrevented;")

    def test_unsaved_changes_are_not_lost_unasked(self):
        self.open_panel("Home", 2)
        self.assertFalse(self.leaving_is_warned())
        # Typed, not yet posted.
        self.text_input("attr#2").send_keys("x")
        self.assertTrue(self.leaving_is_warned())
        # Posted with a click: the server holds the change, and the page still says so.
        self.click_item("do_what", "Delete Message")
        self.assertTrue(self.leaving_is_warned())
        self.assertTrue(self.browser.find_elements(By.CSS_SELECTOR, "p.unsaved"))
        # Close asks; no keeps the panel as it is.
        self.follow(self.browser.find_element(By.XPATH, "//button[normalize-space()='Close']"),
                    answer=False)
        self.assertEqual(self.menu_label("do_what"), "Delete Message")
        self.click_button("Save")
        self.assertFalse(self.leaving_is_warned())
        self.assertFalse(self.browser.find_elements(By.CSS_SELECTOR, "p.unsaved"))
        self.assertEqual(self.server.chain("home")["addon"][1]["settings"]["do_what"], 2)
        # Saved: Close asks nothing.
        self.click_button("Close")
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "h1").text, "Mail chains")


class QuestionsWithoutScriptTest(Page):
    """Without the script the server asks on a page of its own, and nothing is lost unasked."""
    javascript = False

    def test_remove_asks_first(self):
        self.follow(self.stage_button("Home", 3, "Remove"))
        self.assertIn("Remove stage 3 (Arrival Herald)",
                      self.browser.find_element(By.CSS_SELECTOR, ".question").text)
        self.follow(self.browser.find_element(By.LINK_TEXT, "Cancel"))
        self.assertEqual(self.server.stage_names("home"),
                         ["Header Reader", "Rule Sieve", "Arrival Herald"])
        self.remove_stage("Home", 3)
        self.assertEqual(self.server.stage_names("home"), ["Header Reader", "Rule Sieve"])

    def test_closing_with_unsaved_changes_asks_first(self):
        before = self.chain_text("home")
        self.open_panel("Home", 2)
        self.type_into("attr#2", "*changed*")
        self.click_button("Close")
        self.assertIn("not saved", self.browser.find_element(By.CSS_SELECTOR, ".question").text)
        self.follow(self.browser.find_element(By.LINK_TEXT, "Back to the panel"))
        self.assertEqual(self.text_input("attr#2").get_attribute("value"), "*changed*")
        self.click_button("Close")
        self.click_button("Close without saving")
        self.assertEqual(self.browser.find_element(By.TAG_NAME, "h1").text, "Mail chains")
        self.assertEqual(self.chain_text("home"), before)


class ChainSettingsTest(Page):

    def test_a_chains_own_settings_are_edited_on_the_page(self):
        form = self.settings_form("Out")
        self.assertEqual(form.find_element(By.NAME, "folder").get_attribute("value"), LONG_QUEUE)
        self.fill(form, {"name": "Work", "folder": "~/mail/work out",
                         "send_command": '/bin/cat -f "a b" "q\\"uote"'})
        self.follow(form.find_element(By.XPATH, ".//button[normalize-space()='Save settings']"))
        self.assertIn('saved the settings of chain "Work" (was "Out")', self.status())
        chain = self.server.chain("out")
        self.assertEqual((chain["name"], chain["queue"], chain["send_command"]),
                         ("Work", "~/mail/work out", ["/bin/cat", "-f", "a b", 'q"uote']))
        # The page shows the command as it was typed, and the Outbox panel the new queue.
        self.assertEqual(self.settings_form("Work").find_element(By.NAME, "send_command")
                         .get_attribute("value"), '/bin/cat -f "a b" "q\\"uote"')
        self.open_panel("Work", 1)
        self.assertEqual(self.text_input("file_path").get_attribute("value"),
                         os.path.join(self.server.home, "mail", "work out"))
        self.click_button("Close")

        # An empty command goes back to the default, an inbound chain edits its inbox.
        form = self.settings_form("Work")
        self.fill(form, {"send_command": ""})
        self.follow(form.find_element(By.XPATH, ".//button[normalize-space()='Save settings']"))
        self.assertNotIn("send_command", self.server.chain("out"))
        form = self.settings_form("Home")
        self.assertFalse(form.find_elements(By.NAME, "send_command"))
        self.fill(form, {"folder": "~/mail/new inbox"})
        self.follow(form.find_element(By.XPATH, ".//button[normalize-space()='Save settings']"))
        self.assertEqual(self.server.chain("home")["inbox"], "~/mail/new inbox")

    def test_bad_settings_are_refused_with_the_reason(self):
        a_file = os.path.join(self.server.home, "a file")
        with open(a_file, "w", encoding="utf-8"):
            pass
        cases = [
            ({"name": "  "}, "a chain needs a name"),
            ({"name": "42"}, "digits alone"),
            ({"name": "Home"}, 'already has the name "Home"'),
            ({"folder": ""}, "the queue folder is needed"),
            ({"folder": a_file}, a_file + " is not a folder"),
            ({"send_command": '/usr/sbin/sendmail "-t'}, "is not closed"),
            ({"send_command": a_file + " -t"}, "is not a program that can be run"),
        ]
        before = self.chain_text("out")
        for values, reason in cases:
            with self.subTest(values=values):
                form = self.settings_form("Out")
                self.fill(form, values)
                self.follow(form.find_element(
                    By.XPATH, ".//button[normalize-space()='Save settings']"))
                self.assertIn("Nothing was saved: ", self.message("error"))
                self.assertIn(reason, self.message("error"))
                self.assertEqual(self.chain_text("out"), before)
        # A line break that a form could carry is refused as well.
        self.server.request("/chain-settings", "POST", {
            "file": self.server.chain_file("out"), "name": "Out\nid = 1", "folder": "~/q"})
        self.assertEqual(self.chain_text("out"), before)

    def test_a_new_chain_is_made_and_mailchain_takes_it(self):
        section = self.browser.find_element(By.CSS_SELECTOR, "section.new-chain")
        self.fill(section, {"name": "Mailing Lists", "direction": "outbound",
                            "folder": "~/mail/lists out"})
        self.follow(section.find_element(By.XPATH, ".//button[normalize-space()='Make chain']"))
        self.assertIn('made the outbound chain "Mailing Lists" (id 8)', self.status())
        chain = self.server.chain("mailing-lists")
        self.assertEqual((chain["name"], chain["id"], chain["direction"], chain["queue"]),
                         ("Mailing Lists", 8, "outbound", "~/mail/lists out"))
        self.assertEqual(self.server.stage_names("mailing-lists"), ["Outbox"])
        self.assertEqual(len(self.stage_rows("Mailing Lists")), 1)
        listed = subprocess.run([os.path.join(BIN_DIR, "mailchain"), "list"],
                                env=self.server.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("Mailing Lists", listed.stdout)

        # A second chain whose file name would be taken gets a file of its own; a name that
        # is taken is refused, and so is a chain without a folder.
        cases = [({"name": "mailing lists", "direction": "inbound", "folder": "~/mail/l"}, None),
                 ({"name": "Mailing Lists", "direction": "inbound", "folder": "~/mail/l"},
                  'already has the name "Mailing Lists"'),
                 ({"name": "Fresh", "direction": "inbound", "folder": " "},
                  "the inbox folder is needed")]
        for values, refusal in cases:
            with self.subTest(values=values):
                section = self.browser.find_element(By.CSS_SELECTOR, "section.new-chain")
                self.fill(section, values)
                self.follow(section.find_element(
                    By.XPATH, ".//button[normalize-space()='Make chain']"))
                if refusal is None:
                    self.assertIn("mailing-lists-2.toml", self.status())
                else:
                    self.assertIn("No chain was made: ", self.message("error"))
                    self.assertIn(refusal, self.message("error"))
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.server.chain_file("home")))),
                         ["home.toml", "lists.toml", "mailing-lists-2.toml",
                          "mailing-lists.toml", "out.toml"])
        self.assertEqual(self.server.stage_names("mailing-lists-2"), ["Header Reader"])


class ChainSettingsWithoutScriptTest(ChainSettingsTest):
    """The settings forms are plain forms: the same without the script."""
    javascript = False

    test_bad_settings_are_refused_with_the_reason = None


if __name__ == "__main__":
    unittest.main()
