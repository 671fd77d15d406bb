// The page's own texts in the program's nine languages; the language code
// comes from the page address ("l").
var TEXTS = {
  "en-US": {search: "Search", route: "Plan routes", clear: "Clear", game: "Controller", history: "Visited",
            historyR: "Routes", favorite: "Favorites", favoriteR: "Fav. routes", remove: "Delete", view: "Show",
            go: "Go here", undo: "Remove", star: "Favorite", copy: "Copy", speed: "Joystick speed", kmh: "km/h",
            placeholder: "Search for an address", distance: "Distance", gameOn: "Steering with the controller",
            attribution: "Map data © OpenStreetMap contributors",
            noResults: "No places found", searchFailed: "The search failed; try again", searching: "Searching…", searchShort: "Type at least 3 characters", results: "Search results", planning: "Planning routes… {done} of {total}", gameNone: "No controller attached", noRecords: "Nothing here yet", distanceText: "Distance: {km} km"},
  "de": {search: "Suchen", route: "Routen planen", clear: "Leeren", game: "Gamecontroller", history: "Besucht",
         historyR: "Routen", favorite: "Favoriten", favoriteR: "Fav. Routen", remove: "Löschen", view: "Zeigen",
         go: "Hierhin", undo: "Entfernen", star: "Favorit", copy: "Kopieren", speed: "Joystick-Tempo", kmh: "km/h",
         placeholder: "Adresse suchen", distance: "Entfernung", gameOn: "Steuerung mit dem Controller",
         attribution: "Kartendaten © OpenStreetMap-Mitwirkende",
         noResults: "Keine Orte gefunden", searchFailed: "Die Suche ist fehlgeschlagen; bitte erneut versuchen", searching: "Suche läuft…", searchShort: "Bitte mindestens 3 Zeichen eingeben", results: "Suchergebnisse", planning: "Routen werden geplant… {done} von {total}", gameNone: "Kein Controller angeschlossen", noRecords: "Noch keine Einträge", distanceText: "Entfernung: {km} km"},
  "es": {search: "Buscar", route: "Planificar rutas", clear: "Borrar", game: "Mando", history: "Visitados",
         historyR: "Rutas", favorite: "Favoritos", favoriteR: "Rutas fav.", remove: "Eliminar", view: "Mostrar",
         go: "Ir aquí", undo: "Quitar", star: "Favorito", copy: "Copiar", speed: "Velocidad del joystick", kmh: "km/h",
         placeholder: "Buscar una dirección", distance: "Distancia", gameOn: "Control con el mando",
         attribution: "Datos del mapa © colaboradores de OpenStreetMap",
         noResults: "No se encontraron lugares", searchFailed: "La búsqueda ha fallado; inténtelo de nuevo", searching: "Buscando…", searchShort: "Escriba al menos 3 caracteres", results: "Resultados de la búsqueda", planning: "Planificando rutas… {done} de {total}", gameNone: "No hay ningún mando conectado", noRecords: "Todavía no hay nada", distanceText: "Distancia: {km} km"},
  "fr": {search: "Rechercher", route: "Planifier", clear: "Effacer", game: "Manette", history: "Visités",
         historyR: "Itinéraires", favorite: "Favoris", favoriteR: "Itin. favoris", remove: "Supprimer", view: "Afficher",
         go: "Aller ici", undo: "Retirer", star: "Favori", copy: "Copier", speed: "Vitesse du joystick", kmh: "km/h",
         placeholder: "Rechercher une adresse", distance: "Distance", gameOn: "Pilotage à la manette",
         attribution: "Données © contributeurs OpenStreetMap",
         noResults: "Aucun lieu trouvé", searchFailed: "La recherche a échoué ; réessayez", searching: "Recherche en cours…", searchShort: "Saisissez au moins 3 caractères", results: "Résultats de la recherche", planning: "Calcul des itinéraires… {done} sur {total}", gameNone: "Aucune manette branchée", noRecords: "Rien pour l’instant", distanceText: "Distance : {km} km"},
  "it": {search: "Cerca", route: "Pianifica", clear: "Pulisci", game: "Controller di gioco", history: "Visitati",
         historyR: "Percorsi", favorite: "Preferiti", favoriteR: "Perc. preferiti", remove: "Elimina", view: "Mostra",
         go: "Vai qui", undo: "Rimuovi", star: "Preferito", copy: "Copia", speed: "Velocità del joystick", kmh: "km/h",
         placeholder: "Cerca un indirizzo", distance: "Distanza", gameOn: "Guida con il controller",
         attribution: "Dati © contributori di OpenStreetMap",
         noResults: "Nessun luogo trovato", searchFailed: "La ricerca non è riuscita; riprova", searching: "Ricerca in corso…", searchShort: "Digita almeno 3 caratteri", results: "Risultati della ricerca", planning: "Pianificazione dei percorsi… {done} di {total}", gameNone: "Nessun controller collegato", noRecords: "Ancora nessuna voce", distanceText: "Distanza: {km} km"},
  "ja": {search: "検索", route: "ルート作成", clear: "クリア", game: "コントローラー", history: "履歴",
         historyR: "ルート", favorite: "お気に入り", favoriteR: "お気に入りルート", remove: "削除", view: "表示",
         go: "ここへ移動", undo: "取り消し", star: "お気に入り", copy: "コピー", speed: "ジョイスティックの速度", kmh: "km/h",
         placeholder: "住所を検索", distance: "距離", gameOn: "コントローラーで操作中",
         attribution: "地図データ © OpenStreetMap 協力者",
         noResults: "場所が見つかりません", searchFailed: "検索に失敗しました。もう一度お試しください", searching: "検索中…", searchShort: "3文字以上入力してください", results: "検索結果", planning: "ルートを計算中… {done}/{total}", gameNone: "コントローラーが接続されていません", noRecords: "まだ何もありません", distanceText: "距離：{km} km"},
  "pt": {search: "Pesquisar", route: "Planear rotas", clear: "Limpar", game: "Comando", history: "Visitados",
         historyR: "Rotas", favorite: "Favoritos", favoriteR: "Rotas fav.", remove: "Apagar", view: "Mostrar",
         go: "Ir para aqui", undo: "Remover", star: "Favorito", copy: "Copiar", speed: "Velocidade do joystick", kmh: "km/h",
         placeholder: "Pesquisar um endereço", distance: "Distância", gameOn: "Controlo com o comando",
         attribution: "Dados © colaboradores do OpenStreetMap",
         noResults: "Nenhum local encontrado", searchFailed: "A pesquisa falhou; tente novamente", searching: "A pesquisar…", searchShort: "Escreva pelo menos 3 caracteres", results: "Resultados da pesquisa", planning: "A planear rotas… {done} de {total}", gameNone: "Nenhum comando ligado", noRecords: "Ainda não há nada", distanceText: "Distância: {km} km"},
  "zh-CN": {search: "搜索", route: "规划路线", clear: "清除", game: "手柄", history: "历史",
            historyR: "路线", favorite: "收藏", favoriteR: "收藏路线", remove: "删除", view: "查看",
            go: "前往此处", undo: "撤销", star: "收藏", copy: "复制", speed: "摇杆速度", kmh: "公里/时",
            placeholder: "搜索地址", distance: "距离", gameOn: "正在使用手柄控制",
            attribution: "地图数据 © OpenStreetMap 贡献者",
            noResults: "未找到地点", searchFailed: "搜索失败，请重试", searching: "正在搜索…", searchShort: "请至少输入 3 个字符", results: "搜索结果", planning: "正在规划路线… 第 {done}/{total} 条", gameNone: "未连接手柄", noRecords: "暂无记录", distanceText: "距离：{km} 公里"},
  "zh-T": {search: "搜尋", route: "規劃路線", clear: "清除", game: "手把", history: "歷史",
           historyR: "路線", favorite: "收藏", favoriteR: "收藏路線", remove: "刪除", view: "查看",
           go: "前往此處", undo: "復原", star: "收藏", copy: "複製", speed: "搖桿速度", kmh: "公里/時",
           placeholder: "搜尋地址", distance: "距離", gameOn: "正在使用手把控制",
           attribution: "地圖資料 © OpenStreetMap 貢獻者",
           noResults: "找不到地點", searchFailed: "搜尋失敗，請再試一次", searching: "正在搜尋…", searchShort: "請至少輸入 3 個字元", results: "搜尋結果", planning: "正在規劃路線… 第 {done}/{total} 條", gameNone: "未連接手把", noRecords: "尚無記錄", distanceText: "距離：{km} 公里"}
};

// The control that brings the map back to following the moving position.
(function () {
  var follow = {"en-US": "Follow the position", "de": "Position folgen", "es": "Seguir la posición",
                "fr": "Suivre la position", "it": "Segui la posizione", "pt": "Seguir a posição",
                "ja": "現在地を追従", "zh-CN": "跟随位置", "zh-T": "跟隨位置"};
  Object.keys(follow).forEach(function (l) { if (TEXTS[l]) TEXTS[l].follow = follow[l]; });
})();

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
