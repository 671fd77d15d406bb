// The map page in a real browser engine (Debian's chromium through
// playwright-core): it loads from a file address with no network, defines
// every function the program calls, and each user action posts the right
// message with the right body.
//   node --test tests/web/map_page.test.mjs   (TROVELA_PAGE_DIR = the built maphtml folder)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";

const pageDir = process.env.TROVELA_PAGE_DIR;
const browserPath = process.env.TROVELA_CHROMIUM || "/usr/bin/chromium";
const names = ["callbackPointClick", "callbackUndo", "callbackFavorite", "callbackConfirm", "callbackRoute",
  "callbackCopyGps", "callbackSearchAddress", "callbackSelectAddress", "callbackGetHistory", "callbackGetFavorite",
  "callbackGetHistoryR", "callbackGetFavoriteR", "callbackClear", "callbackDeleteRecords", "callbackViewRecords",
  "callbackShowMarkerDone", "callbackShowLastPoint", "callbackMapMove", "callbackGameSet", "callbackClearTop",
  "callbackGameController"];

let browser, page;

before(async () => {
  assert.ok(pageDir && existsSync(`${pageDir}/index.html`), "TROVELA_PAGE_DIR must name the built maphtml folder");
  browser = await chromium.launch({ executablePath: browserPath, args: ["--no-sandbox"] });
  page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  // Stand in for the program: record every post, and no tiles (offline).
  await page.addInitScript((names) => {
    window.__posts = [];
    window.trovela = { tileUrl: "" };
    const handlers = {};
    for (const name of names) handlers[name] = { postMessage: (body) => window.__posts.push([name, body]) };
    window.webkit = { messageHandlers: handlers };
  }, names);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.__errors = errors;
  await page.goto(`file://${pageDir}/index.html?l=de&culture=de-DE&gps=48.8566,2.3522`);
});

after(async () => { await browser?.close(); });

async function posts() { return page.evaluate(() => window.__posts.splice(0)); }

test("loads offline in the address's language and defines every function", async () => {
  for (const fn of ["addMarker", "addMarkerAddress", "clearAll", "addLines", "showLinesType", "changeReType",
    "showFavoritHistory", "autoZoom", "clear_records", "add_model_item", "add_search_result", "setSpeedUI",
    "addArrowPoint", "addRoutPoint", "keyPress", "app_GameController"]) {
    assert.equal(await page.evaluate((f) => typeof window[f], fn), "function", fn);
  }
  assert.equal(await page.textContent("#searchButton"), "Suchen");
  assert.match(await page.textContent(".leaflet-control-attribution"), /OpenStreetMap/);
  assert.deepEqual(page.__errors, []);
});

test("a click on the map posts the position and the next marker number", async () => {
  await posts();
  await page.mouse.click(500, 350);
  const [[name, body]] = await posts();
  assert.equal(name, "callbackPointClick");
  assert.equal(body.markIndex, 1);
  assert.ok(Math.abs(body.lat - 48.8566) < 0.01 && Math.abs(body.lng - 2.3522) < 0.01, JSON.stringify(body));
});

test("a marker offers confirm, favourite, copy and undo", async () => {
  await page.evaluate(() => addMarker(48.85660, 2.35220, 1, true, 0.000000, "Quai \"7\" l'île", false));
  assert.equal(await page.textContent(".marker-popup .address"), "Quai \"7\" l'île");
  await posts();
  for (const action of ["confirm", "favorite", "copy"]) await page.click(`.marker-popup button[data-action=${action}]`);
  await page.click(".marker-popup button[data-action=undo]");
  const got = await posts();
  assert.deepEqual(got.filter(([n]) => n !== "callbackShowMarkerDone"), [
    ["callbackConfirm", 1], ["callbackFavorite", "1,true"], ["callbackCopyGps", "48.85660,2.35220"], ["callbackUndo", 1]]);
  await page.evaluate(() => addMarkerAddress(1, "Neue Adresse"));
  assert.equal(await page.textContent(".marker-popup .address"), "Neue Adresse");
  await page.evaluate(() => clearAll());
  assert.equal(await page.locator(".marker-number").count(), 0);
});

test("search, results, route, clear and controller buttons", async () => {
  await posts();
  await page.fill("#searchInput", "Rue de Rivoli");
  await page.press("#searchInput", "Enter");
  await page.evaluate(() => { add_search_result("L'Rue de Rivoli IDF France", "0"); add_search_result("Autre", "1"); });
  await page.click("#searchResults li:nth-child(2)");
  await page.click("#routeButton");
  await page.click("#clearButton");
  await page.click("#gameButton");
  await page.click("#gameClose");
  assert.deepEqual(await posts(), [["callbackSearchAddress", "Rue de Rivoli"], ["callbackSelectAddress", 1],
    ["callbackRoute", 0], ["callbackClear", 0], ["callbackGameController", 0], ["callbackClearTop", 0]]);
});

test("record lists: tabs, view and delete", async () => {
  await page.evaluate(() => { showFavoritHistory(true); clear_records();
    add_model_item("G-1", "Erster", "1.00000,2.00000", "2026-12-16T10:00:00");
    add_model_item("G-2", "Zweiter", "3.00000,4.00000", "2026-12-16T11:00:00"); });
  await posts();
  await page.click(".tabs button[data-list=callbackGetFavorite]");
  await page.click("#recordList li:nth-child(2) .name");
  await page.check("#recordList li:nth-child(1) input");
  await page.check("#recordList li:nth-child(2) input");
  await page.click("#deleteRecords");
  assert.deepEqual(await posts(), [["callbackGetFavorite", 0], ["callbackViewRecords", "G-2"],
    ["callbackDeleteRecords", "G-1,G-2"]]);
  await page.evaluate(() => showFavoritHistory(false));
  assert.equal(await page.isVisible("#records"), false);
});

test("the joystick posts heading (clockwise from east) and speed, and zero on release", async () => {
  await page.evaluate(() => showFavoritHistory(false));
  await posts();
  const box = await page.locator("#pad").boundingBox();
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy + 30);  // straight down on the screen: south, pi/2
  await page.mouse.down();
  await page.mouse.up();
  const got = await posts();
  assert.equal(got[0][0], "callbackMapMove");
  const [heading, speed] = got[0][1].split(",").map(Number);
  assert.ok(Math.abs(heading - Math.PI / 2) < 0.05, got[0][1]);
  assert.equal(speed, 10);
  assert.deepEqual(got.at(-1)[1].split(",").map(Number)[1], 0);
  await page.evaluate(() => setSpeedUI(0));
  assert.equal(await page.inputValue("#speed"), "0");
});

test("arrow keys and the controller move the position and post it", async () => {
  await page.evaluate(() => addRoutPoint(10, 20));
  await posts();
  await page.evaluate(() => keyPress(2));  // down: south
  await page.evaluate(() => { document.getElementById("speed").value = 36;
    app_GameController(0, 0, 20, 0, 0, 0, false, false); });  // full right: east
  const got = await posts();
  assert.equal(got.length, 2);
  assert.equal(got[0][0], "callbackGameSet");
  const [lat1, lng1] = got[0][1].split(",").map(Number);
  assert.ok(lat1 < 10 && Math.abs(lng1 - 20) < 1e-9, got[0][1]);
  const [lat2, lng2] = got[1][1].split(",").map(Number);
  assert.ok(lng2 > lng1 && Math.abs(lat2 - lat1) < 1e-9, got[1][1]);
  await page.evaluate(() => app_GameController(0, 0, 0, 0, 0, 0, false, false));  // sticks at rest: nothing
  assert.deepEqual(await posts(), []);
});

test("lines by way and loop mode", async () => {
  await page.evaluate(() => { clearAll(); addMarker(1, 1, 1, false, 0, "A", false); addMarker(1.001, 1, 2, false, 0.11, "B", false);
    addLines("1.000000,1.000000;1.001000,1.000000;", false, 0); addLines("1.000000,1.000000;1.001000,1.000000;1.000000,1.000000;", true, 1);
    showLinesType(1); });
  assert.equal(await page.locator("path.leaflet-interactive[stroke='#0000FF']").count(), 1);
  await page.evaluate(() => { changeReType("1"); showLinesType(2); });
  assert.equal(await page.locator("path.leaflet-interactive[stroke='#00CC00']").count(), 1);
  await page.evaluate(() => showLinesType(3));
  assert.equal(await page.locator("path.leaflet-interactive[stroke='#CC0000']").count(), 1);
  await page.evaluate(() => showLinesType(0));
  assert.equal(await page.locator("path.leaflet-interactive").count(), 0);
  assert.deepEqual(page.__errors, []);
});

test("arrow keys on the focused map step the position and leave the map where it is", async () => {
  await page.evaluate(() => { clearAll(); addRoutPoint(48.8566, 2.3522); });
  await page.mouse.click(500, 400);  // the user clicks into the map: it has the keyboard
  await posts();
  const pane = () => page.evaluate(() => document.querySelector(".leaflet-map-pane").style.transform);
  const before = await pane();
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowRight");
  const got = await posts();
  assert.deepEqual(got.map(([n]) => n), ["callbackGameSet", "callbackGameSet"]);
  const [lat1, lng1] = got[0][1].split(",").map(Number);
  const [lat2, lng2] = got[1][1].split(",").map(Number);
  assert.ok(lat1 < 48.8566 && Math.abs(lng1 - 2.3522) < 1e-9, got[0][1]);
  assert.ok(lng2 > lng1 && Math.abs(lat2 - lat1) < 1e-9, got[1][1]);
  assert.equal(await pane(), before, "the map moved");
  // In the search field the arrows stay the field's own.
  await page.focus("#searchInput");
  await page.keyboard.press("ArrowLeft");
  assert.deepEqual(await posts(), []);
});

test("a marker without its address yet shows its coordinates, never the placeholder", async () => {
  await page.evaluate(() => { clearAll(); addMarker(48.85660, 2.35220, 1, true, 0.000000, "unknow", false); });
  assert.equal(await page.textContent(".marker-popup .address"), "48.85660, 2.35220");
  await page.evaluate(() => addMarkerAddress(1, "Rue de Rivoli"));
  assert.equal(await page.textContent(".marker-popup .address"), "Rue de Rivoli");
  await page.evaluate(() => { showFavoritHistory(true); clear_records(); add_model_item("G-9", "unknow", "48.85660,2.35220", "t"); });
  assert.equal(await page.textContent("#recordList li .name"), "48.85660,2.35220");
  assert.equal(await page.locator("text=unknow").count(), 0);
});

test("a marker's popup from a list is panned clear of every panel showing, the program's own included", async () => {
  // Two clicks on open map give the position of any point on the screen.
  await page.evaluate(() => { clearAll(); setCoveredBottom(0); showFavoritHistory(true); clear_records();
    for (let i = 0; i < 6; i++) add_model_item("G-" + i, "Place " + i, "48.8,2.3", "t"); });
  // The last test's popup fades out; a click on it meanwhile does nothing.
  await page.click(".marker-popup button[data-action=favorite]", { force: true, timeout: 1000 }).catch(() => {});
  await page.waitForSelector(".leaflet-popup", { state: "detached" });
  assert.deepEqual((await posts()).filter(([n]) => n === "callbackFavorite"), []);
  await page.mouse.click(500, 300);
  await page.mouse.click(600, 400);
  const clicks = (await posts()).filter(([n]) => n === "callbackPointClick");
  assert.equal(clicks.length, 2, JSON.stringify(clicks));
  const [[, a], [, b]] = clicks;
  const at = (x, y) => [a.lat + (y - 300) * (b.lat - a.lat) / 100, a.lng + (x - 500) * (b.lng - a.lng) / 100];
  // A popup closed by clearAll fades out for a moment before it leaves the page.
  const onePopup = () => page.waitForFunction(() => document.querySelectorAll(".leaflet-popup").length === 1);
  const settled = async () => {
    let last = "";
    for (let i = 0; i < 40; i++) {
      const now = await page.evaluate(() => document.querySelector(".leaflet-map-pane").style.transform);
      if (now === last) return;
      last = now;
      await page.waitForTimeout(100);
    }
  };
  const cases = [
    { where: "under the record lists", x: 850, y: 60, covered: 0 },
    { where: "under the toolbar", x: 200, y: 40, covered: 0 },
    { where: "under the joystick", x: 95, y: 620, covered: 0 },
    { where: "under the program's panels at the bottom", x: 500, y: 640, covered: 300 },
  ];
  for (const c of cases) {
    const [lat, lng] = at(c.x, c.y);
    // The marker comes from a list (a search result, a stored place): the
    // pointer is on the panel, not on the map, so the map may move.
    await page.mouse.move(200, 30);
    await page.evaluate(([lat, lng, covered]) => { clearAll(); setFollowing(false); setCoveredBottom(covered);
      addMarker(lat, lng, 1, true, 0.5, "Place de la Concorde, 75008 Paris", false); }, [lat, lng, c.covered]);
    await settled();
    await onePopup();
    const got = await page.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; };
      const shown = ["toolbar", "records", "joystick", "game"].map((id) => document.getElementById(id))
        .filter((el) => !el.classList.contains("hidden") && el.offsetParent !== null);
      return { popup: box(document.querySelector(".leaflet-popup")), panels: shown.map((el) => [el.id, box(el)]) };
    });
    const p = got.popup;
    assert.ok(p.t >= 0 && p.l >= 0 && p.r <= 1000 && p.b <= 700 - c.covered, `${c.where}: ${JSON.stringify(p)}`);
    for (const [id, r] of got.panels) {
      const overlaps = p.l < r.r && r.l < p.r && p.t < r.b && r.t < p.b;
      assert.ok(!overlaps, `${c.where}: the popup ${JSON.stringify(p)} is under #${id} ${JSON.stringify(r)}`);
    }
    // Still the same marker's popup, and usable.
    assert.equal(await page.textContent(".marker-popup .address"), "Place de la Concorde, 75008 Paris");
  }
  await page.evaluate(() => { clearAll(); setCoveredBottom(0); });
  // The joystick's speed says what it moves: the march has its own.
  assert.equal(await page.textContent("#speedText"), "Joystick-Tempo");
  assert.deepEqual(page.__errors, []);
});

test("a search says when it finds nothing, and its results are a list the keyboard walks", async () => {
  await page.evaluate(() => { clearAll(); showFavoritHistory(true); });
  await posts();
  const status = () => page.evaluate(() => {
    const el = document.getElementById("searchStatus");
    return el && el.offsetParent !== null ? el.textContent : null;
  });
  // Too short for the program: said at once, nothing asked.
  await page.fill("#searchInput", "ab");
  await page.press("#searchInput", "Enter");
  assert.equal(await status(), "Bitte mindestens 3 Zeichen eingeben");
  assert.deepEqual(await posts(), []);
  // Asked; the program's word on it.
  await page.fill("#searchInput", "Xyzzy");
  await page.press("#searchInput", "Enter");
  assert.deepEqual(await posts(), [["callbackSearchAddress", "Xyzzy"]]);
  assert.equal(await status(), "Suche läuft…");
  const cases = [[0, "Keine Orte gefunden"], [-1, "Die Suche ist fehlgeschlagen; bitte erneut versuchen"]];
  for (const [count, text] of cases) {
    await page.evaluate((n) => searchFinished(n), count);
    assert.equal(await status(), text, `searchFinished(${count})`);
  }

  // Three results; Tab from the field over its button reaches the first.
  await page.press("#searchInput", "Enter");
  await page.evaluate(() => { add_search_result("Erster Ort", "0"); add_search_result("Zweiter Ort", "1");
    add_search_result("Dritter Ort", "2"); searchFinished(3); });
  assert.equal(await status(), null);
  await posts();
  const focused = () => page.evaluate(() => document.activeElement.dataset.index ?? document.activeElement.id);
  await page.focus("#searchInput");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "searchButton");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "0");
  const walk = [["ArrowDown", "1"], ["ArrowDown", "2"], ["ArrowDown", "2"], ["ArrowUp", "1"], ["Home", "0"],
    ["End", "2"], ["Escape", "searchInput"], ["ArrowDown", "0"], ["ArrowUp", "searchInput"], ["ArrowDown", "0"],
    ["ArrowDown", "1"]];
  for (const [key, expected] of walk) {
    await page.keyboard.press(key);
    assert.equal(await focused(), expected, `after ${key}`);
  }
  // The arrows walked the list; they moved no position. Enter chooses.
  await page.keyboard.press("Enter");
  assert.deepEqual(await posts(), [["callbackSelectAddress", 1]]);
  assert.equal(await page.locator("#searchResults li").count(), 0);
  assert.equal(await focused(), "searchInput");
  // The program draws the chosen place as the next marker: the map goes there.
  await page.evaluate(() => { addMarker(48.8566, 2.3522, 1, false, 0, "Paris", false);
    addMarker(-33.8688, 151.2093, 2, true, 16960.5, "Sydney", false); });
  // The popup the last test left open fades out for a moment after clearAll.
  await page.waitForFunction(() => document.querySelectorAll(".leaflet-popup").length === 1);
  assert.equal(await page.textContent(".leaflet-popup .distance"), "Entfernung: 16.960,50 km");
  const box = await page.locator(".marker-number >> text=2").boundingBox();
  assert.ok(box && box.x >= 0 && box.x <= 1000 && box.y >= 0 && box.y <= 700, JSON.stringify(box));
  assert.deepEqual(page.__errors, []);
});

test("planning routes shows its progress and the first route as it arrives", async () => {
  await page.evaluate(() => { clearAll(); addMarker(1, 1, 1, false, 0, "A", false); addMarker(1.001, 1, 2, false, 0.11, "B", false); });
  const state = () => page.evaluate(() => ({
    shown: !document.getElementById("routeProgress").classList.contains("hidden"),
    text: document.getElementById("routeProgressText").textContent,
    waiting: document.getElementById("routeButton").disabled,
    lines: document.querySelectorAll("path.leaflet-interactive").length,
    blue: document.querySelectorAll("path.leaflet-interactive[stroke='#0000FF']").length,
  }));
  await page.evaluate(() => routePlanning(0, 4));
  assert.deepEqual(await state(), { shown: true, text: "Routen werden geplant… 1 von 4", waiting: true, lines: 0, blue: 0 });
  await page.evaluate(() => { addLines("1.000000,1.000000;1.001000,1.000000;", false, 0); routePlanning(1, 4); });
  assert.deepEqual(await state(), { shown: true, text: "Routen werden geplant… 2 von 4", waiting: true, lines: 1, blue: 1 });
  await page.evaluate(() => { addLines("1.000000,1.000000;1.000500,1.000000;1.001000,1.000000;", true, 0); routePlanning(2, 4);
    addLines("1.000000,1.000000;1.001000,1.000000;1.000000,1.000000;", false, 1); routePlanning(3, 4);
    addLines("1.000000,1.000000;1.001000,1.000000;1.000000,1.000000;", true, 1); routePlanning(4, 4); });
  const done = await state();
  assert.equal(done.shown, false);
  assert.equal(done.waiting, false);
  assert.equal(done.lines, 1);  // still the first, until a way is chosen
  await page.evaluate(() => showLinesType(2));
  assert.equal(await page.locator("path.leaflet-interactive[stroke='#00CC00']").count(), 1);
  assert.equal(await page.locator("path.leaflet-interactive").count(), 1);
  // Planning that ends early takes its word away as well.
  await page.evaluate(() => { routePlanning(0, 4); routePlanning(-1, 4); });
  assert.equal((await state()).shown, false);
  assert.equal((await state()).waiting, false);
  await page.evaluate(() => { showLinesType(0); clearAll(); });
});

test("the record list shows times as the language writes them and says when it is empty", async () => {
  await page.evaluate(() => { showFavoritHistory(true); clear_records(); });
  assert.equal(await page.isVisible("#recordsEmpty"), true);
  assert.equal(await page.textContent("#recordsEmpty"), "Noch keine Einträge");
  await page.evaluate(() => add_model_items(JSON.stringify([["G-7", "Rathaus", "48.85660,2.35220", "2026-12-17T05:13:38"],
    ["G-8", "Odd", "1.00000,2.00000", "yesterday"]])));
  assert.equal(await page.isVisible("#recordsEmpty"), false);
  assert.deepEqual(await page.locator("#recordList li .time").allTextContents(), ["17.12.2026, 05:13", "yesterday"]);
  // The controller panel with no controller attached says so; with one, it steers.
  await page.click("#gameButton");
  assert.equal(await page.textContent("#gameText"), "Kein Controller angeschlossen");
  await page.evaluate(() => showControllerState(1));
  assert.equal(await page.textContent("#gameText"), "Steuerung mit dem Controller");
  await page.evaluate(() => showControllerState(0));
  assert.equal(await page.textContent("#gameText"), "Kein Controller angeschlossen");
  await page.click("#gameClose");
  await page.evaluate(() => clear_records());
});

test("each language writes the page's numbers, dates and new texts its own way", async () => {
  const cases = [
    { l: "en-US", distance: "Distance: 1,234.50 km", time: "Dec 17, 2026, 5:13 AM" },
    { l: "de", distance: "Entfernung: 1.234,50 km", time: "17.12.2026, 05:13" },
    { l: "es", distance: "Distancia: 1234,50 km", time: "17 dic 2026, 5:13" },
    { l: "fr", distance: "Distance : 1\u202f234,50 km", time: "17 déc. 2026, 05:13" },
    { l: "it", distance: "Distanza: 1234,50 km", time: "17 dic 2026, 05:13" },
    { l: "ja", distance: "距離：1,234.50 km", time: "2026/12/17 5:13" },
    { l: "pt", distance: "Distância: 1234,50 km", time: "17/12/2026, 05:13" },
    { l: "zh-CN", distance: "距离：1,234.50 公里", time: "2026年12月17日 05:13" },
    { l: "zh-T", distance: "距離：1,234.50 公里", time: "2026年12月17日 清晨5:13" },
  ];
  const other = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  await other.addInitScript(() => { window.trovela = { tileUrl: "" }; });
  try {
    let english;
    for (const c of cases) {
      await other.goto(`file://${pageDir}/index.html?l=${c.l}&culture=x&gps=48.8566,2.3522`);
      const got = await other.evaluate(() => {
        addMarker(48.8566, 2.3522, 1, true, 1234.5, "A", false);
        showFavoritHistory(true); clear_records();
        const empty = document.getElementById("recordsEmpty").textContent;
        add_model_item("G", "A", "48.85660,2.35220", "2026-12-17T05:13:38");
        searchFinished(0);
        return { distance: document.querySelector(".leaflet-popup .distance").textContent,
          time: document.querySelector("#recordList li .time").textContent, empty,
          none: document.getElementById("searchStatus").textContent, game: document.getElementById("gameText").textContent };
      });
      assert.equal(got.distance, c.distance, c.l);
      assert.equal(got.time, c.time, c.l);
      if (c.l === "en-US") english = got;
      else for (const k of ["empty", "none", "game"]) assert.notEqual(got[k], english[k], `${c.l} ${k}: ${got[k]}`);
    }
  } finally {
    await other.close();
  }
});
