// The map page. The program drives it through the global functions below and
// hears from it through window.webkit.messageHandlers.<name>.postMessage.
(function () {
  "use strict";

  var params = new URLSearchParams(window.location.search);
  var lang = params.get("l") || "en-US";
  var T = TEXTS[lang] || TEXTS["en-US"];
  var startGps = (params.get("gps") || "").split(",");

  function post(name, body) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers[name]) handlers[name].postMessage(body);
  }

  function $(id) { return document.getElementById(id); }

  // ---------------------------------------------------------------- texts
  document.documentElement.lang = lang;
  // Numbers, dates and times in the language's own format; "zh-T" is the
  // program's code for traditional Chinese, not a locale name.
  var locale = {"zh-T": "zh-TW", "pt": "pt-PT"}[lang] || lang;
  function number(value, digits) {
    try {
      return new Intl.NumberFormat(locale, {minimumFractionDigits: digits, maximumFractionDigits: digits})
        .format(value);
    } catch (e) {
      return Number(value).toFixed(digits);
    }
  }
  // A stored time ("2026-12-17T05:13:38", the computer's local time) as the
  // language writes a date and a time; anything else as it stands.
  function localTime(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/.exec(String(text));
    if (!m) return String(text);
    var d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
    try {
      return d.toLocaleString(locale, {dateStyle: "medium", timeStyle: "short"});
    } catch (e) {
      return String(text);
    }
  }
  function fill(text, values) {
    return String(text).replace(/\{(\w+)\}/g, function (all, k) { return k in values ? values[k] : all; });
  }
  $("searchButton").textContent = T.search;
  $("searchInput").placeholder = T.placeholder;
  $("routeButton").textContent = T.route;
  $("clearButton").textContent = T.clear;
  $("gameButton").textContent = T.game;
  $("deleteRecords").textContent = T.remove;
  $("speedText").textContent = T.speed;
  $("gameText").textContent = T.gameNone;
  $("searchResults").setAttribute("aria-label", T.results);
  $("recordsEmpty").textContent = T.noRecords;
  var tabTexts = {callbackGetHistory: T.history, callbackGetHistoryR: T.historyR,
                  callbackGetFavorite: T.favorite, callbackGetFavoriteR: T.favoriteR};
  Array.prototype.forEach.call(document.querySelectorAll(".tabs button"), function (b) {
    b.textContent = tabTexts[b.dataset.list];
  });

  // ---------------------------------------------------------------- map
  var hasStart = startGps.length === 2 && startGps[0] !== "" && !isNaN(parseFloat(startGps[0]));
  // The arrow keys move the position, not the map (keyboard: false; see keyPress below).
  var map = L.map("map", {zoomControl: true, worldCopyJump: true, keyboard: false})
    .setView(hasStart ? [parseFloat(startGps[0]), parseFloat(startGps[1])] : [30, 0], hasStart ? 15 : 2);
  var tileUrl = (window.trovela && typeof window.trovela.tileUrl === "string") ? window.trovela.tileUrl
                : "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
  if (tileUrl) L.tileLayer(tileUrl, {maxZoom: 19}).addTo(map);
  // The map itself, for scripts the program or its tests run in the page.
  window.trovelaMap = map;
  map.attributionControl.setPrefix(false);
  map.attributionControl.addAttribution(T.attribution);

  var markers = [];          // the page's markers, in marker-number order
  var routeLines = {1: {0: null, 1: null}, 2: {0: null, 1: null}};
  var shownLines = [];
  var linesType = 0;
  var loopType = 0;
  var current = hasStart ? L.latLng(parseFloat(startGps[0]), parseFloat(startGps[1])) : null;
  var positionMarker = null;
  var goToNextMarker = false;  // the next new marker is a chosen search result
  var preview = false;         // routes being planned: the first one shows before a way is chosen

  // The phone's position: one dot, whoever moved it (a teleport, the march,
  // the joystick, the arrow keys, a controller). It is no control: it takes
  // neither the pointer nor the keyboard's focus.
  function showPosition(latlng) {
    current = latlng;
    if (!positionMarker) {
      positionMarker = L.marker(latlng, {icon: L.divIcon({className: "position-marker", iconSize: [14, 14]}),
                                          interactive: false, keyboard: false, autoPanOnFocus: false,
                                          zIndexOffset: 1000}).addTo(map);
    } else {
      positionMarker.setLatLng(latlng);
    }
    followPosition("moved");
  }

  // ---------------------------------------------------------------- popups
  // The panels float over the map, so a marker's popup is panned clear of the
  // ones showing: the page's own (toolbar, record lists, joystick, controller)
  // and the program's at the bottom, which the page cannot see and is told of.
  var coveredBottom = 0, coveredTop = 0;
  function pixels(px) {
    var n = Number(px);
    return isFinite(n) && n > 0 ? n : 0;
  }
  window.setCoveredBottom = function (px) {
    var grew = pixels(px) > coveredBottom;
    coveredBottom = pixels(px);
    if (grew) keepPathClear();
    followPosition("view");
  };
  // The program's controls over the top of the map (the phone's name, the GPX bar).
  window.setCoveredTop = function (px) {
    coveredTop = pixels(px);
    followPosition("view");
  };

  // The part of the map no panel covers: panels in the upper half push its
  // top edge down, panels in the lower half push its bottom edge up.
  function freeArea() {
    var box = map.getContainer().getBoundingClientRect();
    var top = box.top + 10 + coveredTop, bottom = box.bottom - 10 - coveredBottom;
    ["toolbar", "records", "joystick", "game"].forEach(function (id) {
      var el = $(id);
      if (!el || el.classList.contains("hidden") || el.offsetParent === null) return;
      var r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return;
      if (r.top + r.height / 2 < box.top + box.height / 2) top = Math.max(top, r.bottom + 10);
      else bottom = Math.min(bottom, r.top - 10);
    });
    return {left: box.left + 10, right: box.right - 10, top: top, bottom: bottom};
  }

  // The free area in the map's own pixels (what fitBounds' padding and
  // latLngToContainerPoint speak), or null when panels leave almost nothing.
  function freeBox() {
    var box = map.getContainer().getBoundingClientRect(), area = freeArea();
    var r = {left: area.left - box.left, top: area.top - box.top, right: area.right - box.left,
             bottom: area.bottom - box.top};
    return r.right - r.left >= 40 && r.bottom - r.top >= 40 ? r : null;
  }
  function fitPadding() {
    var size = map.getSize(), free = freeBox();
    if (!free) return {padding: [20, 20]};
    return {paddingTopLeft: [free.left, free.top], paddingBottomRight: [size.x - free.right, size.y - free.bottom]};
  }

  // What the person did last: a pointer acting on the map must never see the
  // map move under it (the next click would land somewhere else), so a
  // popup then finds room around its marker instead of panning the map.
  var pointerOnMap = false, lastInput = "none";
  document.addEventListener("pointerdown", function (e) {
    lastInput = "pointer";
    pointerOnMap = map.getContainer().contains(e.target);
  }, true);
  document.addEventListener("keydown", function () { lastInput = "keyboard"; }, true);
  map.getContainer().addEventListener("pointerenter", function () { pointerOnMap = true; });
  map.getContainer().addEventListener("pointerleave", function () { pointerOnMap = false; });

  var kPopupOffset = [0, 7];  // Leaflet's own
  function boxOf(el) { var r = el.getBoundingClientRect(); return {left: r.left, top: r.top, right: r.right, bottom: r.bottom}; }
  function inside(r, a) { return r.left >= a.left && r.right <= a.right && r.top >= a.top && r.bottom <= a.bottom; }

  // Places an open popup clear of every panel: above its marker as usual,
  // else below it, else beside it, moved sideways as far as needed (its tip
  // then goes, as it no longer points at the marker). Only when no pointer
  // is at work on the map is the map panned instead, so that a popup opened
  // from the keyboard or from a list is whole on the screen: when it opens
  // ("open"), or when its content grew while it is in view ("content");
  // never for a new view ("view").
  function placePopup(popup, how) {
    var el = popup && popup.getElement && popup.getElement();
    if (!el || !map.hasLayer(popup)) return;
    // Drawing it again puts its content in anew: the keyboard stays where it was.
    var focused = el.contains(document.activeElement) ? document.activeElement : null;
    function redraw() {
      popup.update();
      if (focused && document.activeElement !== focused) focused.focus({preventScroll: true});
    }
    popup.options.offset = kPopupOffset;
    el.classList.remove("popup-moved");
    redraw();
    var r = boxOf(el), area = freeArea();
    if (inside(r, area)) return;
    var box = map.getContainer().getBoundingClientRect();
    var inView = r.right > box.left && r.left < box.right && r.bottom > box.top && r.top < box.bottom;
    var mayPan = (how === "open" || (how === "content" && inView)) && !(pointerOnMap && lastInput === "pointer");
    if (mayPan) {
      var dx = 0, dy = 0;
      if (r.right > area.right) dx = r.right - area.right;
      if (r.left - dx < area.left) dx = r.left - area.left;
      if (r.bottom > area.bottom) dy = r.bottom - area.bottom;
      if (r.top - dy < area.top) dy = r.top - area.top;  // a popup taller than the gap shows its top
      map.panBy([Math.round(dx), Math.round(dy)]);
      return;
    }
    var source = popup._source && popup._source.getElement && popup._source.getElement();
    var m = source ? boxOf(source) : {left: r.left + (r.right - r.left) / 2, right: r.left + (r.right - r.left) / 2,
                                        top: r.bottom, bottom: r.bottom};
    var w = r.right - r.left, h = r.bottom - r.top, gap = 6, mx = (m.left + m.right) / 2, my = (m.top + m.bottom) / 2;
    function clampX(x) { return Math.max(area.left, Math.min(x, area.right - w)); }
    function clampY(y) { return Math.max(area.top, Math.min(y, area.bottom - h)); }
    var candidates = [
      {left: clampX(mx - w / 2), top: m.top - gap - h},          // above
      {left: clampX(mx - w / 2), top: m.bottom + gap},           // below
      {left: m.right + gap, top: clampY(my - h / 2)},            // right
      {left: m.left - gap - w, top: clampY(my - h / 2)},         // left
    ];
    var best = null, bestSeen = -1;
    candidates.forEach(function (c) {
      var seen = Math.max(0, Math.min(c.left + w, area.right) - Math.max(c.left, area.left)) *
                 Math.max(0, Math.min(c.top + h, area.bottom) - Math.max(c.top, area.top));
      if (seen > bestSeen + 0.5) { best = c; bestSeen = seen; }
    });
    popup.options.offset = [kPopupOffset[0] + Math.round(best.left - r.left), kPopupOffset[1] + Math.round(best.top - r.top)];
    el.classList.add("popup-moved");
    redraw();
  }
  function markerWithOpenPopup() {
    return markers.filter(function (m) { return m && m.layer.isPopupOpen(); })[0];
  }
  // A new view (a fit to a route, the person's wheel or drag) leaves an open
  // popup where it fits around its marker; the view stays as it is.
  map.on("zoomend moveend", function () {
    var open = markerWithOpenPopup();
    if (open) placePopup(open.layer.getPopup(), "view");
  });
  map.on("popupopen", function (e) {
    placePopup(e.popup, "open");
    // Opened from the keyboard: the keyboard goes on in the popup's buttons.
    if (lastInput === "keyboard") {
      var first = e.popup.getElement().querySelector("button");
      if (first) first.focus({preventScroll: true});
    }
  });

  // Esc closes an open marker popup; the keyboard goes back to its marker.
  document.addEventListener("keydown", function (e) {
    if (e.key !== "Escape") return;
    var open = markerWithOpenPopup();
    if (!open) return;
    e.preventDefault();
    var hadFocus = open.layer.getPopup().getElement().contains(document.activeElement);
    open.layer.closePopup();
    if (hadFocus && open.layer.getElement()) open.layer.getElement().focus({preventScroll: true});
  });

  map.on("click", function (e) {
    post("callbackPointClick", {lat: e.latlng.lat, lng: e.latlng.lng, markIndex: markers.length + 1});
  });

  // ---------------------------------------------------------------- markers
  // Until a look-up names the place (and when it never does), the program's
  // placeholder "unknow" stands for the address: the coordinates are shown instead.
  function shownAddress(address, lat, lng) {
    if (address && address !== "unknow") return address;
    return Number(lat).toFixed(5) + ", " + Number(lng).toFixed(5);
  }
  function popupContent(m) {
    var box = document.createElement("div");
    box.className = "marker-popup";
    var address = document.createElement("div");
    address.className = "address";
    address.textContent = shownAddress(m.address, m.lat, m.lng);
    box.appendChild(address);
    var distance = document.createElement("div");
    distance.className = "distance";
    distance.textContent = fill(T.distanceText, {km: number(m.distance, 2)});
    box.appendChild(distance);
    var buttons = document.createElement("div");
    buttons.className = "buttons";
    [[T.go, "confirm"], [T.undo, "undo"], [(m.favorite ? "★ " : "☆ ") + T.star, "favorite"], [T.copy, "copy"]]
      .forEach(function (pair) {
        var b = document.createElement("button");
        b.type = "button";
        b.textContent = pair[0];
        b.dataset.action = pair[1];
        b.addEventListener("click", function (ev) {
          ev.stopPropagation();
          markerAction(m, pair[1]);
        });
        buttons.appendChild(b);
      });
    box.appendChild(buttons);
    return box;
  }

  function markerAction(m, action) {
    // A popup fades out after its marker went (Clear, a stored record shown):
    // its buttons no longer stand for anything.
    if (markers[m.number - 1] !== m) return;
    if (action === "confirm") {
      post("callbackConfirm", m.number);
    } else if (action === "undo") {
      post("callbackUndo", m.number);
    } else if (action === "favorite") {
      m.favorite = !m.favorite;
      m.layer.setIcon(markerIcon(m));
      m.layer.setPopupContent(popupContent(m));
      post("callbackFavorite", m.number + "," + (m.favorite ? "true" : "false"));
    } else if (action === "copy") {
      post("callbackCopyGps", m.lat.toFixed(5) + "," + m.lng.toFixed(5));
    }
  }

  function markerIcon(m) {
    return L.divIcon({className: "", iconSize: [28, 28], iconAnchor: [14, 14],
                      html: '<div class="marker-number' + (m.favorite ? " favorite" : "") + '">' + m.number + "</div>"});
  }

  window.addMarker = function (lat, lng, number, pop, distance, address, favorite) {
    var m = {lat: lat, lng: lng, number: number, distance: distance, address: address, favorite: !!favorite};
    // A marker drawn again under its number replaces the old one.
    if (markers[number - 1]) map.removeLayer(markers[number - 1].layer);
    // Tab reaches the marker (Enter opens its popup); being reached moves no map.
    m.layer = L.marker([lat, lng], {icon: markerIcon(m), autoPanOnFocus: false}).addTo(map);
    m.layer.bindPopup(popupContent(m), {autoPan: false});
    m.layer.on("popupopen", function () { post("callbackShowMarkerDone", m.number); });
    markers[number - 1] = m;
    // A place chosen from the search list may be anywhere: the map goes there.
    if (pop && goToNextMarker) {
      goToNextMarker = false;
      map.setView([lat, lng], Math.max(map.getZoom(), 14), {animate: false});
    }
    if (pop) m.layer.openPopup();
    if (linesType === 3) drawLines();
  };

  window.addMarkerAddress = function (number, address) {
    var m = markers[number - 1];
    if (!m) return;
    m.address = address;
    m.layer.setPopupContent(popupContent(m));
    // A longer address makes the popup bigger.
    if (m.layer.isPopupOpen()) placePopup(m.layer.getPopup(), "content");
  };

  window.clearAll = function () {
    map.closePopup();
    markers.forEach(function (m) { if (m) map.removeLayer(m.layer); });
    markers = [];
    routeLines = {1: {0: null, 1: null}, 2: {0: null, 1: null}};
    drawLines();
  };

  // The program empties its path on "callbackClear" and on drawing a stored
  // record without redrawing the page: the page empties itself first, so no
  // marker, popup or line of the old path stays behind.
  function emptyPath() {
    linesType = 0;
    loopType = 0;
    preview = false;
    window.clearAll();
  }

  window.autoZoom = function () {
    var points = markers.filter(Boolean).map(function (m) { return [m.lat, m.lng]; });
    if (points.length === 1) showInFreeArea(L.latLng(points[0]), Math.max(map.getZoom(), 15));
    else if (points.length > 1) map.fitBounds(L.latLngBounds(points), fitPadding());
  };

  // Puts a point in the middle of the free area, at a zoom.
  function showInFreeArea(latlng, zoom) {
    var free = freeBox(), size = map.getSize();
    if (!free) { map.setView(latlng, zoom); return; }
    var shift = L.point((free.left + free.right) / 2 - size.x / 2, (free.top + free.bottom) / 2 - size.y / 2);
    var centre = map.unproject(map.project(latlng, zoom).subtract(shift), zoom);
    map.setView(centre, zoom, {animate: false});
  }

  // When the program's panels come up over the path (the way panel after
  // planning, the route panel), the path is brought into the part they
  // leave free; it is never zoomed in for that.
  function keepPathClear() {
    var free = freeBox();
    if (!free) return;
    var pts = markers.filter(Boolean).map(function (m) { return L.latLng(m.lat, m.lng); });
    shownLines.forEach(function (l) { if (l.getLatLngs) pts = pts.concat(l.getLatLngs()); });
    if (trackLine) pts = pts.concat(trackLine.getLatLngs());
    var hidden = pts.some(function (ll) {
      var p = map.latLngToContainerPoint(ll);
      return p.x < free.left || p.x > free.right || p.y < free.top || p.y > free.bottom;
    });
    if (!hidden) return;
    var bounds = L.latLngBounds(pts), opts = fitPadding();
    var zoom = Math.min(map.getZoom(), map.getBoundsZoom(bounds, false,
        opts.padding ? L.point(opts.padding).multiplyBy(2)
                     : L.point(opts.paddingTopLeft).add(opts.paddingBottomRight)));
    showInFreeArea(bounds.getCenter(), zoom);
  }

  // ---------------------------------------------------------------- lines
  function drawLines() {
    shownLines.forEach(function (l) { map.removeLayer(l); });
    shownLines = [];
    if (linesType === 1 || linesType === 2) {
      var line = routeLines[linesType][loopType];
      if (line) shownLines.push(line.addTo(map));
    } else if (linesType === 0 && preview) {
      var first = routeLines[1][0] || routeLines[2][0] || routeLines[1][1] || routeLines[2][1];
      if (first) shownLines.push(first.addTo(map));
    } else if (linesType === 3) {
      var pts = markers.filter(Boolean).map(function (m) { return [m.lat, m.lng]; });
      if (loopType === 1 && pts.length > 1) pts.push(pts[0]);
      if (pts.length > 1) shownLines.push(L.polyline(pts, {color: "#CC0000", weight: 4}).addTo(map));
    }
  }

  window.addLines = function (text, walking, loop) {
    var pts = String(text).split(";").filter(function (p) { return p.length > 0; }).map(function (p) {
      var ll = p.split(",");
      return [parseFloat(ll[0]), parseFloat(ll[1])];
    });
    var type = walking ? 2 : 1;
    routeLines[type][loop ? 1 : 0] = L.polyline(pts, walking ? {color: "#00CC00", weight: 4, dashArray: "16 5"}
                                                             : {color: "#0000FF", weight: 4});
    drawLines();
  };

  window.showLinesType = function (type) { linesType = type; preview = false; drawLines(); };

  // The routes take a few seconds (one request after another): the page says
  // how far planning has got, and "plan routes" waits meanwhile. `done` from 0
  // to `total`; at `total`, or below 0 (planning ended early), it goes.
  window.routePlanning = function (done, total) {
    var d = Number(done), t = Number(total);
    var running = d >= 0 && d < t;
    $("routeProgress").classList.toggle("hidden", !running);
    $("routeButton").disabled = running;
    if (d === 0) preview = true;
    if (!running) return;
    $("routeProgressText").textContent = fill(T.planning, {done: number(d + 1, 0), total: number(t, 0)});
    $("routeProgressBar").max = t;
    $("routeProgressBar").value = d;
  };
  window.changeReType = function (value) { loopType = parseInt(value, 10) ? 1 : 0; drawLines(); };

  // An imported track, drawn apart from the planned ways: it stays until the
  // program clears it. Its name is shown as text, never as markup.
  var trackLine = null;
  window.addTrack = function (text, name) {
    window.clearTrack();
    var pts = String(text).split(";").filter(function (p) { return p.length > 0; }).map(function (p) {
      var ll = p.split(",");
      return [parseFloat(ll[0]), parseFloat(ll[1])];
    }).filter(function (ll) { return isFinite(ll[0]) && isFinite(ll[1]); });
    if (pts.length === 0) return;
    trackLine = L.polyline(pts, {color: "#8E44AD", weight: 4}).addTo(map);
    if (name) {
      // The name under the pointer only: a tooltip bound to the line would
      // also open, with a focus box, whenever the page takes the keyboard.
      var label = document.createElement("span");
      label.textContent = String(name);
      trackTip = L.tooltip({direction: "top", offset: [0, -8]}).setContent(label);
      trackLine.on("mouseover mousemove", function (e) { trackTip.setLatLng(e.latlng); if (!map.hasLayer(trackTip)) trackTip.addTo(map); });
      trackLine.on("mouseout", function () { map.removeLayer(trackTip); });
    }
    map.fitBounds(trackLine.getBounds(), fitPadding());
  };
  var trackTip = null;
  window.clearTrack = function () {
    if (trackLine) map.removeLayer(trackLine);
    if (trackTip) map.removeLayer(trackTip);
    trackLine = null;
    trackTip = null;
  };

  // ---------------------------------------------------------------- records
  window.showFavoritHistory = function (show) { $("records").classList.toggle("hidden", !show); };

  window.clear_records = function () {
    $("recordList").innerHTML = "";
    $("recordsEmpty").classList.remove("hidden");
  };

  // Many entries at once: a text holding a JSON array of [guid, name, gps, time].
  window.add_model_items = function (json) {
    var items = JSON.parse(json);
    for (var i = 0; i < items.length; i++) window.add_model_item(items[i][0], items[i][1], items[i][2], items[i][3]);
  };

  window.add_model_item = function (guid, name, gps, time) {
    var li = document.createElement("li");
    li.dataset.guid = guid;
    var check = document.createElement("input");
    check.type = "checkbox";
    var label = document.createElement("span");
    label.className = "name";
    label.textContent = name && name !== "unknow" ? name : gps;
    label.title = gps;
    label.addEventListener("click", function () {
      emptyPath();
      post("callbackViewRecords", guid);
    });
    var when = document.createElement("span");
    when.className = "time";
    when.textContent = localTime(time);
    when.title = time;
    li.appendChild(check);
    li.appendChild(label);
    li.appendChild(when);
    $("recordList").appendChild(li);
    $("recordsEmpty").classList.add("hidden");
  };

  Array.prototype.forEach.call(document.querySelectorAll(".tabs button"), function (b) {
    b.addEventListener("click", function () {
      Array.prototype.forEach.call(document.querySelectorAll(".tabs button"), function (o) {
        o.classList.toggle("selected", o === b);
      });
      post(b.dataset.list, 0);
    });
  });

  $("deleteRecords").addEventListener("click", function () {
    var guids = Array.prototype.filter.call(document.querySelectorAll("#recordList li"), function (li) {
      return li.querySelector("input").checked;
    }).map(function (li) { return li.dataset.guid; });
    if (guids.length) post("callbackDeleteRecords", guids.join(","));
  });

  // ---------------------------------------------------------------- search
  // What the search has come to, under the field: searching, nothing found,
  // failed, or nothing (results listed).
  function searchStatus(text, failed) {
    $("searchStatus").textContent = text || "";
    $("searchStatus").classList.toggle("hidden", !text);
    $("searchStatus").classList.toggle("failed", !!failed);
  }

  // The results are a list the keyboard reaches: Tab or the down arrow from
  // the field, the arrows within it, Enter (or a click) to choose, Esc back.
  window.add_search_result = function (text, index) {
    var li = document.createElement("li");
    li.textContent = text;
    li.dataset.index = index;
    li.tabIndex = 0;
    li.setAttribute("role", "option");
    li.addEventListener("click", function () { chooseResult(li); });
    $("searchResults").appendChild(li);
    searchStatus("");
  };

  // The program's word on a search: how many results it listed (0: none
  // found), or -1 when the search failed.
  window.searchFinished = function (count) {
    var n = Number(count);
    if (n < 0) searchStatus(T.searchFailed, true);
    else if (n === 0) searchStatus(T.noResults);
    else searchStatus("");
  };

  function chooseResult(li) {
    goToNextMarker = true;
    post("callbackSelectAddress", parseInt(li.dataset.index, 10));
    $("searchResults").innerHTML = "";
    searchStatus("");
    $("searchInput").focus();
  }

  $("searchResults").addEventListener("keydown", function (e) {
    var items = Array.prototype.slice.call($("searchResults").children);
    var at = items.indexOf(document.activeElement);
    if (at < 0) return;
    // The arrows here walk the list; they never step the position.
    if (e.key === "ArrowDown" || e.key === "ArrowUp" || e.key === "Home" || e.key === "End") {
      e.preventDefault();
      e.stopPropagation();
      var next = e.key === "ArrowDown" ? Math.min(at + 1, items.length - 1)
               : e.key === "ArrowUp" ? at - 1
               : e.key === "Home" ? 0 : items.length - 1;
      if (next < 0) $("searchInput").focus();
      else items[next].focus();
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      e.stopPropagation();
      chooseResult(items[at]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      $("searchInput").focus();
    }
  });

  function search() {
    $("searchResults").innerHTML = "";
    var words = $("searchInput").value;
    // The program looks up three characters or more.
    if (words.length < 3) {
      searchStatus(T.searchShort);
      return;
    }
    searchStatus(T.searching);
    post("callbackSearchAddress", words);
  }
  $("searchButton").addEventListener("click", search);
  $("searchInput").addEventListener("keydown", function (e) {
    if (e.key === "Enter") {
      search();
    } else if (e.key === "ArrowDown" && $("searchResults").firstElementChild) {
      e.preventDefault();
      $("searchResults").firstElementChild.focus();
    }
  });
  $("routeButton").addEventListener("click", function () { post("callbackRoute", 0); });
  $("clearButton").addEventListener("click", function () {
    emptyPath();
    post("callbackClear", 0);
  });
  // How many controllers the program sees while it steers with one: with none
  // attached the panel says so instead of claiming to steer.
  window.showControllerState = function (count) {
    $("gameText").textContent = Number(count) > 0 ? T.gameOn : T.gameNone;
  };
  $("gameButton").addEventListener("click", function () {
    $("gameText").textContent = T.gameNone;
    $("game").classList.remove("hidden");
    post("callbackGameController", 0);
  });
  $("gameClose").addEventListener("click", function () {
    $("game").classList.add("hidden");
    post("callbackClearTop", 0);
  });

  // ---------------------------------------------------------------- positions
  window.addRoutPoint = function (lat, lng) { showPosition(L.latLng(lat, lng)); };

  // The joystick's position is the phone's position: the same dot.
  window.addArrowPoint = function (lat, lng) { showPosition(L.latLng(parseFloat(lat), parseFloat(lng))); };

  // ---------------------------------------------------------------- following
  // The map keeps the moving position in its free part until the person
  // drags the map; zooming keeps following, and moves of the view that are
  // not the person's (a fit to a route, a script) do not end it. The control
  // under the zoom buttons turns it back on; starting a march does too.
  var following = true;
  var FollowControl = L.Control.extend({
    options: {position: "topleft"},
    onAdd: function () {
      var bar = L.DomUtil.create("div", "leaflet-bar follow-control");
      var button = L.DomUtil.create("a", "", bar);
      button.href = "#";
      button.id = "followButton";
      button.setAttribute("role", "button");
      button.title = T.follow;
      button.setAttribute("aria-label", T.follow);
      // A position mark, drawn (no font has to have the sign).
      button.innerHTML = '<svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">' +
        '<circle cx="9" cy="9" r="5" fill="none" stroke="currentColor" stroke-width="2"/>' +
        '<circle cx="9" cy="9" r="1.8" fill="currentColor"/>' +
        '<path d="M9 0v4M9 14v4M0 9h4M14 9h4" stroke="currentColor" stroke-width="2"/></svg>';
      L.DomEvent.disableClickPropagation(bar);
      L.DomEvent.on(button, "click", function (e) {
        L.DomEvent.preventDefault(e);
        window.setFollowing(true);
        followPosition("now");  // asked for: at once
      });
      return bar;
    },
  });
  map.addControl(new FollowControl());
  function showFollowing() {
    var b = $("followButton");
    if (!b) return;
    b.classList.toggle("following", following);
    b.setAttribute("aria-pressed", following ? "true" : "false");
  }
  // From the program (a march starts): the next position is followed; the
  // view does not go to where the dot was before.
  window.setFollowing = function (on) {
    following = !!on;
    showFollowing();
  };
  map.on("dragstart", function () {
    following = false;
    showFollowing();
  });
  map.on("zoomend", function () { followPosition("view"); });

  // Brings the position back into the middle of the free area when it has
  // left its inner part: after it "moved", or at once ("now", asked for).
  // A new view or new panels ("view") only keep a dot that is on the map
  // clear of them: they never fetch one from far away.
  function followPosition(how) {
    var now = how === "now";
    // A pan during a zoom's animation is lost when it ends: zoomend comes back here.
    if (!following || !current || !map._loaded || map._animatingZoom) return;
    var free = freeBox();
    if (!free) return;
    var p = map.latLngToContainerPoint(current), size = map.getSize();
    if (how === "view" && (p.x < 0 || p.y < 0 || p.x > size.x || p.y > size.y)) return;
    var marginX = Math.min(60, (free.right - free.left) / 5), marginY = Math.min(60, (free.bottom - free.top) / 5);
    if (!now && p.x >= free.left + marginX && p.x <= free.right - marginX &&
        p.y >= free.top + marginY && p.y <= free.bottom - marginY) return;
    var mid = L.point((free.left + free.right) / 2, (free.top + free.bottom) / 2);
    var by = p.subtract(mid);
    if (Math.abs(by.x) < 1 && Math.abs(by.y) < 1) return;
    // A short way is animated; a jump across the world is not.
    var near = Math.abs(by.x) < size.x && Math.abs(by.y) < size.y;
    map.panBy(by, {animate: near, duration: 0.4});
  }
  if (current) showPosition(current);
  showFollowing();

  // Moves the current position by metres north and east and tells the program.
  function step(north, east) {
    if (!current) return;
    var lat = current.lat + north / 111320;
    var lng = current.lng + east / (111320 * Math.max(0.01, Math.cos(current.lat * Math.PI / 180)));
    showPosition(L.latLng(lat, lng));
    post("callbackGameSet", lat + "," + lng);
  }

  // The arrow keys, while the page has the keyboard, step the position just as
  // the program's own arrow keys do (keyPress); in a text field they edit it.
  document.addEventListener("keydown", function (e) {
    var keys = {ArrowUp: 1, ArrowDown: 2, ArrowLeft: 3, ArrowRight: 4};
    if (!keys[e.key] || e.altKey || e.ctrlKey || e.metaKey) return;
    var t = e.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
    e.preventDefault();
    window.keyPress(keys[e.key]);
  });

  // 1 up, 2 down, 3 left, 4 right: one step of five metres.
  window.keyPress = function (key) {
    var k = parseInt(key, 10);
    if (k === 1) step(5, 0);
    else if (k === 2) step(-5, 0);
    else if (k === 3) step(0, -5);
    else if (k === 4) step(0, 5);
  };

  // Ten times a second while a controller steers: the left stick moves at the
  // joystick's speed (y is already "down positive"), the right trigger doubles it.
  window.app_GameController = function (lt, rt, lx, ly, rx, ry, b, a) {
    var x = lx / 20, y = -ly / 20;
    var magnitude = Math.min(1, Math.sqrt(x * x + y * y));
    if (magnitude === 0) return;
    var kmh = parseFloat($("speed").value) * (1 + rt / 255) * (1 - lt / 510);
    var metres = kmh / 3.6 * 0.1 * magnitude;
    var angle = Math.atan2(y, x);
    step(metres * Math.sin(angle), metres * Math.cos(angle));
  };

  // ---------------------------------------------------------------- joystick
  var pad = $("pad"), knob = $("knob"), dragging = false, heading = 0;
  function speedValue() { return parseFloat($("speed").value); }
  function showSpeed() { $("speedValue").textContent = number(parseFloat($("speed").value), 0) + " " + T.kmh; }
  showSpeed();
  function moveKnob(dx, dy) {
    knob.style.left = (37 + dx) + "px";
    knob.style.top = (37 + dy) + "px";
  }
  function padEvent(e) {
    var r = pad.getBoundingClientRect();
    var dx = e.clientX - (r.left + r.width / 2), dy = e.clientY - (r.top + r.height / 2);
    var len = Math.sqrt(dx * dx + dy * dy), max = 37;
    if (len > max) { dx = dx * max / len; dy = dy * max / len; }
    moveKnob(dx, dy);
    // Clockwise from east, as the screen draws it (y grows downwards).
    heading = Math.atan2(dy, dx);
    post("callbackMapMove", heading + "," + speedValue());
  }
  pad.addEventListener("pointerdown", function (e) {
    dragging = true;
    if (pad.setPointerCapture) pad.setPointerCapture(e.pointerId);
    padEvent(e);
  });
  pad.addEventListener("pointermove", function (e) { if (dragging) padEvent(e); });
  function release() {
    if (!dragging) return;
    dragging = false;
    moveKnob(0, 0);
    post("callbackMapMove", heading + ",0");
  }
  pad.addEventListener("pointerup", release);
  pad.addEventListener("pointercancel", release);
  $("speed").addEventListener("input", function () {
    showSpeed();
    if (dragging) post("callbackMapMove", heading + "," + speedValue());
  });

  // The list the page opens with is asked for at once, not at the first tab click.
  post("callbackGetHistory", 0);

  window.setSpeedUI = function (value) {
    $("speed").value = value;
    showSpeed();
    dragging = false;
    moveKnob(0, 0);
  };
})();
