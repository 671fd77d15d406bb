// The page's own texts in the program's nine languages; the language code
// comes from the page address ("l").
var TEXTS = {
  "en-US": {search: "Search", route: "Plan routes", clear: "Clear", game: "Controller", history: "Visited",
            historyR: "Routes", favorite: "Favorites", favoriteR: "Fav. routes", remove: "Delete", view: "Show",
            go: "Go here", undo: "Remove", star: "Favorite", copy: "Copy", speed: "Joystick speed", kmh: "km/h",
            placeholder: "Search for an address", distance: "Distance", gameOn: "Steering with the controller",
            attribution: "Map data © OpenStreetMap contributors"},
  "de": {search: "Suchen", route: "Routen planen", clear: "Leeren", game: "Gamecontroller", history: "Besucht",
         historyR: "Routen", favorite: "Favoriten", favoriteR: "Fav. Routen", remove: "Löschen", view: "Zeigen",
         go: "Hierhin", undo: "Entfernen", star: "Favorit", copy: "Kopieren", speed: "Joystick-Tempo", kmh: "km/h",
         placeholder: "Adresse suchen", distance: "Entfernung", gameOn: "Steuerung mit dem Controller",
         attribution: "Kartendaten © OpenStreetMap-Mitwirkende"},
  "es": {search: "Buscar", route: "Planificar rutas", clear: "Borrar", game: "Mando", history: "Visitados",
         historyR: "Rutas", favorite: "Favoritos", favoriteR: "Rutas fav.", remove: "Eliminar", view: "Mostrar",
         go: "Ir aquí", undo: "Quitar", star: "Favorito", copy: "Copiar", speed: "Velocidad del joystick", kmh: "km/h",
         placeholder: "Buscar una dirección", distance: "Distancia", gameOn: "Control con el mando",
         attribution: "Datos del mapa © colaboradores de OpenStreetMap"},
  "fr": {search: "Rechercher", route: "Planifier", clear: "Effacer", game: "Manette", history: "Visités",
         historyR: "Itinéraires", favorite: "Favoris", favoriteR: "Itin. favoris", remove: "Supprimer", view: "Afficher",
         go: "Aller ici", undo: "Retirer", star: "Favori", copy: "Copier", speed: "Vitesse du joystick", kmh: "km/h",
         placeholder: "Rechercher une adresse", distance: "Distance", gameOn: "Pilotage à la manette",
         attribution: "Données © contributeurs OpenStreetMap"},
  "it": {search: "Cerca", route: "Pianifica", clear: "Pulisci", game: "Controller di gioco", history: "Visitati",
         historyR: "Percorsi", favorite: "Preferiti", favoriteR: "Perc. preferiti", remove: "Elimina", view: "Mostra",
         go: "Vai qui", undo: "Rimuovi", star: "Preferito", copy: "Copia", speed: "Velocità del joystick", kmh: "km/h",
         placeholder: "Cerca un indirizzo", distance: "Distanza", gameOn: "Guida con il controller",
         attribution: "Dati © contributori di OpenStreetMap"},
  "ja": {search: "検索", route: "ルート作成", clear: "クリア", game: "コントローラー", history: "履歴",
         historyR: "ルート", favorite: "お気に入り", favoriteR: "お気に入りルート", remove: "削除", view: "表示",
         go: "ここへ移動", undo: "取り消し", star: "お気に入り", copy: "コピー", speed: "ジョイスティックの速度", kmh: "km/h",
         placeholder: "住所を検索", distance: "距離", gameOn: "コントローラーで操作中",
         attribution: "地図データ © OpenStreetMap 協力者"},
  "pt": {search: "Pesquisar", route: "Planear rotas", clear: "Limpar", game: "Comando", history: "Visitados",
         historyR: "Rotas", favorite: "Favoritos", favoriteR: "Rotas fav.", remove: "Apagar", view: "Mostrar",
         go: "Ir para aqui", undo: "Remover", star: "Favorito", copy: "Copiar", speed: "Velocidade do joystick", kmh: "km/h",
         placeholder: "Pesquisar um endereço", distance: "Distância", gameOn: "Controlo com o comando",
         attribution: "Dados © colaboradores do OpenStreetMap"},
  "zh-CN": {search: "搜索", route: "规划路线", clear: "清除", game: "手柄", history: "历史",
            historyR: "路线", favorite: "收藏", favoriteR: "收藏路线", remove: "删除", view: "查看",
            go: "前往此处", undo: "撤销", star: "收藏", copy: "复制", speed: "摇杆速度", kmh: "公里/时",
            placeholder: "搜索地址", distance: "距离", gameOn: "正在使用手柄控制",
            attribution: "地图数据 © OpenStreetMap 贡献者"},
  "zh-T": {search: "搜尋", route: "規劃路線", clear: "清除", game: "手把", history: "歷史",
           historyR: "路線", favorite: "收藏", favoriteR: "收藏路線", remove: "刪除", view: "查看",
           go: "前往此處", undo: "復原", star: "收藏", copy: "複製", speed: "搖桿速度", kmh: "公里/時",
           placeholder: "搜尋地址", distance: "距離", gameOn: "正在使用手把控制",
           attribution: "地圖資料 © OpenStreetMap 貢獻者"}
};

// Leaflet's zoom buttons: their tooltips in the page's language (Leaflet reads
// them when the map makes its zoom control).
(function () {
  var zoomIn = {"en-US": "Zoom in", "de": "Vergrößern", "es": "Acercar", "fr": "Zoom avant", "it": "Ingrandisci",
                "pt": "Aproximar", "ja": "拡大", "zh-CN": "放大", "zh-T": "放大"};
  var zoomOut = {"en-US": "Zoom out", "de": "Verkleinern", "es": "Alejar", "fr": "Zoom arrière", "it": "Riduci",
                 "pt": "Afastar", "ja": "縮小", "zh-CN": "缩小", "zh-T": "縮小"};
  Object.keys(zoomIn).forEach(function (l) {
    if (TEXTS[l]) { TEXTS[l].zoomIn = zoomIn[l]; TEXTS[l].zoomOut = zoomOut[l]; }
  });
  var lang = new URLSearchParams(window.location.search).get("l") || "en-US";
  var T = TEXTS[lang] || TEXTS["en-US"];
  if (window.L && L.Control && L.Control.Zoom) {
    L.Control.Zoom.prototype.options.zoomInTitle = T.zoomIn;
    L.Control.Zoom.prototype.options.zoomOutTitle = T.zoomOut;
  }
})();
