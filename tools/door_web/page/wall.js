// The wall of nodes: draws every node door-web sends, cell by cell, and
// sends the keys typed on the node opened large. door-web's messages: JSON
// text ({glyphs, nodes, gone, notice}) and binary screen deltas (records of
// node id, rows, cursor, runs of changed cells; see screen_delta.h).
"use strict";

const wallEl = document.getElementById("wall");
const largeEl = document.getElementById("large");
const largeScreen = document.getElementById("large-screen");
const nodes = new Map();  // id -> node
let glyphs = [];
let opened = null;        // the node shown large

const socketUrl = (location.protocol === "https:" ? "wss://" : "ws://") + location.host +
                  location.pathname.replace(/[^/]*$/, "") + "ws";
const ws = new WebSocket(socketUrl);
ws.binaryType = "arraybuffer";

ws.onopen = () => { document.getElementById("state").textContent = "live"; };
ws.onclose = (event) => {
  document.getElementById("state").textContent = event.code === 1013
    ? "door-web: " + event.reason + ": close one and reload this page"
    : "door-web has gone: open the address it prints when it runs again";
};
ws.onmessage = (event) => {
  if (typeof event.data === "string") takeNews(JSON.parse(event.data));
  else takeScreens(new DataView(event.data));
};

function send(line) {
  if (ws.readyState === WebSocket.OPEN) ws.send(line);
}

function takeNews(news) {
  if (news.glyphs) glyphs = Array.from(news.glyphs);
  for (const meta of news.nodes || []) {
    let node = nodes.get(meta.id);
    if (!node) node = addTile(meta.id);
    node.meta = meta;
    showMeta(node);
  }
  for (const id of news.gone || []) {
    const node = nodes.get(id);
    if (!node) continue;
    node.tile.remove();
    nodes.delete(id);
    if (opened === node) closeLarge(false);
  }
  if (news.notice) document.getElementById("notice").textContent = news.notice;
  sortTiles();
}

function addTile(id) {
  const tile = document.createElement("div");
  tile.className = "tile";
  tile.dataset.id = id;
  tile.innerHTML = '<div class="tile-head"><span class="number"></span><span class="handle"></span>' +
                   '<span class="waiting"></span><span class="how"></span><span class="left"></span></div>' +
                   '<div class="screen"></div>';
  const node = { id, tile, meta: {}, rows: 0, cells: new Uint8Array(0), cursor: [0, 0, true], rowEls: [] };
  tile.addEventListener("click", (e) => {
    if (e.target.tagName === "BUTTON") send("clear " + id);
    else openLarge(node);
  });
  nodes.set(id, node);
  wallEl.appendChild(tile);
  return node;
}

function nodeTitle(meta) {
  return meta.node === null ? meta.name : "Node " + meta.node;
}

function showMeta(node) {
  const m = node.meta, head = node.tile.firstChild;
  node.tile.dataset.node = m.node === null ? "" : m.node;
  node.tile.classList.toggle("ended", m.ended);
  head.querySelector(".number").textContent = nodeTitle(m);
  head.querySelector(".handle").textContent = m.handle;
  head.querySelector(".left").textContent = m.left === "" || m.ended ? "" : m.left + " min left";
  head.querySelector(".waiting").textContent = m.waiting;
  const how = head.querySelector(".how");
  how.textContent = m.ended ? "ended: " + m.how + " " : "";
  if (m.ended) {
    const clear = document.createElement("button");
    clear.type = "button";
    clear.textContent = "clear";
    how.appendChild(clear);
  }
  if (opened === node) showLargeHead();
}

function sortTiles() {
  const order = [...nodes.values()].sort((a, b) =>
    (a.meta.node ?? 1e9) - (b.meta.node ?? 1e9) || a.id - b.id);
  order.forEach((n, i) => { if (wallEl.children[i] !== n.tile) wallEl.insertBefore(n.tile, wallEl.children[i]); });
}

function takeScreens(view) {
  let at = 0;
  while (at + 8 <= view.byteLength) {
    const id = view.getUint16(at, true), rows = view.getUint8(at + 2);
    const cursor = [view.getUint8(at + 3), view.getUint8(at + 4), view.getUint8(at + 5) !== 0];
    const runs = view.getUint16(at + 6, true);
    at += 8;
    const node = nodes.get(id);
    const dirty = new Set();
    if (node && node.rows !== rows) {
      node.rows = rows;
      node.cells = new Uint8Array(rows * 160);
      for (let r = 0; r < rows; r++) dirty.add(r);
    }
    for (let i = 0; i < runs; i++) {
      const first = view.getUint16(at, true), count = view.getUint16(at + 2, true);
      at += 4;
      if (node) {
        node.cells.set(new Uint8Array(view.buffer, view.byteOffset + at, count * 2), first * 2);
        for (let r = Math.floor(first / 80); r <= Math.floor((first + count - 1) / 80); r++) dirty.add(r);
      }
      at += count * 2;
    }
    if (!node) continue;
    dirty.add(node.cursor[0]);
    dirty.add(cursor[0]);
    node.cursor = cursor;
    drawRows(node, node.tile.lastChild, dirty);
    if (opened === node) drawRows(node, largeScreen, dirty);
  }
}

const escapes = { "<": "&lt;", ">": "&gt;", "&": "&amp;" };

// One row as runs of spans, one span for each change of attribute.
function rowHtml(node, r) {
  let html = "", run = "", runClass = null;
  const [cr, cc, hidden] = node.cursor;
  for (let c = 0; c < 80; c++) {
    const ch = node.cells[(r * 80 + c) * 2], attr = node.cells[(r * 80 + c) * 2 + 1];
    let cls = "f" + (attr & 15) + " b" + ((attr >> 4) & 7) + (attr & 128 ? " k" : "");
    if (!hidden && r === cr && c === cc) cls += " cursor";
    if (cls !== runClass) {
      if (runClass !== null) html += '<span class="' + runClass + '">' + run + "</span>";
      run = "";
      runClass = cls;
    }
    const g = glyphs[ch] || " ";
    run += escapes[g] || g;
  }
  return html + '<span class="' + runClass + '">' + run + "</span>";
}

function drawRows(node, screenEl, dirty) {
  while (screenEl.children.length < node.rows) {
    const row = document.createElement("div");
    row.className = "row";
    screenEl.appendChild(row);
  }
  while (screenEl.children.length > node.rows) screenEl.lastChild.remove();
  for (const r of dirty) if (r < node.rows) screenEl.children[r].innerHTML = rowHtml(node, r);
}

function openLarge(node) {
  opened = node;
  largeEl.hidden = false;
  largeScreen.replaceChildren();
  const all = new Set();
  for (let r = 0; r < node.rows; r++) all.add(r);
  drawRows(node, largeScreen, all);
  showLargeHead();
  send("open " + node.id);
}

function closeLarge(tell) {
  opened = null;
  largeEl.hidden = true;
  if (tell) send("close");
}

const keyRoles = {
  hold: ["hold", () => "You hold the keyboard"],
  browser: ["watch", () => "Watching: another browser holds the keyboard"],
  viewer: ["watch", (m) => "Watching: " + m.holder + " holds the keyboard"],
  asking: ["watch", () => "Watching: asking the door for the keyboard"],
  "": ["", () => ""],
};

function showLargeHead() {
  const m = opened.meta;
  largeEl.classList.toggle("ended", m.ended);
  document.getElementById("large-title").textContent =
    nodeTitle(m) + (m.handle ? " · " + m.handle : "") + (m.ended ? " · ended: " + m.how : "");
  const [cls, text] = keyRoles[m.keys] || keyRoles[""];
  const keys = document.getElementById("large-keys");
  keys.className = cls;
  keys.textContent = text(m);
}

document.getElementById("large-close").addEventListener("click", () => closeLarge(true));

const modifierKeys = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "OS"]);

// Keys go to the node opened large while this page holds its keyboard;
// door-web turns them into BIOS key codes.
document.addEventListener("keydown", (e) => {
  if (!opened || opened.meta.keys !== "hold" || modifierKeys.has(e.key)) return;
  e.preventDefault();
  const mods = (e.shiftKey ? "s" : "") + (e.ctrlKey ? "c" : "") + (e.altKey ? "a" : "");
  send("key " + opened.id + " " + (mods || "-") + " " + e.key);
});
