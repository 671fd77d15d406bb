// What moves the map page's view, in a real browser engine (Debian's chromium
// through playwright-core): the moving position is followed until the person
// drags the map; fits leave room for the panels; focus and popups never move
// the map under the pointer; there is one position dot.
//   node --test tests/web/map_view.test.mjs   (TROVELA_PAGE_DIR = the built maphtml folder)
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";

const pageDir = process.env.TROVELA_PAGE_DIR;
const browserPath = process.env.TROVELA_CHROMIUM || "/usr/bin/chromium";
const W = 1000, H = 700;

let browser, page;

before(async () => {
  assert.ok(pageDir && existsSync(`${pageDir}/index.html`), "TROVELA_PAGE_DIR must name the built maphtml folder");
  browser = await chromium.launch({ executablePath: browserPath, args: ["--no-sandbox"] });
});
after(async () => { await browser?.close(); });

// A fresh page for each test, as the program loads it with a remembered
// position; the program's side is played by the harness: every post is
// recorded, and a click on the map is answered with its marker, as the
// program answers it.
beforeEach(async () => {
  await page?.close();
  page = await browser.newPage({ viewport: { width: W, height: H } });
  await page.addInitScript(() => {
    window.__posts = [];
    window.trovela = { tileUrl: "" };
    window.webkit = { messageHandlers: new Proxy({}, { get: (t, name) => ({ postMessage: (body) => {
      window.__posts.push([name, body]);
      if (name === "callbackPointClick" && window.__answerClicks)
        setTimeout(() => addMarker(body.lat, body.lng, body.markIndex, true, 0, "Quai de la Tournelle 7, 75005 Paris", false), 30);
    } }) }) };
  });
  page.__errors = [];
  page.on("pageerror", (e) => page.__errors.push(String(e)));
  await page.goto(`file://${pageDir}/index.html?l=en-US&culture=en-US&gps=48.8566,2.3522`);
});

const pane = () => page.evaluate(() => document.querySelector(".leaflet-map-pane").style.transform);
const dots = () => page.evaluate(() => Array.from(document.querySelectorAll(".position-marker"), (el) => {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}));
// Waits until the view has stopped moving: no pan, no zoom animation, every
// marker where it stays.
async function settled() {
  let last = "";
  for (let i = 0; i < 50; i++) {
    const now = await page.evaluate(() => {
      if (document.querySelector(".leaflet-zoom-anim, .leaflet-pan-anim")) return String(Math.random());
      return document.querySelector(".leaflet-map-pane").style.transform + Array.from(
        document.querySelectorAll(".leaflet-marker-icon, path.leaflet-interactive"),
        (el) => JSON.stringify(el.getBoundingClientRect())).join();
    });
    if (now === last) return;
    last = now;
    await page.waitForTimeout(120);
  }
}
// The part of the page no panel covers, as the person sees it.
async function freeArea(coveredBottom) {
  return page.evaluate((coveredBottom) => {
    let top = 0, bottom = innerHeight - coveredBottom;
    for (const id of ["toolbar", "records", "joystick", "game"]) {
      const el = document.getElementById(id);
      if (el.offsetParent === null) continue;
      const r = el.getBoundingClientRect();
      if (r.top + r.height / 2 < innerHeight / 2) top = Math.max(top, r.bottom);
      else bottom = Math.min(bottom, r.top);
    }
    return { left: 0, top, right: innerWidth, bottom };
  }, coveredBottom);
}
// How pixels map to positions in the view as it is: two probe clicks on open map.
async function pixelsToPositions() {
  await page.evaluate(() => { window.__posts = []; });
  await page.mouse.click(300, 300);
  await page.mouse.click(400, 400);
  const [a, b] = (await page.evaluate(() => window.__posts.splice(0))).filter(([n]) => n === "callbackPointClick").map(([, p]) => p);
  return (x, y) => [a.lat + (y - 300) * (b.lat - a.lat) / 100, a.lng + (x - 300) * (b.lng - a.lng) / 100];
}
const within = (p, a) => p.x >= a.left && p.x <= a.right && p.y >= a.top && p.y <= a.bottom;

// Each way the position moves; the last three are steps from where it is.
const moves = [
  { how: "the march", far: (lat, lng) => `addRoutPoint(${lat}, ${lng})` },
  { how: "the map joystick", far: (lat, lng) => `addArrowPoint("${lat}", "${lng}")` },
  { how: "the arrow keys", far: (lat, lng) => `addRoutPoint(${lat}, ${lng}); keyPress(4)`, step: "keyPress(2)" },
  { how: "a controller", far: (lat, lng) => `addRoutPoint(${lat}, ${lng}); app_GameController(0, 0, 20, 0, 0, 0, false, false)`,
    step: "app_GameController(0, 0, 0, 20, 0, 0, false, false)" },
];

test("the moving position is followed until the person drags the map, and the control brings it back", async () => {
  for (const m of moves) {
    await page.reload();
    await page.evaluate(() => { showFavoritHistory(false); setCoveredBottom(250); });
    // Somewhere far outside the view (Lyon from Paris): the view follows, into the free part.
    await page.evaluate(m.far(45.7640, 4.8357));
    await settled();
    let [dot] = await dots();
    assert.ok(within(dot, await freeArea(250)), `${m.how}: not followed, the dot is at ${JSON.stringify(dot)}`);
    // A script moves the view away (a fit to markers elsewhere): the next move comes back.
    await page.evaluate(() => { addMarker(43.2965, 5.3698, 1, false, 0, "Marseille", false);
      addMarker(43.30, 5.38, 2, false, 0, "Marseille 2", false); autoZoom(); });
    await settled();
    await page.evaluate(m.step || m.far(45.7650, 4.8357));
    await settled();
    [dot] = await dots();
    assert.ok(within(dot, await freeArea(250)), `${m.how}: a script's move ended following (${JSON.stringify(dot)})`);
    // The person drags the map: the view stays where they put it.
    await page.mouse.move(600, 300);
    await page.mouse.down();
    await page.mouse.move(450, 250, { steps: 5 });
    await page.mouse.up();
    await settled();  // the drag's own glide ends
    const dragged = await pane();
    await page.evaluate(m.step || m.far(45.7660, 4.8357));
    await page.evaluate(() => addRoutPoint(45.9, 5.1));
    await settled();
    assert.equal(await pane(), dragged, `${m.how}: the view moved after the person dragged it`);
    // The control on the map turns following back on.
    assert.equal(await page.getAttribute("#followButton", "aria-pressed"), "false");
    await page.click("#followButton");
    await settled();
    [dot] = await dots();
    assert.ok(within(dot, await freeArea(250)), `${m.how}: the control did not bring the position back`);
    assert.equal(await page.getAttribute("#followButton", "aria-pressed"), "true");
  }
  assert.deepEqual(page.__errors, []);
});

test("zooming keeps following, and a new march follows again after a drag", async () => {
  await page.evaluate(() => { showFavoritHistory(false); addRoutPoint(48.8566, 2.3522); });
  await page.mouse.move(500, 350);
  await page.mouse.down();
  await page.mouse.move(300, 300, { steps: 5 });
  await page.mouse.up();
  await page.mouse.wheel(0, -300);  // zoom in at the pointer
  await page.evaluate(() => setFollowing(true));  // the program starts a march
  await page.mouse.wheel(0, 300);
  await settled();
  await page.evaluate(() => addRoutPoint(48.90, 2.40));
  await settled();
  const [dot] = await dots();
  assert.ok(within(dot, await freeArea(0)), JSON.stringify(dot));
});

test("one position, one dot: the joystick and the march move the same one", async () => {
  await page.evaluate(() => { addArrowPoint("48.8600", "2.3500"); addRoutPoint(48.8610, 2.3510); });
  assert.equal((await dots()).length, 1);
  await page.evaluate(() => addArrowPoint("48.8620", "2.3520"));
  assert.equal((await dots()).length, 1);
  assert.equal(await page.locator(".arrow-marker").count(), 0);
});

test("fitting the view to markers or a track leaves room for every panel", async () => {
  const cases = [
    { what: "markers", covered: 260,
      run: "addMarker(48.80, 2.30, 1, false, 0, 'A', false); addMarker(48.90, 2.40, 2, false, 0, 'B', false);" +
           "addMarker(48.85, 2.35, 3, false, 0, 'C', false); autoZoom()" },
    { what: "a track", covered: 260, run: "addTrack('48.80,2.30;48.85,2.40;48.90,2.35;', 'Loop')" },
  ];
  for (const c of cases) {
    await page.evaluate((covered) => { clearAll(); clearTrack(); showFavoritHistory(true); setFollowing(false);
      setCoveredBottom(covered); }, c.covered);
    await page.evaluate(c.run);
    await settled();
    const area = await freeArea(c.covered);
    const points = await page.evaluate(() => Array.from(document.querySelectorAll(".marker-number, path.leaflet-interactive"), (el) => {
      const r = el.getBoundingClientRect();
      return { l: r.left, t: r.top, r: r.right, b: r.bottom };
    }));
    assert.ok(points.length > 0);
    for (const p of points)
      assert.ok(p.l >= area.left && p.r <= area.right && p.t >= area.top && p.b <= area.bottom,
                `${c.what}: ${JSON.stringify(p)} is outside the free area ${JSON.stringify(area)}`);
  }
});

test("a panel coming up over the path brings the path into the free part, without zooming in", async () => {
  await page.evaluate(() => { showFavoritHistory(false); setFollowing(false); });
  // Two markers clicked low in the middle of the map, where the way panel comes up.
  const at = await page.evaluate(() => {
    const r = document.querySelector(".position-marker").getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.click(at.x - 40, H - 80);
  await page.mouse.click(at.x + 40, H - 60);
  const clicks = (await page.evaluate(() => window.__posts)).filter(([n]) => n === "callbackPointClick").map(([, b]) => b);
  await page.evaluate((clicks) => clicks.forEach((b, i) => addMarker(b.lat, b.lng, i + 1, false, 0, "P", false)), clicks);
  await page.evaluate(() => setCoveredBottom(250));
  await settled();
  const area = await freeArea(250);
  const markers = await page.evaluate(() => Array.from(document.querySelectorAll(".marker-number"), (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }));
  assert.equal(markers.length, 2);
  for (const m of markers) assert.ok(within(m, area), `${JSON.stringify(m)} under a panel (${JSON.stringify(area)})`);
  // Still as near as before: the two markers 80 px apart stay about that far apart.
  assert.ok(Math.abs(markers[1].x - markers[0].x - 80) < 2, JSON.stringify(markers));
});

test("no focus change moves the map, and nothing shows a focus ring or tooltip for it", async () => {
  // The remembered position far outside the view, markers and a named track in it.
  await page.evaluate(() => { addRoutPoint(35.6812, 139.7671); setFollowing(false);
    addMarker(48.8566, 2.3522, 1, false, 0, "A", false); addMarker(48.8600, 2.3600, 2, false, 0, "B", false);
    addTrack("48.85,2.34;48.86,2.36;", "Evening walk"); });
  await settled();
  const before = await pane();
  // The window hands the page the keyboard (as a hidden panel's focus does), then the person tabs through.
  await page.evaluate(() => { document.activeElement && document.activeElement.blur(); window.focus(); });
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    await settled();
    assert.equal(await pane(), before, `the map moved at Tab ${i + 1} (on ${await page.evaluate(() => document.activeElement.className || document.activeElement.id)})`);
  }
  assert.equal(await page.locator(".leaflet-tooltip").count(), 0, "the track's name showed for a focus");
  // The position dot is no control: the keyboard never lands on it.
  assert.equal(await page.locator(".position-marker[tabindex]").count(), 0);
});

test("Esc closes a marker's popup; one opened from the keyboard is whole on the screen", async () => {
  await page.evaluate(() => { showFavoritHistory(false); setFollowing(false);
    addMarker(48.8566, 2.3522, 1, true, 0, "Rue de Rivoli", false); });
  assert.equal(await page.locator(".leaflet-popup").count(), 1);
  await page.keyboard.press("Escape");
  await page.waitForSelector(".leaflet-popup", { state: "detached" });
  // A marker at the very edge of the map, reached with Tab and opened with Enter.
  const cases = [{ where: "bottom right", x: W - 5, y: H - 5 }, { where: "top left", x: 5, y: 5 },
                 { where: "right, under the records", x: W - 5, y: 120 }];
  for (const c of cases) {
    const [lat, lng] = (await pixelsToPositions())(c.x, c.y);
    await page.evaluate(([lat, lng]) => { clearAll(); addMarker(lat, lng, 1, false, 0, "Place de la Concorde, 75008 Paris", false); }, [lat, lng]);
    await page.mouse.move(500, 350);  // the pointer rests on the map
    await page.focus(".leaflet-marker-icon[tabindex='0']");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".leaflet-popup");
    await settled();
    const p = await page.evaluate(() => { const r = document.querySelector(".leaflet-popup").getBoundingClientRect();
      return { l: r.left, t: r.top, r: r.right, b: r.bottom }; });
    assert.ok(p.l >= 0 && p.t >= 0 && p.r <= W && p.b <= H, `${c.where}: ${JSON.stringify(p)}`);
    // The keyboard went on in the popup; Esc closes it and gives the marker the keyboard back.
    assert.equal(await page.evaluate(() => document.activeElement.dataset.action), "confirm");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".leaflet-popup", { state: "detached" });
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains("leaflet-marker-icon")), c.where);
  }
  assert.deepEqual(page.__errors, []);
});

test("two clicks in a row land where they were made: a popup never moves the map under the pointer", async () => {
  await page.evaluate(() => { showFavoritHistory(true); setFollowing(false); });
  // Where a popup has no room above its marker: the record lists, the top
  // edge, the joystick, the program's panels at the bottom.
  const cases = [
    { where: "beside the record lists", first: [620, 40], second: [300, 400], covered: 0 },
    { where: "at the top edge", first: [450, 110], second: [800, 400], covered: 0 },
    { where: "above the joystick", first: [230, 500], second: [700, 300], covered: 0 },
    { where: "above the program's panels", first: [500, 430], second: [800, 250], covered: 260 },
  ];
  await page.evaluate(() => { window.__answerClicks = false; });
  const at = await pixelsToPositions();
  await page.evaluate(() => { window.__answerClicks = true; });
  for (const c of cases) {
    await page.evaluate((covered) => { clearAll(); setCoveredBottom(covered); window.__posts = []; }, c.covered);
    await settled();
    const before = await pane();
    await page.mouse.click(...c.first);
    await page.waitForSelector(".leaflet-popup");
    await settled();
    assert.equal(await pane(), before, `${c.where}: the popup moved the map`);
    const got = await page.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; };
      const shown = ["toolbar", "records", "joystick"].map((id) => document.getElementById(id))
        .filter((el) => el.offsetParent !== null);
      return { popup: box(document.querySelector(".leaflet-popup")), panels: shown.map((el) => [el.id, box(el)]) };
    });
    const p = got.popup;
    assert.ok(p.t >= 0 && p.l >= 0 && p.r <= W && p.b <= H - c.covered, `${c.where}: ${JSON.stringify(p)}`);
    for (const [id, r] of got.panels)
      assert.ok(!(p.l < r.r && r.l < p.r && p.t < r.b && r.t < p.b), `${c.where}: the popup ${JSON.stringify(p)} is under #${id}`);
    // The second click, away from the popup, lands where it was made.
    await page.mouse.click(...c.second);
    const clicks = (await page.evaluate(() => window.__posts)).filter(([n]) => n === "callbackPointClick").map(([, p]) => p);
    assert.equal(clicks.length, 2, c.where);
    const [lat, lng] = at(...c.second);
    assert.ok(Math.abs(clicks[1].lat - lat) < 1e-6 && Math.abs(clicks[1].lng - lng) < 1e-6,
              `${c.where}: the second click landed at ${JSON.stringify(clicks[1])}, not ${lat},${lng}`);
    await page.waitForTimeout(100);
  }
  assert.deepEqual(page.__errors, []);
});
