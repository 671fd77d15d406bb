// The popup page. The program calls one app_Init...() after loading; the page
// answers with the seven messages (CallbackClose and friends).
(function () {
  "use strict";
  var params = new URLSearchParams(window.location.search);
  var lang = params.get("l") || "en-US";
  // "links=0": the program has no web site to open, so its links are left out.
  var LINKS = ["CallbackAboutLink", "CallbackContactUs", "CallbackWifiLink"];
  var hasLinks = params.get("links") !== "0";
  var T = POPUP_TEXTS[lang] || POPUP_TEXTS["en-US"];
  var EN = POPUP_TEXTS["en-US"];
  document.documentElement.lang = lang;

  function post(name) {
    var h = window.webkit && window.webkit.messageHandlers;
    if (h && h[name]) h[name].postMessage(0);
  }
  function text(key) { return T[key] || EN[key] || key; }

  function show(section, buttons) {
    var s = T[section] || EN[section];
    document.getElementById("title").textContent = s.title;
    var content = document.getElementById("content");
    content.innerHTML = "";
    content.classList.remove("hidden");
    document.getElementById("game").classList.add("hidden");
    (s.paragraphs || []).forEach(function (p) {
      var el = document.createElement("p");
      el.textContent = p;
      content.appendChild(el);
    });
    if (s.steps) {
      var ol = document.createElement("ol");
      s.steps.forEach(function (step) {
        var li = document.createElement("li");
        li.textContent = step;
        ol.appendChild(li);
      });
      content.appendChild(ol);
    }
    var bar = document.getElementById("buttons");
    bar.innerHTML = "";
    buttons.forEach(function (b) {
      if (!hasLinks && LINKS.indexOf(b[1]) >= 0) return;
      var el = document.createElement("button");
      el.type = "button";
      el.textContent = text(b[0]);
      el.dataset.message = b[1];
      if (b[2]) el.className = "secondary";
      el.addEventListener("click", function () { post(b[1]); });
      bar.appendChild(el);
    });
    document.title = s.title;
  }

  var CLOSE = ["close", "CallbackClose"];
  window.app_InitDisclaimer = function () { show("disclaimer", [CLOSE]); };
  window.app_InitAbout = function () {
    show("about", [["website", "CallbackAboutLink", true], ["contact", "CallbackContactUs", true], ["check", "CallbackCheckVersion", true], CLOSE]);
  };
  window.app_InitWifi = function () { show("wifi", [["more", "CallbackWifiLink", true], CLOSE]); };
  window.app_InitDeviceDisplay = function () { show("display", [CLOSE]); };
  window.app_InitWifiOn = function () { show("wifiOn", [["more", "CallbackWifiLink", true], CLOSE]); };
  window.app_InitDevOn = function () { show("devOn", [["close", "CallbackClose", true], ["retry", "CallbackDevConfirm"]]); };
  window.app_InitTrust = function () { show("trust", [["close", "CallbackClose", true], ["retry", "CallbackTrustConfirm"]]); };
  window.app_InitUnlock = function () { show("unlock", [["retry", "CallbackTrustConfirm"]]); };
  window.app_InitReconnect = function () { show("reconnect", [["retry", "CallbackDevConfirm"]]); };
  window.app_InitUnknown = function () { show("unknown", [["contact", "CallbackContactUs", true], CLOSE]); };
  window.app_InitGame = function () {
    show("game", [CLOSE]);
    document.getElementById("content").classList.add("hidden");
    document.getElementById("game").classList.remove("hidden");
    window.app_GameController(0, 0, 0, 0, 0, 0, "False", "False");
  };

  // Live controller values: triggers 0-255, sticks -20..20 (y down positive).
  window.app_GameController = function (lt, rt, lx, ly, rx, ry, b, a) {
    function place(id, x, y) {
      var knob = document.getElementById(id);
      knob.style.left = (36 + x / 20 * 36) + "px";
      knob.style.top = (36 + y / 20 * 36) + "px";
    }
    place("leftStick", lx, ly);
    place("rightStick", rx, ry);
    document.getElementById("leftText").textContent = text("left") + " " + lx + ", " + ly;
    document.getElementById("rightText").textContent = text("right") + " " + rx + ", " + ry;
    document.getElementById("lt").style.width = (lt / 255 * 100) + "%";
    document.getElementById("rt").style.width = (rt / 255 * 100) + "%";
    document.getElementById("buttonA").classList.toggle("pressed", String(a) === "True");
    document.getElementById("buttonB").classList.toggle("pressed", String(b) === "True");
  };
})();
