// The connection wizard page. The program shows a screen with app_Init...()
// and hears the user through the fourteen messages.
(function () {
  "use strict";
  var lang = new URLSearchParams(window.location.search).get("l") || "en-US";
  var T = UI_TEXTS[lang] || UI_TEXTS["en-US"];
  var EN = UI_TEXTS["en-US"];
  function text(key) { return T[key] || EN[key] || key; }
  function post(name, body) {
    var h = window.webkit && window.webkit.messageHandlers;
    if (h && h[name]) h[name].postMessage(body === undefined ? 0 : body);
  }
  document.documentElement.lang = lang;
  Array.prototype.forEach.call(document.querySelectorAll("[data-t]"), function (el) { el.textContent = text(el.dataset.t); });
  Array.prototype.forEach.call(document.querySelectorAll("[data-post]"), function (el) {
    el.addEventListener("click", function (event) {
      // Links are real links (Tab reaches them, Enter follows them); they lead
      // to the program, never to another address.
      event.preventDefault();
      if (el.disabled) return;
      // The help screen has no call of its own: the page shows it itself.
      if (el.dataset.post === "CallbackConnectHelp") show(3);
      post(el.dataset.post);
    });
  });

  function show(n) {
    Array.prototype.forEach.call(document.querySelectorAll(".screen"), function (s) {
      s.classList.toggle("active", s.id === "s" + n);
    });
  }

  window.app_InitWelcome = function () { show(1); };
  window.app_InitConnectWait = function () { show(2); };
  window.app_InitDeviceList = function () { document.getElementById("devices").innerHTML = ""; show(4); };
  // connectType: "0" USB only, "1" Wi-Fi only, "2" both. The answer names the
  // connection: 1 USB, 0 Wi-Fi.
  window.app_AddDevice = function (showname, type, connectType) {
    var list = document.getElementById("devices");
    var index = list.children.length;
    var li = document.createElement("li");
    var name = document.createElement("span");
    name.className = "name";
    name.textContent = showname;
    var kind = document.createElement("span");
    kind.className = "kind";
    kind.textContent = type === "apple" ? "iPhone" : "Android";
    li.appendChild(name);
    li.appendChild(kind);
    var ways = connectType === "2" ? [["usb", 1], ["wifi", 0]] : connectType === "1" ? [["wifi", 0]] : [["usb", 1]];
    ways.forEach(function (w) {
      var b = document.createElement("button");
      b.type = "button";
      b.textContent = text(w[0]);
      b.dataset.choice = index + "," + w[1];
      b.addEventListener("click", function () { post("CallbackDeviceNext", index + "," + w[1]); });
      li.appendChild(b);
    });
    list.appendChild(li);
  };
  // The connecting screen is working until a reason arrives in "connectError";
  // then it says that connecting failed, stops its animation and drops the
  // bar, and keeps the reason until the program clears it (a retry).
  function connectFailed(failed) {
    var screen = document.getElementById("s5");
    screen.classList.toggle("failed", failed);
    if (!failed) screen.classList.remove("noretry");
    document.getElementById("connectTitle").textContent = text(failed ? "connectFailedTitle" : "connectTitle");
  }
  window.app_InitConnect = function (kind) {
    document.getElementById("connectLead").textContent = text(kind === "apple" ? "connectApple" : "connectAndroid");
    document.getElementById("bar").style.width = "0";
    document.getElementById("connectError").textContent = "";
    connectFailed(false);
    show(5);
  };
  // Whether "Try again" can change anything now (0: not until the user has
  // done what the reason says).
  window.app_SetRetryEnable = function (on) {
    document.getElementById("s5").classList.toggle("noretry", !on);
  };
  window.app_InitAndroidTrust = function () { show(7); };
  window.app_InitInstallApk = function () { show(8); };
  window.app_InitUsbDebug = function () { show(9); };
  window.app_InitOpenApk = function () { show(10); };
  window.app_InitInstallApkError = function () { show(11); };
  window.app_SetStartEnable = function (on) { document.getElementById("start").disabled = !on; };
  window.app_SetProcess = function (percent) { document.getElementById("bar").style.width = parseFloat(percent) + "%"; };
  // Texts pushed by the program, by element id; "<br/>" marks a line break.
  window.addLsString = function (key, value) {
    var el = document.getElementById(key);
    if (!el) return;
    el.textContent = "";
    String(value).split("<br/>").forEach(function (line, i) {
      if (i > 0) el.appendChild(document.createElement("br"));
      el.appendChild(document.createTextNode(line));
    });
    if (key === "connectError") connectFailed(String(value) !== "");
  };
  document.getElementById("connectTitle").textContent = text("connectTitle");
})();
