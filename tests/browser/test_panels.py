"""The chains and the add-ons' panels through `mailprefs serve` in headless Chromium: every
click goes through the page to the panel's own controls, and what the page then shows and the
chain file then holds are what the panel made of it."""

import http.server
import os
import shutil
import subprocess
import threading
import unittest

# The harness first: it says which package brings Selenium when it is missing.
from prefs_harness import (ARTEFACT_DIR, BIN_DIR, FIXTURE_DIR, PrefsServer, rule, send,
                           start_browser)

from selenium.webdriver.common.by import By
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.wait import WebDriverWait

HOME_CHAIN = ('name = "Home"\nid = 3\ndirection = "inbound"\ninbox = "~/mail/inbox"\n\n'
              '[[addon]]\nname = "Header Reader"\n\n' +
              rule("X-Nothing", "never", 4, '""') +
              '[[addon]]\nname = "Arrival Herald"\n[addon.settings]\nnotification_method = 0\n')
WORK_CHAIN = ('name = "Work Out"\nid = 7\ndirection = "outbound"\nqueue = "~/mail/out"\n\n'
              '[[addon]]\nname = "Outbox"\n')
PRIVATE_CHAIN = ('name = "Private"\nid = 9\ndirection = "outbound"\nqueue = "~/mail/private"\n\n'
                 '[[addon]]\nname = "Outbox"\n')


class PanelPage(unittest.TestCase):
    """A server with three chains and a browser on its page; what a person does there."""
    javascript = True

    def setUp(self):
        self.server = PrefsServer(self, {"home": HOME_CHAIN, "work": WORK_CHAIN,
                                         "private": PRIVATE_CHAIN})
        self.browser = start_browser(self, self.server.root, self.javascript)
        self.browser.get(self.server.url)

    # What a person does on the page.

    def follow(self, element, answer=None):
        """Clicks a button or link that loads a page, and waits for the new page. `answer`
        (True or False) answers the question that the page's script asks first."""
        old = self.browser.find_element(By.TAG_NAME, "html")
        element.click()
        if answer is not None:
            self.answer(answer)
            if not answer:
                return

        def left_the_page(_):
            try:
                old.tag_name
                return False
            except WebDriverException:
                # Stale, or (a race of chromedriver's) a node that no longer belongs to the
                # document: either way the old page is gone.
                return True

        WebDriverWait(self.browser, 10).until(left_the_page)

    def answer(self, yes):
        """Answers the script's question (window.confirm); what it asked."""
        question = WebDriverWait(self.browser, 10).until(expected_conditions.alert_is_present())
        text = question.text
        if yes:
            question.accept()
        else:
            question.dismiss()
        return text

    def remove_stage(self, chain, position):
        """Remove, and yes to the question: the script's, or without it the server's page."""
        button = self.stage_button(chain, position, "Remove")
        if self.javascript:
            self.follow(button, answer=True)
            return
        self.follow(button)
        self.assertIn(f"Remove stage {position}", self.browser.find_element(
            By.CSS_SELECTOR, ".question").text)
        self.click_button("Remove")

    def click_button(self, label):
        self.follow(self.browser.find_element(By.XPATH, f"//button[normalize-space()='{label}']"))

    def chain_section(self, name):
        for section in self.browser.find_elements(By.CSS_SELECTOR, "section.chain"):
            if section.find_element(By.TAG_NAME, "h2").text == name:
                return section
        self.fail(f"no chain {name} on the page")

    def stage_rows(self, chain):
        return self.chain_section(chain).find_elements(By.CSS_SELECTOR, "li.stage")

    def stage_button(self, chain, position, label):
        row = self.stage_rows(chain)[position - 1]
        return row.find_element(By.XPATH, f".//button[normalize-space()='{label}']")

    def open_panel(self, chain, position):
        self.follow(self.stage_button(chain, position, "Open panel"))
        self.assertIn("stage", self.browser.find_element(By.TAG_NAME, "h1").text)

    def view(self, selector):
        return self.browser.find_element(By.CSS_SELECTOR, f'[data-selector="{selector}"]')

    def text_input(self, selector):
        return self.view(selector).find_element(By.CSS_SELECTOR, "input")

    def type_into(self, selector, text):
        field = self.text_input(selector)
        field.clear()
        field.send_keys(text)

    def menu_label(self, selector):
        return self.view(selector).find_element(By.CSS_SELECTOR, ".menubutton").text.strip()

    def open_menu(self, selector):
        menu = self.view(selector).find_element(By.TAG_NAME, "details")
        if menu.get_attribute("open") is None:
            menu.find_element(By.TAG_NAME, "summary").click()

    def menu_items(self, selector):
        """The items of a menu as (label, marked), opening the menu first."""
        self.open_menu(selector)
        items = self.view(selector).find_elements(By.CSS_SELECTOR, ".items button")
        return [(item.text.split(" ", 1)[1], item.get_attribute("aria-checked") == "true")
                for item in items]

    def click_item(self, selector, label):
        self.open_menu(selector)
        for item in self.view(selector).find_elements(By.CSS_SELECTOR, ".items button"):
            if item.text.split(" ", 1)[1] == label:
                self.follow(item)
                return
        self.fail(f"the menu {selector} has no item {label}")

    def status(self):
        found = self.browser.find_elements(By.CSS_SELECTOR, "p.message")
        return found[0].text if found else ""

    def screenshot(self, name):
        os.makedirs(ARTEFACT_DIR, exist_ok=True)
        name += "" if self.javascript else "_without_script"
        self.assertTrue(self.browser.save_screenshot(os.path.join(ARTEFACT_DIR, name + ".png")))



class PanelPageTest(PanelPage):

    def test_rule_edited_on_the_page_files_the_message_where_it_says(self):
        lunch = os.path.join(self.server.home, "mail", "lunch")
        os.makedirs(lunch)
        self.open_panel("Home", 2)
        self.type_into("attr", "Subject")
        self.type_into("attr#2", "*Lunch*")
        self.click_item("do_what", "Move To")
        self.assertEqual(self.menu_label("do_what"), "Move To")
        # The header fields typed before the click went through the panel's own fields.
        self.assertEqual(self.text_input("attr").get_attribute("value"), "Subject")
        self.assertEqual(self.text_input("attr#2").get_attribute("value"), "*Lunch*")

        # The folder dialog: browse down from home, then choose.
        self.follow(self.view("select_file").find_element(By.TAG_NAME, "button"))
        dialog = self.browser.find_element(By.CSS_SELECTOR, "dialog.folders")
        self.assertEqual(dialog.find_element(By.CSS_SELECTOR, ".where").text,
                         os.path.realpath(self.server.home))
        self.follow(dialog.find_element(By.LINK_TEXT, "mail/"))
        self.follow(self.browser.find_element(By.CSS_SELECTOR, "dialog.folders").find_element(
            By.LINK_TEXT, "lunch/"))
        self.click_button("Choose")
        self.assertFalse(self.browser.find_elements(By.CSS_SELECTOR, "dialog.folders"))
        self.assertEqual(self.text_input("file_path").get_attribute("value"),
                         os.path.realpath(lunch))
        self.screenshot("rule_sieve")

        self.click_button("Save")
        self.assertIn("Saved stage 2 (Rule Sieve)", self.status())
        settings = self.server.chain("home")["addon"][1]["settings"]
        self.assertEqual(settings, {"attribute": "Subject", "regex": "*Lunch*", "do_what": 0,
                                    "argument": os.path.realpath(lunch)})

        incoming = os.path.join(self.server.root, "incoming")
        os.makedirs(incoming)
        shutil.copy(os.path.join(FIXTURE_DIR, "chain", "lunch.eml"), incoming)
        run = subprocess.run([os.path.join(BIN_DIR, "mailchain"), "run", "Home", incoming],
                             env=self.server.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(len(os.listdir(lunch)), 1, run.stdout + run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.server.home, "mail", "inbox")))

    def test_disabled_states_follow_the_action(self):
        self.open_panel("Home", 2)
        # "Set As Read" takes no argument: the field and its browse button are disabled.
        self.assertEqual(self.menu_label("do_what"), "Set As Read")
        # (action, the argument field enabled, its browse button enabled)
        cases = [("Set As Read", False, False), ("Move To", True, True),
                 ("Set Flags To", True, False), ("Delete Message", False, False)]
        for action, field, browse in cases:
            with self.subTest(action=action):
                if self.menu_label("do_what") != action:
                    self.click_item("do_what", action)
                self.assertEqual(self.text_input("file_path").is_enabled(), field)
                button = self.view("select_file").find_element(By.TAG_NAME, "button")
                self.assertEqual(button.is_enabled(), browse)
                self.assertEqual("disabled" in self.view("select_file").get_attribute("class"),
                                 not browse)
        self.screenshot("rule_sieve_disabled")

    def test_reply_with_shows_the_accounts_of_the_outbound_chains(self):
        self.open_panel("Home", 2)
        self.click_item("do_what", "Reply With")
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, '[data-selector="arg"]'),
                         [])
        self.assertEqual(self.menu_items("reply"), [("Private", False), ("Work Out", False)])
        # A click elsewhere closes the menu (the page's script).
        self.browser.find_element(By.TAG_NAME, "h1").click()
        self.assertIsNone(self.view("reply").find_element(By.TAG_NAME, "details")
                          .get_attribute("open"))
        self.click_item("reply", "Work Out")
        self.assertEqual(self.menu_label("reply"), "Work Out")
        self.click_button("Save")
        settings = self.server.chain("home")["addon"][1]["settings"]
        self.assertEqual((settings["do_what"], settings["argument"]), (3, 7))

    def test_two_herald_methods_name_the_menu_button(self):
        self.open_panel("Home", 3)
        self.assertEqual(self.menu_label("notify"), "none")
        self.click_item("notify", "Beep")
        self.click_item("notify", "Alert")
        self.assertEqual(self.menu_label("notify"), "Beep + Alert")
        marked = [label for label, on in self.menu_items("notify") if on]
        self.assertEqual(marked, ["Beep", "Alert"])
        self.screenshot("arrival_herald")
        self.click_button("Save")
        self.assertEqual(self.server.chain("home")["addon"][2]["settings"],
                         {"notification_method": 3})

    def test_a_rule_that_never_acts_is_saved_with_a_warning(self):
        self.open_panel("Home", 2)
        self.type_into("attr#2", "[abc")
        self.click_button("Save")
        message = self.browser.find_element(By.CSS_SELECTOR, "p.message")
        self.assertIn("warning", message.get_attribute("class").split())
        self.assertIn("stage 2 (Rule Sieve) never acts: the pattern does not compile",
                      message.text)
        self.assertEqual(self.server.chain("home")["addon"][1]["settings"]["regex"], "[abc")
        # Only the rule's line changed in the file's text.
        with open(self.server.chain_file("home"), encoding="utf-8") as source:
            self.assertEqual(source.read(), HOME_CHAIN.replace('"never"', '"[abc"'))

        self.type_into("attr#2", "*Lunch*")
        self.click_button("Save")
        message = self.browser.find_element(By.CSS_SELECTOR, "p.message")
        self.assertNotIn("warning", message.get_attribute("class").split())
        self.assertIn("Saved stage 2 (Rule Sieve)", message.text)
        # The rule panel's own "Chain: -1" stayed off the server's output.
        self.assertNotIn("Chain:", self.server.output_after_address())

    def test_outbox_panel_shows_its_folder_field(self):
        self.open_panel("Work Out", 1)
        label = self.view("file_path").find_element(By.TAG_NAME, "label")
        self.assertEqual(label.text, "Source Folder:")
        # The label ends at the field's divider: 89 pixels of the fixed font.
        self.assertEqual(label.size["width"], 89)
        # The field shows the chain's queue, which the host hands to the panel.
        self.assertEqual(self.text_input("file_path").get_attribute("value"),
                         os.path.join(self.server.home, "mail", "out"))
        self.screenshot("outbox")

    def test_stages_added_moved_and_removed_on_the_page_reach_the_chain_file(self):
        section = self.chain_section("Home")
        section.find_element(By.CSS_SELECTOR, "select[name=addon]").send_keys("Rule Sieve")
        self.follow(section.find_element(By.XPATH, ".//button[normalize-space()='Add']"))
        self.assertEqual(self.server.stage_names("home"),
                         ["Header Reader", "Rule Sieve", "Arrival Herald", "Rule Sieve"])
        self.assertEqual(len(self.stage_rows("Home")), 4)
        # A rule with empty settings: the page says, as mailchain list does, that it never acts.
        self.assertIn("[never acts:", self.stage_rows("Home")[3].text)

        self.follow(self.stage_button("Home", 4, "Up"))
        self.assertEqual(self.server.stage_names("home"),
                         ["Header Reader", "Rule Sieve", "Rule Sieve", "Arrival Herald"])
        self.follow(self.stage_button("Home", 1, "Down"))
        self.assertEqual(self.server.stage_names("home"),
                         ["Rule Sieve", "Header Reader", "Rule Sieve", "Arrival Herald"])
        # The rule that moved kept its settings, and the page shows its summary.
        self.assertEqual(self.server.chain("home")["addon"][0]["settings"]["regex"], "never")
        self.assertIn('"never"', self.stage_rows("Home")[0].text)

        self.remove_stage("Home", 3)
        self.assertEqual(self.server.stage_names("home"),
                         ["Rule Sieve", "Header Reader", "Arrival Herald"])
        self.assertEqual(self.server.chain("home")["addon"][0]["settings"]["regex"], "never")
        self.assertFalse(self.stage_button("Home", 1, "Up").is_enabled())
        self.assertFalse(self.stage_button("Home", 3, "Down").is_enabled())
        self.assertIn("removed stage 3 (Rule Sieve)", self.status())

class Listener:
    """A plain HTTP server on another free port of 127.0.0.1 that records what it is sent:
    (path, header pairs) for each request. Stopped at the end of the test."""

    def __init__(self, test):
        self.requests = []
        requests = self.requests

        class Record(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append((self.path, list(self.headers.items())))
                body = b"<!DOCTYPE html><title>other</title><p>another server</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Record)
        self.port = self.server.server_address[1]
        thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        thread.start()
        test.addCleanup(thread.join)
        test.addCleanup(self.server.server_close)
        test.addCleanup(self.server.shutdown)


class OtherPortTest(PanelPage):
    """What the browser sends another port of the same host after using the page opens
    nothing on the server."""

    def test_another_port_receives_nothing_the_server_accepts(self):
        listener = Listener(self)
        self.open_panel("Home", 2)
        self.type_into("attr#2", "*Lunch*")
        self.click_button("Save")
        self.assertIn("Saved stage 2 (Rule Sieve)", self.status())
        for host in ("127.0.0.1", "localhost"):
            self.browser.get(f"http://{host}:{listener.port}/visit")
            self.assertIn("another server", self.browser.page_source)
        visits = [request for request in listener.requests if request[0] == "/visit"]
        self.assertEqual(len(visits), 2, listener.requests)
        for path, headers in listener.requests:
            with self.subTest(path=path, headers=headers):
                self.assertNotIn(self.server.token, path + repr(headers))
                # Sent on to the server as they came, under the server's own Host and Origin.
                replayed = [(name, value) for name, value in headers
                            if name.lower() not in ("host", "origin")]
                replayed += [("Host", f"127.0.0.1:{self.server.port}"),
                             ("Origin", self.server.base)]
                for method, target in (("GET", path), ("GET", "/"), ("POST", "/chain")):
                    status, _, body = send(self.server.port, method, target, replayed,
                                           b"op=remove" if method == "POST" else None)
                    self.assertEqual(status, 403, f"{method} {target}: {body}")
        self.assertEqual(self.server.stage_names("home"),
                         ["Header Reader", "Rule Sieve", "Arrival Herald"])


class PageWithoutScriptTest(PanelPage):
    """With JavaScript turned off the page's forms do everything: typing, menus of either kind,
    the folder dialog, saving, and the chains' stages."""
    javascript = False

    test_rule_edited_on_the_page_files_the_message_where_it_says = \
        PanelPageTest.test_rule_edited_on_the_page_files_the_message_where_it_says
    test_two_herald_methods_name_the_menu_button = \
        PanelPageTest.test_two_herald_methods_name_the_menu_button
    test_stages_added_moved_and_removed_on_the_page_reach_the_chain_file = \
        PanelPageTest.test_stages_added_moved_and_removed_on_the_page_reach_the_chain_file

    def test_reply_with_shows_the_accounts_of_the_outbound_chains(self):
        self.open_panel("Home", 2)
        self.click_item("do_what", "Reply With")
        self.assertEqual(self.menu_items("reply"), [("Private", False), ("Work Out", False)])
        # No script runs: a click elsewhere leaves the menu open.
        self.browser.find_element(By.TAG_NAME, "h1").click()
        self.assertIsNotNone(self.view("reply").find_element(By.TAG_NAME, "details")
                             .get_attribute("open"))
        self.click_item("reply", "Private")
        self.assertEqual(self.menu_label("reply"), "Private")


if __name__ == "__main__":
    unittest.main()
