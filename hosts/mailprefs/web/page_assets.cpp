/*
 * Holds the pages' style sheet and script as raw string constants. The include is needed for more
 * than the names: a const array at namespace scope is local to its file unless it was declared
 * extern before, as the header does. Most colours are custom properties on :root, which the dark
 * theme redefines, so a new colour needs a value in both sets; a few rules carry a dark variant of
 * their own instead. Both texts depend on class names, ids and data attributes in the pages'
 * markup, so a name changed there has to change here too.
 */
#include "hosts/mailprefs/web/page_assets.h"

// The fixed font is 6 pixels a character with a line of 14: a 10px monospace face gives that
// width, so that labels end at their dividers as they do in the panel.
const char kPageCss[] = R"css(
:root { color-scheme: light dark; --page: #f3f4f6; --card: #fff; --text: #1b1e23;
  --muted: #5a6270; --line: #d3d7de; --accent: #2a5db0; --accent-text: #fff;
  --button: #fff; --button-hover: #eef1f5; --ok: #e7f4e4; --ok-line: #8cc08a;
  --bad: #fbe9e9; --bad-line: #d48c8c; --note: #fff6dc; --note-line: #d9b95a;
  --panel: rgb(216,216,216); --panel-line: #888; --panel-text: #000; --field: #fff;
  --menu: #eee; --menu-hover: #cde; }
@media (prefers-color-scheme: dark) {
  :root { --page: #16181c; --card: #22252b; --text: #e4e6ea; --muted: #a3aab5;
    --line: #3a3f48; --accent: #6d9eea; --accent-text: #0d1117; --button: #2c3038;
    --button-hover: #363b45; --ok: #1f3320; --ok-line: #4d8a4f; --bad: #3a2020;
    --bad-line: #a05858; --note: #3a321a; --note-line: #8f7a35; --panel: #3b3e44;
    --panel-line: #6b7079; --panel-text: #e8e8e8; --field: #1b1d21; --menu: #2c3038;
    --menu-hover: #3f4a5c; }
}
* { box-sizing: border-box; }
body { font: 15px/1.45 system-ui, sans-serif; margin: 0 auto; padding: 1em 1.2em 3em;
  max-width: 72em; background: var(--page); color: var(--text); }
a { color: var(--accent); }
h1 { font-size: 1.5em; margin: 0.4em 0 0.6em; }
h2 { font-size: 1.2em; margin: 0 0 0.2em; }
h3 { font-size: 1em; margin: 1em 0 0.3em; }
code { font: 0.92em monospace; background: var(--page); padding: 0 0.2em; border-radius: 3px; }
button, a.button, select, input[type=text] { font: inherit; color: var(--text); }
button, a.button { background: var(--button); border: 1px solid var(--line); border-radius: 6px;
  padding: 0.3em 0.8em; cursor: pointer; text-decoration: none; display: inline-block;
  line-height: 1.3; }
button:hover:not(:disabled), a.button:hover { background: var(--button-hover); }
button:disabled { opacity: 0.45; cursor: default; }
button.primary { background: var(--accent); border-color: var(--accent); color: var(--accent-text); }
button.remove { color: #b03030; }
@media (prefers-color-scheme: dark) { button.remove { color: #f08a8a; } }
select, input[type=text] { background: var(--field); border: 1px solid var(--line);
  border-radius: 5px; padding: 0.3em 0.45em; min-width: 0; }
.chain { background: var(--card); border: 1px solid var(--line); border-radius: 10px;
  padding: 0.9em 1.1em; margin: 1em 0; }
.facts { color: var(--muted); margin: 0 0 0.6em; overflow-wrap: anywhere; }
.path { font-family: monospace; font-size: 0.95em; }
ol.stages { margin: 0 0 0.8em; padding-left: 0; list-style: none; }
.position { color: var(--muted); display: inline-block; min-width: 1.6em; }
.stage { padding: 0.45em 0; border-bottom: 1px solid var(--line); display: flex;
  flex-wrap: wrap; align-items: center; gap: 0.4em 1em; }
.stage:last-child { border-bottom: 0; }
.stage-text { flex: 1 1 16em; overflow-wrap: anywhere; }
.stage-actions { display: flex; flex-wrap: wrap; gap: 0.4em; }
.addon { font-weight: 600; } .summary { color: var(--muted); }
.never { color: #a4561b; }
@media (prefers-color-scheme: dark) { .never { color: #e7a56b; } }
form.inline { display: inline; }
form.add { display: flex; flex-wrap: wrap; gap: 0.5em; align-items: center; }
form.add label { display: flex; gap: 0.5em; align-items: center; }
details.chain-settings { margin-top: 0.8em; }
details.chain-settings > summary { cursor: pointer; color: var(--accent); }
form.settings { display: grid; gap: 0.6em; margin-top: 0.6em; max-width: 46em; }
label.field { display: grid; grid-template-columns: 11em 1fr; gap: 0.6em; align-items: center; }
label.field input, label.field select { width: 100%; }
@media (max-width: 560px) {
  body { padding: 0.6em 0.7em 2em; }
  .chain { padding: 0.7em 0.8em; }
  label.field { grid-template-columns: 1fr; gap: 0.2em; }
}
.hint { color: var(--muted); margin: 0; font-size: 0.92em; }
.buttons { display: flex; flex-wrap: wrap; gap: 0.6em; align-items: center; margin: 0.8em 0; }
.message, .error, .unsaved { border-radius: 6px; padding: 0.5em 0.8em; overflow-wrap: anywhere; }
.message { background: var(--ok); border: 1px solid var(--ok-line); }
.message.warning { background: var(--note); border-color: var(--note-line); }
.error { background: var(--bad); border: 1px solid var(--bad-line); }
.unsaved { background: var(--note); border: 1px solid var(--note-line); margin: 0.6em 0 0;
  display: inline-block; }
.question { font-size: 1.05em; }
.help { background: var(--card); border: 1px solid var(--line); border-radius: 10px;
  padding: 0.8em 1.1em; margin: 1.5em 0; max-width: 46em; }
.help-table { border-collapse: collapse; }
.query-form { display: flex; flex-wrap: wrap; gap: 0.5em; align-items: center; }
.query-form input { flex: 1 1 16em; min-width: 0; }
.query-result { overflow-x: auto; background: var(--card); border: 1px solid var(--line); }
.query-result table { border-collapse: collapse; width: 100%; }
.query-result th, .query-result td { padding: 0.3em 0.6em; text-align: left;
  border-bottom: 1px solid var(--line); vertical-align: top; overflow-wrap: anywhere; }
.query-result th { color: var(--muted); font-weight: 600; }
.help-table td { padding: 0.2em 0.8em 0.2em 0; vertical-align: top; }
.help-actions dt { font-weight: 600; } .help-actions dd { margin: 0 0 0.4em 1.2em; }
.panel-scroll { overflow-x: auto; padding-bottom: 4px; }
/* The panel's layout is exact in its own pixels; the page shows it larger to be read. */
.panel-box { zoom: 1.4; }
@media (max-width: 560px) { .panel-box { zoom: 1.2; } }
.panel-box { position: relative; background: var(--panel); color: var(--panel-text);
  border: 1px solid var(--panel-line); font: 10px/14px monospace; }
.panel-box input[type=text] { background: var(--field); color: var(--panel-text);
  border: 1px solid var(--panel-line); border-radius: 0; padding: 0 2px; font: inherit; }
.panel-box button { border-radius: 3px; padding: 0 4px; line-height: inherit; color: var(--panel-text); }
.view { position: absolute; box-sizing: border-box; }
.view > .label { position: absolute; left: 0; top: 3px; overflow: hidden; white-space: pre; }
.view > .part { position: absolute; top: 0; height: 100%; box-sizing: border-box;
  font: inherit; margin: 0; }
.view.disabled > .label { opacity: 0.5; }
button.fill { position: absolute; inset: 0; width: 100%; height: 100%; font: inherit; }
.menubutton { display: block; height: 100%; box-sizing: border-box; border: 1px solid var(--panel-line);
  background: var(--menu); padding: 2px 4px; cursor: default; list-style: none; white-space: nowrap;
  font: inherit; text-align: left; min-width: 100%; width: max-content; }
/* The button grows with its label, as a menu field's button does. */
.menubutton::-webkit-details-marker { display: none; }
summary.menubutton::after { content: " \25BE"; }
details.menu[open] { z-index: 10; }
details.menu .items { position: absolute; top: 100%; left: 0; background: var(--field);
  border: 1px solid var(--panel-line); display: flex; flex-direction: column; min-width: 100%; }
details.menu .items button { font: inherit; text-align: left; border: 0; border-radius: 0;
  background: var(--field); padding: 2px 6px; white-space: nowrap; }
details.menu .items button:hover { background: var(--menu-hover); }
.actions { margin-top: 0.8em; }
dialog.folders { position: fixed; top: 10%; border: 1px solid var(--line); border-radius: 10px;
  padding: 1em; background: var(--card); color: var(--text); width: min(40em, calc(100vw - 2em)); }
.folder-list { max-height: 18em; overflow: auto; }
input.path { width: 100%; }
.default-submit { position: absolute; left: -10000px; }
)css";

// Looks up the panel and query forms as it runs, so it must load after them. Toggle events do not
// bubble, hence the capturing listener; menus it closes fire toggle too and are ignored as not
// open. A submit sets `leaving` only after its question is answered with yes, so a cancelled one
// keeps the warning for unsaved changes. A form's data-confirm goes before the button's question.
// The query page sleeps until its refresh is due, then looks every 250 ms: with a refresh of 30
// and the box in use until second 40, it reloads within about a quarter second of being left
// unchanged.
const char kPageJs[] = R"js(
document.addEventListener('toggle', function (event) {
  var opened = event.target;
  if (!opened.matches || !opened.matches('details.menu') || !opened.open) return;
  document.querySelectorAll('details.menu[open]').forEach(function (menu) {
    if (menu !== opened) menu.open = false;
  });
}, true);
document.addEventListener('click', function (event) {
  document.querySelectorAll('details.menu[open]').forEach(function (menu) {
    if (!menu.contains(event.target)) menu.open = false;
  });
});
document.addEventListener('keydown', function (event) {
  if (event.key !== 'Escape') return;
  document.querySelectorAll('details.menu[open]').forEach(function (menu) { menu.open = false; });
});

// Questions before what cannot be undone: a form's data-confirm (Remove), and a button's
// data-confirm-unsaved while the panel has unsaved changes (Close). Yes posts "confirmed",
// which spares the server's own confirmation page.
var unsaved = false, leaving = false;
var panelForm = document.getElementById('panel');
if (panelForm) {
  unsaved = panelForm.dataset.unsaved === 'yes';
  panelForm.addEventListener('input', function () { unsaved = true; });
}
document.addEventListener('submit', function (event) {
  var form = event.target, button = event.submitter;
  var question = form.dataset.confirm ||
      (unsaved && button && button.dataset.confirmUnsaved) || '';
  if (question) {
    if (!window.confirm(question)) {
      event.preventDefault();
      return;
    }
    var yes = document.createElement('input');
    yes.type = 'hidden';
    yes.name = 'confirmed';
    yes.value = 'yes';
    form.appendChild(yes);
  }
  // The server keeps what a panel's form posts: leaving by it loses nothing.
  leaving = true;
});
document.addEventListener('click', function (event) {
  // The folder dialog's links stay with the same open panel.
  var link = event.target.closest && event.target.closest('a[href^="panel?"]');
  if (link) leaving = true;
});

// The query page with a result reloads itself every data-refresh seconds, to show new mail;
// never while the query box has the focus or holds other text than the query shown, so that
// nothing typed into it is lost. (Without script, a <noscript> refresh does it.)
var refreshed = document.querySelector('form.query-form[data-refresh]');
if (refreshed) {
  var queryBox = refreshed.elements.query;
  var refreshAt = Date.now() + Number(refreshed.dataset.refresh) * 1000;
  var refreshWhenIdle = function () {
    if (Date.now() >= refreshAt && document.activeElement !== queryBox &&
        queryBox.value === queryBox.defaultValue) {
      window.location.reload();
      return;
    }
    window.setTimeout(refreshWhenIdle, 250);
  };
  window.setTimeout(refreshWhenIdle, refreshAt - Date.now());
}
window.addEventListener('beforeunload', function (event) {
  if (!unsaved || leaving) return;
  event.preventDefault();
  event.returnValue = '';
});
)js";
