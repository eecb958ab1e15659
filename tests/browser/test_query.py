"""The query page in headless Chromium: messages filed with `mailchain deliver` show in its
table, a message filed while the page is open joins the table without a reload by hand (by the
page's <noscript> refresh without script, by its script with it), and a bad query shows the
parser's error with its column. With script, text typed into the query box and not sent yet
outlives the refresh."""

import os
import subprocess
import time
import unittest
import urllib.parse

from prefs_harness import BIN_DIR, PrefsServer, start_browser
from test_panels import HOME_CHAIN

from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait


def message(subject, sender):
    return (f"From: {sender}\r\nTo: me@example.org\r\nSubject: {subject}\r\n"
            "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\nMessage-ID: <"
            f"{abs(hash(subject))}@example.org>\r\n\r\nBody of {subject}.\r\n")


class QueryPageTest(unittest.TestCase):
    javascript = False

    def setUp(self):
        self.server = PrefsServer(self, {"home": HOME_CHAIN})
        self.browser = start_browser(self, self.server.root, self.javascript)

    def deliver(self, subject, sender):
        subprocess.run([os.path.join(BIN_DIR, "mailchain"), "deliver", "Home"],
                       input=message(subject, sender).encode(), env=self.server.env,
                       check=True, timeout=30)

    def open_query(self, text):
        self.browser.get(self.server.url)
        self.browser.find_element(By.LINK_TEXT, "Find messages").click()
        WebDriverWait(self.browser, 10).until(lambda _: "/query" in self.browser.current_url)
        box = self.browser.find_element(By.NAME, "query")
        box.clear()
        box.send_keys(text)
        self.browser.find_element(By.CSS_SELECTOR, "form.query-form button").click()
        WebDriverWait(self.browser, 10).until(lambda _: "query=" in self.browser.current_url)

    def current(self, read):
        # The page reloads itself every few seconds: what was found may go with a reload while
        # it is read, and is then read again from the new page.
        for _ in range(20):
            try:
                return read()
            except StaleElementReferenceException:
                time.sleep(0.05)
            except WebDriverException as error:
                # Chromium's word for an element whose page was replaced between finding it
                # and reading it; any other error is the test's.
                if "does not belong to the document" not in str(error):
                    raise
                time.sleep(0.05)
        return read()

    def rows(self):
        return self.current(lambda: [
            [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
            for row in self.browser.find_elements(By.CSS_SELECTOR, ".query-result tbody tr")])

    def test_result_table_follows_new_mail(self):
        self.deliver("Invoice for November", "Marta <marta@example.org>")
        self.deliver("Lunch on Friday", "Jon <jon@example.org>")
        self.open_query("subject ~= *invoice*")
        self.assertIn("/query?query=", self.browser.current_url)
        self.assertTrue(self.browser.current_url.startswith(self.server.url.rstrip("/")))
        rows = self.rows()
        self.assertEqual(len(rows), 1, rows)
        date, sender, subject, status, folder = rows[0]
        self.assertEqual(subject, "Invoice for November")
        self.assertIn("marta@example.org", sender)
        self.assertEqual(date, "2026-12-01 10:00")
        self.assertTrue(status)
        self.assertEqual(folder, os.path.join(self.server.home, "mail", "inbox"))
        self.assertIn("1 message", self.current(
            lambda: self.browser.find_element(By.CSS_SELECTOR, "p.query-count").text))

        self.deliver("Second invoice", "Marta <marta@example.org>")
        WebDriverWait(self.browser, 15).until(lambda _: len(self.rows()) == 2)
        self.assertEqual(sorted(row[2] for row in self.rows()),
                         ["Invoice for November", "Second invoice"])
        self.assertEqual(self.current(
            lambda: self.browser.find_element(By.NAME, "query").get_attribute("value")),
            "subject ~= *invoice*")

    def test_bad_query_shows_the_error_and_its_column(self):
        path = self.server.prefix + "/query?query=" + urllib.parse.quote("subject ~= *a* &&")
        status, _, body = self.server.request(path)
        self.assertEqual(status, 200)
        self.assertIn("Bad query, column 18: ", body)
        self.assertNotEqual(self.server.request(path[len(self.server.prefix):], token=False)[0],
                            200)
        self.open_query("subject ~= *a* && nosuch == 1")
        error = self.browser.find_element(By.CSS_SELECTOR, "p.error").text
        self.assertRegex(error, r"^Bad query, column 19: ")
        self.assertEqual(self.rows(), [])


class QueryPageWithScriptTest(QueryPageTest):
    """The same with script, and what it adds: the refresh waits for the query box."""
    javascript = True

    def test_refresh_keeps_what_is_typed_into_the_box(self):
        self.deliver("Invoice for November", "Marta <marta@example.org>")
        self.open_query("subject ~= *invoice*")
        self.assertEqual(len(self.rows()), 1)
        box = self.browser.find_element(By.NAME, "query")
        box.send_keys(Keys.END, " && from ~= *marta*")
        self.deliver("Second invoice", "Marta <marta@example.org>")
        # Past a refresh and more: the page was not reloaded, the text is as typed.
        time.sleep(2 * 3 + 1)
        self.assertEqual(box.get_attribute("value"), "subject ~= *invoice* && from ~= *marta*")
        self.assertEqual(len(self.rows()), 1)
        # Left as it was shown, the box no longer holds the page: the table takes the new mail.
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys("subject ~= *invoice*")
        self.browser.find_element(By.TAG_NAME, "h1").click()
        WebDriverWait(self.browser, 15).until(lambda _: len(self.rows()) == 2)
        self.assertEqual(self.current(
            lambda: self.browser.find_element(By.NAME, "query").get_attribute("value")),
            "subject ~= *invoice*")


if __name__ == "__main__":
    unittest.main()
