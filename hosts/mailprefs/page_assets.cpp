/*
 * Holds the web page's style sheet and script as raw string literals. The sheet places each .view
 * absolutely inside the relative .panel-box, and labels and parts absolutely inside their view, so
 * the markup has to give every view its own position and size. The script looks after the menus,
 * which are details elements that open by themselves and need closing.
 */
#include "hosts/mailprefs/page_assets.h"

// The fixed font is 6 pixels a character with a line of 14: a 10px monospace face gives that
// width, so that labels end at their dividers as they do in the panel.
const char kPageCss[] = R"css(
body { font: 13px sans-serif; margin: 1.5em; background: #f4f4f4; color: #000; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin: 0.2em 0; }
.chain { background: #fff; border: 1px solid #ccc; padding: 0.6em 1em; margin: 1em 0; }
.facts { color: #444; margin: 0.2em 0 0.6em; }
.stage { margin: 0.3em 0; } .addon { font-weight: bold; } .summary { color: #333; }
form.inline { display: inline; }
.message { background: #eef6e8; border: 1px solid #9c9; padding: 0.4em; }
.message.warning { background: #fdf3d8; border-color: #d9a400; }
.error { background: #fbeaea; border: 1px solid #c99; padding: 0.4em; }
.panel-box { position: relative; background: rgb(216,216,216); border: 1px solid #888;
  font: 10px/14px monospace; }
.view { position: absolute; box-sizing: border-box; }
.view > .label { position: absolute; left: 0; top: 3px; overflow: hidden; white-space: pre; }
.view > .part { position: absolute; top: 0; height: 100%; box-sizing: border-box;
  font: inherit; margin: 0; }
.view.disabled > .label { color: #888; }
button.fill { position: absolute; inset: 0; width: 100%; height: 100%; font: inherit; }
.menubutton { display: block; height: 100%; box-sizing: border-box; border: 1px solid #777;
  background: #eee; padding: 2px 4px; cursor: default; list-style: none; white-space: nowrap;
  font: inherit; text-align: left; min-width: 100%; width: max-content; }
/* The button grows with its label, as a menu field's button does. */
.menubutton::-webkit-details-marker { display: none; }
summary.menubutton::after { content: " \25BE"; }
details.menu[open] { z-index: 10; }
details.menu .items { position: absolute; top: 100%; left: 0; background: #fff;
  border: 1px solid #777; display: flex; flex-direction: column; min-width: 100%; }
details.menu .items button { font: inherit; text-align: left; border: 0; background: #fff;
  padding: 2px 6px; white-space: nowrap; }
details.menu .items button:hover { background: #cde; }
.actions { margin-top: 0.8em; }
dialog.folders { position: fixed; top: 10%; border: 1px solid #555; padding: 1em;
  background: #fff; max-width: 40em; }
.folder-list { max-height: 18em; overflow: auto; }
input.path { width: 24em; }
.default-submit { position: absolute; left: -10000px; }
)css";

// The toggle event does not bubble, so the first listener asks for the capture phase with its
// final true; without it the document would not hear of a menu opening. Opening one menu closes
// the others, and the toggle events this raises return at once because those menus are no longer
// open. A click closes the menus that do not contain its target, so a click inside an open menu
// leaves it open. Escape closes them all.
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
)js";
