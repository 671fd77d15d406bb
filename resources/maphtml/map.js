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
  $("searchButton").textContent = T.search;
  $("searchInput").placeholder = T.placeholder;
  $("routeButton").textContent = T.route;
  $("clearButton").textContent = T.clear;
  $("gameButton").textContent = T.game;
  $("deleteRecords").textContent = T.remove;
  $("speedText").textContent = T.speed;
  $("gameText").textContent = T.gameOn;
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
  map.attributionControl.setPrefix(false);
  map.attributionControl.addAttribution(T.attribution);

  var markers = [];          // the page's markers, in marker-number order
  var routeLines = {1: {0: null, 1: null}, 2: {0: null, 1: null}};
  var shownLines = [];
  var linesType = 0;
  var loopType = 0;
  var current = hasStart ? L.latLng(parseFloat(startGps[0]), parseFloat(startGps[1])) : null;
  var positionMarker = null;
  var arrowMarker = null;

  function showPosition(latlng) {
    current = latlng;
    if (!positionMarker) {
      positionMarker = L.marker(latlng, {icon: L.divIcon({className: "position-marker", iconSize: [14, 14]}),
                                          interactive: false, zIndexOffset: 1000}).addTo(map);
    } else {
      positionMarker.setLatLng(latlng);
    }
  }
  if (current) showPosition(current);

  // ---------------------------------------------------------------- popups
  // The panels float over the map, so a marker's popup is panned clear of the
  // ones showing: the page's own (toolbar, record lists, joystick, controller)
  // and the program's at the bottom, which the page cannot see and is told of.
  var coveredBottom = 0;
  window.setCoveredBottom = function (px) {
    var n = Number(px);
    coveredBottom = isFinite(n) && n > 0 ? n : 0;
  };

  // The part of the map no panel covers: panels in the upper half push its
  // top edge down, panels in the lower half push its bottom edge up.
  function freeArea() {
    var box = map.getContainer().getBoundingClientRect();
    var top = box.top + 10, bottom = box.bottom - 10 - coveredBottom;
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

  function panPopupIntoView(popup) {
    var el = popup && popup.getElement && popup.getElement();
    if (!el || !map.hasLayer(popup)) return;
    var r = el.getBoundingClientRect(), area = freeArea();
    var dx = 0, dy = 0;
    if (r.right > area.right) dx = r.right - area.right;
    if (r.left - dx < area.left) dx = r.left - area.left;
    if (r.bottom > area.bottom) dy = r.bottom - area.bottom;
    if (r.top - dy < area.top) dy = r.top - area.top;  // a popup taller than the gap shows its top
    if (dx !== 0 || dy !== 0) map.panBy([Math.round(dx), Math.round(dy)]);
  }
  map.on("popupopen", function (e) { panPopupIntoView(e.popup); });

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
    distance.textContent = T.distance + ": " + m.distance.toFixed(2) + " km";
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
    m.layer = L.marker([lat, lng], {icon: markerIcon(m)}).addTo(map);
    m.layer.bindPopup(popupContent(m), {autoPan: false});
    m.layer.on("popupopen", function () { post("callbackShowMarkerDone", m.number); });
    markers[number - 1] = m;
    if (pop) m.layer.openPopup();
    if (linesType === 3) drawLines();
  };

  window.addMarkerAddress = function (number, address) {
    var m = markers[number - 1];
    if (!m) return;
    m.address = address;
    m.layer.setPopupContent(popupContent(m));
    // A longer address makes the popup bigger.
    if (m.layer.isPopupOpen()) panPopupIntoView(m.layer.getPopup());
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
    window.clearAll();
  }

  window.autoZoom = function () {
    var points = markers.filter(Boolean).map(function (m) { return [m.lat, m.lng]; });
    if (points.length === 1) map.setView(points[0], Math.max(map.getZoom(), 15));
    else if (points.length > 1) map.fitBounds(L.latLngBounds(points), {padding: [40, 40]});
  };

  // ---------------------------------------------------------------- lines
  function drawLines() {
    shownLines.forEach(function (l) { map.removeLayer(l); });
    shownLines = [];
    if (linesType === 1 || linesType === 2) {
      var line = routeLines[linesType][loopType];
      if (line) shownLines.push(line.addTo(map));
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

  window.showLinesType = function (type) { linesType = type; drawLines(); };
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
      var label = document.createElement("span");
      label.textContent = String(name);
      trackLine.bindTooltip(label, {sticky: true});
    }
    map.fitBounds(trackLine.getBounds(), {padding: [40, 40]});
  };
  window.clearTrack = function () {
    if (trackLine) map.removeLayer(trackLine);
    trackLine = null;
  };

  // ---------------------------------------------------------------- records
  window.showFavoritHistory = function (show) { $("records").classList.toggle("hidden", !show); };

  window.clear_records = function () { $("recordList").innerHTML = ""; };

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
    when.textContent = time;
    li.appendChild(check);
    li.appendChild(label);
    li.appendChild(when);
    $("recordList").appendChild(li);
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
  window.add_search_result = function (text, index) {
    var li = document.createElement("li");
    li.textContent = text;
    li.dataset.index = index;
    li.addEventListener("click", function () {
      post("callbackSelectAddress", parseInt(index, 10));
      $("searchResults").innerHTML = "";
    });
    $("searchResults").appendChild(li);
  };

  function search() {
    $("searchResults").innerHTML = "";
    post("callbackSearchAddress", $("searchInput").value);
  }
  $("searchButton").addEventListener("click", search);
  $("searchInput").addEventListener("keydown", function (e) { if (e.key === "Enter") search(); });
  $("routeButton").addEventListener("click", function () { post("callbackRoute", 0); });
  $("clearButton").addEventListener("click", function () {
    emptyPath();
    post("callbackClear", 0);
  });
  $("gameButton").addEventListener("click", function () {
    $("game").classList.remove("hidden");
    post("callbackGameController", 0);
  });
  $("gameClose").addEventListener("click", function () {
    $("game").classList.add("hidden");
    post("callbackClearTop", 0);
  });

  // ---------------------------------------------------------------- positions
  window.addRoutPoint = function (lat, lng) { showPosition(L.latLng(lat, lng)); };

  window.addArrowPoint = function (lat, lng) {
    var ll = L.latLng(parseFloat(lat), parseFloat(lng));
    current = ll;
    if (!arrowMarker) {
      arrowMarker = L.marker(ll, {icon: L.divIcon({className: "arrow-marker", iconSize: [14, 14]}),
                                  interactive: false, zIndexOffset: 900}).addTo(map);
    } else {
      arrowMarker.setLatLng(ll);
    }
  };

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
  function showSpeed() { $("speedValue").textContent = $("speed").value + " " + T.kmh; }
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

  window.setSpeedUI = function (value) {
    $("speed").value = value;
    showSpeed();
    dragging = false;
    moveKnob(0, 0);
  };
})();
