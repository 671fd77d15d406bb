// The popup page's texts in the program's nine languages.
var POPUP_TEXTS = {
 "en-US": {
  "close": "Close",
  "website": "Website",
  "contact": "Contact us",
  "check": "Check for updates",
  "more": "Learn more",
  "retry": "Try again",
  "left": "Left stick",
  "right": "Right stick",
  "disclaimer": {
   "title": "Disclaimer",
   "paragraphs": [
    "Trovela changes the location your phone reports, for development, testing and play.",
    "Use it only where that is allowed. You are responsible for how you use it; apps and games may have rules of their own."
   ]
  },
  "about": {
   "title": "About Trovela",
   "paragraphs": [
    "Trovela gives a phone attached to this computer a simulated GPS position: teleport, march along routes, or steer with a joystick.",
    "Map data © OpenStreetMap contributors."
   ]
  },
  "wifi": {
   "title": "Connect over Wi-Fi",
   "steps": [
    "Connect the phone by cable once and trust this computer.",
    "iPhone: turn on \"Show this iPhone when on Wi-Fi\" for it in your sync settings. Android: enable wireless debugging.",
    "Keep phone and computer on the same network; the phone then appears in the list without a cable."
   ]
  },
  "display": {
   "title": "Why is my phone shown like this?",
   "paragraphs": [
    "Phones are listed by their model and identifier. A phone reachable both by cable and over Wi-Fi is listed once and marked with both.",
    "If a name is missing, unlock the phone: it is read once the phone trusts this computer."
   ]
  },
  "wifiOn": {
   "title": "Turn on Wi-Fi sync",
   "steps": [
    "Connect the iPhone by cable.",
    "Turn on \"Show this iPhone when on Wi-Fi\" in your sync settings and apply.",
    "Unplug the cable; the iPhone stays in the list while it is on the same network."
   ]
  },
  "devOn": {
   "title": "Turn on Developer Mode",
   "steps": [
    "On the iPhone open Settings › Privacy & Security › Developer Mode.",
    "Turn it on and let the phone restart.",
    "After the restart, unlock the phone, confirm \"Turn On\", then press Try again."
   ]
  },
  "trust": {
   "title": "Trust this computer",
   "steps": [
    "Unlock the iPhone.",
    "When it asks \"Trust This Computer?\", tap Trust and enter the passcode.",
    "Then press Try again."
   ]
  },
  "unlock": {
   "title": "Unlock your phone",
   "paragraphs": [
    "The phone is locked, so it cannot be prepared. Unlock it, keep the screen on, and press Try again."
   ]
  },
  "reconnect": {
   "title": "Reconnect your phone",
   "paragraphs": [
    "The phone was not found while connecting. Check the cable or the Wi-Fi connection, unlock the phone and press Try again."
   ]
  },
  "unknown": {
   "title": "Something went wrong",
   "paragraphs": [
    "The phone could not be connected. Unplug it, plug it in again and restart Trovela. If it keeps happening, contact us and include the log folder (menu › Support › Open Log Folder)."
   ]
  },
  "game": {
   "title": "Game controller test",
   "paragraphs": []
  }
 },
 "de": {
  "close": "Schließen",
  "website": "Webseite",
  "contact": "Kontakt",
  "check": "Nach Updates suchen",
  "more": "Mehr erfahren",
  "retry": "Erneut versuchen",
  "left": "Linker Stick",
  "right": "Rechter Stick",
  "disclaimer": {
   "title": "Haftungsausschluss",
   "paragraphs": [
    "Trovela ändert den Standort, den Ihr Telefon meldet – für Entwicklung, Tests und Spiele.",
    "Verwenden Sie es nur, wo das erlaubt ist. Sie sind für die Nutzung verantwortlich; Apps und Spiele können eigene Regeln haben."
   ]
  },
  "about": {
   "title": "Über Trovela",
   "paragraphs": [
    "Trovela gibt einem angeschlossenen Telefon eine simulierte GPS-Position: springen, Routen ablaufen oder mit dem Joystick steuern.",
    "Kartendaten © OpenStreetMap-Mitwirkende."
   ]
  },
  "wifi": {
   "title": "Über WLAN verbinden",
   "steps": [
    "Verbinden Sie das Telefon einmal per Kabel und vertrauen Sie diesem Computer.",
    "iPhone: Aktivieren Sie in den Synchronisierungseinstellungen „Dieses iPhone bei WLAN anzeigen“. Android: Aktivieren Sie kabelloses Debugging.",
    "Telefon und Computer im selben Netz: Das Telefon erscheint dann ohne Kabel in der Liste."
   ]
  },
  "display": {
   "title": "Warum wird mein Telefon so angezeigt?",
   "paragraphs": [
    "Telefone werden mit Modell und Kennung aufgeführt. Ein Telefon, das per Kabel und WLAN erreichbar ist, erscheint einmal mit beiden Kennzeichen.",
    "Fehlt ein Name, entsperren Sie das Telefon: Er wird gelesen, sobald es diesem Computer vertraut."
   ]
  },
  "wifiOn": {
   "title": "WLAN-Synchronisierung einschalten",
   "steps": [
    "Verbinden Sie das iPhone per Kabel.",
    "Aktivieren Sie „Dieses iPhone bei WLAN anzeigen“ und übernehmen Sie.",
    "Ziehen Sie das Kabel ab; das iPhone bleibt im selben Netz in der Liste."
   ]
  },
  "devOn": {
   "title": "Entwicklermodus einschalten",
   "steps": [
    "Öffnen Sie auf dem iPhone Einstellungen › Datenschutz & Sicherheit › Entwicklermodus.",
    "Schalten Sie ihn ein und lassen Sie das Telefon neu starten.",
    "Entsperren Sie es danach, bestätigen Sie „Einschalten“ und klicken Sie auf Erneut versuchen."
   ]
  },
  "trust": {
   "title": "Diesem Computer vertrauen",
   "steps": [
    "Entsperren Sie das iPhone.",
    "Tippen Sie bei „Diesem Computer vertrauen?“ auf Vertrauen und geben Sie den Code ein.",
    "Klicken Sie dann auf Erneut versuchen."
   ]
  },
  "unlock": {
   "title": "Telefon entsperren",
   "paragraphs": [
    "Das Telefon ist gesperrt und kann nicht vorbereitet werden. Entsperren Sie es, lassen Sie den Bildschirm an und klicken Sie auf Erneut versuchen."
   ]
  },
  "reconnect": {
   "title": "Telefon erneut verbinden",
   "paragraphs": [
    "Das Telefon wurde beim Verbinden nicht gefunden. Prüfen Sie Kabel oder WLAN, entsperren Sie das Telefon und klicken Sie auf Erneut versuchen."
   ]
  },
  "unknown": {
   "title": "Etwas ist schiefgegangen",
   "paragraphs": [
    "Das Telefon konnte nicht verbunden werden. Trennen und verbinden Sie es erneut und starten Sie Trovela neu. Bleibt es dabei, schreiben Sie uns und fügen Sie den Protokollordner bei (Menü › Support › Protokollordner öffnen)."
   ]
  },
  "game": {
   "title": "Controller-Test",
   "paragraphs": []
  }
 },
 "es": {
  "close": "Cerrar",
  "website": "Sitio web",
  "contact": "Contacto",
  "check": "Buscar actualizaciones",
  "more": "Más información",
  "retry": "Reintentar",
  "left": "Stick izquierdo",
  "right": "Stick derecho",
  "disclaimer": {
   "title": "Aviso legal",
   "paragraphs": [
    "Trovela cambia la ubicación que informa su teléfono, para desarrollo, pruebas y juegos.",
    "Úselo solo donde esté permitido. Usted es responsable de su uso; las apps y juegos pueden tener sus propias reglas."
   ]
  },
  "about": {
   "title": "Acerca de Trovela",
   "paragraphs": [
    "Trovela da a un teléfono conectado una posición GPS simulada: teletransporte, rutas o joystick.",
    "Datos del mapa © colaboradores de OpenStreetMap."
   ]
  },
  "wifi": {
   "title": "Conectar por Wi-Fi",
   "steps": [
    "Conecte el teléfono una vez por cable y confíe en este ordenador.",
    "iPhone: active «Mostrar este iPhone con Wi-Fi» en los ajustes de sincronización. Android: active la depuración inalámbrica.",
    "Con el teléfono y el ordenador en la misma red, el teléfono aparece en la lista sin cable."
   ]
  },
  "display": {
   "title": "¿Por qué se muestra así mi teléfono?",
   "paragraphs": [
    "Los teléfonos se listan con su modelo e identificador. Uno accesible por cable y por Wi-Fi aparece una vez con ambas marcas.",
    "Si falta el nombre, desbloquee el teléfono: se lee cuando confía en este ordenador."
   ]
  },
  "wifiOn": {
   "title": "Activar la sincronización por Wi-Fi",
   "steps": [
    "Conecte el iPhone por cable.",
    "Active «Mostrar este iPhone con Wi-Fi» y aplique.",
    "Desconecte el cable; el iPhone sigue en la lista mientras esté en la misma red."
   ]
  },
  "devOn": {
   "title": "Activar el modo de desarrollador",
   "steps": [
    "En el iPhone abra Ajustes › Privacidad y seguridad › Modo de desarrollador.",
    "Actívelo y deje que el teléfono se reinicie.",
    "Después, desbloquéelo, confirme «Activar» y pulse Reintentar."
   ]
  },
  "trust": {
   "title": "Confiar en este ordenador",
   "steps": [
    "Desbloquee el iPhone.",
    "Cuando pregunte «¿Confiar en este ordenador?», toque Confiar e introduzca el código.",
    "Después pulse Reintentar."
   ]
  },
  "unlock": {
   "title": "Desbloquee el teléfono",
   "paragraphs": [
    "El teléfono está bloqueado y no se puede preparar. Desbloquéelo, mantenga la pantalla encendida y pulse Reintentar."
   ]
  },
  "reconnect": {
   "title": "Vuelva a conectar el teléfono",
   "paragraphs": [
    "No se encontró el teléfono al conectar. Compruebe el cable o el Wi-Fi, desbloquee el teléfono y pulse Reintentar."
   ]
  },
  "unknown": {
   "title": "Algo salió mal",
   "paragraphs": [
    "No se pudo conectar el teléfono. Desconéctelo, vuelva a conectarlo y reinicie Trovela. Si se repite, escríbanos con la carpeta de registros (menú › Soporte › Abrir carpeta de registros)."
   ]
  },
  "game": {
   "title": "Prueba del mando",
   "paragraphs": []
  }
 },
 "fr": {
  "close": "Fermer",
  "website": "Site web",
  "contact": "Nous contacter",
  "check": "Rechercher des mises à jour",
  "more": "En savoir plus",
  "retry": "Réessayer",
  "left": "Stick gauche",
  "right": "Stick droit",
  "disclaimer": {
   "title": "Avertissement",
   "paragraphs": [
    "Trovela modifie la position signalée par votre téléphone, pour le développement, les tests et le jeu.",
    "Utilisez-le uniquement là où c'est permis. Vous êtes responsable de son usage ; les apps et jeux peuvent avoir leurs propres règles."
   ]
  },
  "about": {
   "title": "À propos de Trovela",
   "paragraphs": [
    "Trovela donne à un téléphone branché une position GPS simulée : téléportation, itinéraires ou joystick.",
    "Données © contributeurs OpenStreetMap."
   ]
  },
  "wifi": {
   "title": "Connexion Wi-Fi",
   "steps": [
    "Branchez le téléphone une fois par câble et faites confiance à cet ordinateur.",
    "iPhone : activez « Afficher cet iPhone en Wi-Fi » dans les réglages de synchronisation. Android : activez le débogage sans fil.",
    "Téléphone et ordinateur sur le même réseau : le téléphone apparaît sans câble."
   ]
  },
  "display": {
   "title": "Pourquoi mon téléphone s'affiche-t-il ainsi ?",
   "paragraphs": [
    "Les téléphones sont listés avec leur modèle et leur identifiant. Un téléphone joignable par câble et par Wi-Fi apparaît une fois avec les deux marques.",
    "Si le nom manque, déverrouillez le téléphone : il est lu dès qu'il fait confiance à cet ordinateur."
   ]
  },
  "wifiOn": {
   "title": "Activer la synchronisation Wi-Fi",
   "steps": [
    "Branchez l'iPhone par câble.",
    "Activez « Afficher cet iPhone en Wi-Fi » et appliquez.",
    "Débranchez le câble ; l'iPhone reste dans la liste sur le même réseau."
   ]
  },
  "devOn": {
   "title": "Activer le mode développeur",
   "steps": [
    "Sur l'iPhone, ouvrez Réglages › Confidentialité et sécurité › Mode développeur.",
    "Activez-le et laissez le téléphone redémarrer.",
    "Ensuite, déverrouillez-le, confirmez « Activer » et cliquez sur Réessayer."
   ]
  },
  "trust": {
   "title": "Faire confiance à cet ordinateur",
   "steps": [
    "Déverrouillez l'iPhone.",
    "À la question « Se fier à cet ordinateur ? », touchez Se fier et saisissez le code.",
    "Cliquez ensuite sur Réessayer."
   ]
  },
  "unlock": {
   "title": "Déverrouillez le téléphone",
   "paragraphs": [
    "Le téléphone est verrouillé et ne peut pas être préparé. Déverrouillez-le, gardez l'écran allumé et cliquez sur Réessayer."
   ]
  },
  "reconnect": {
   "title": "Reconnectez le téléphone",
   "paragraphs": [
    "Le téléphone est introuvable. Vérifiez le câble ou le Wi-Fi, déverrouillez le téléphone et cliquez sur Réessayer."
   ]
  },
  "unknown": {
   "title": "Un problème est survenu",
   "paragraphs": [
    "Le téléphone n'a pas pu être connecté. Débranchez-le, rebranchez-le et redémarrez Trovela. Si cela continue, écrivez-nous en joignant le dossier des journaux (menu › Assistance › Ouvrir le dossier des journaux)."
   ]
  },
  "game": {
   "title": "Test de la manette",
   "paragraphs": []
  }
 },
 "it": {
  "close": "Chiudi",
  "website": "Sito web",
  "contact": "Contattaci",
  "check": "Cerca aggiornamenti",
  "more": "Scopri di più",
  "retry": "Riprova",
  "left": "Levetta sinistra",
  "right": "Levetta destra",
  "disclaimer": {
   "title": "Avvertenza",
   "paragraphs": [
    "Trovela cambia la posizione comunicata dal telefono, per sviluppo, test e gioco.",
    "Usalo solo dove è consentito. Sei responsabile dell'uso; app e giochi possono avere regole proprie."
   ]
  },
  "about": {
   "title": "Informazioni su Trovela",
   "paragraphs": [
    "Trovela dà a un telefono collegato una posizione GPS simulata: teletrasporto, percorsi o joystick.",
    "Dati © contributori di OpenStreetMap."
   ]
  },
  "wifi": {
   "title": "Connessione Wi-Fi",
   "steps": [
    "Collega il telefono una volta via cavo e autorizza questo computer.",
    "iPhone: attiva «Mostra questo iPhone se connesso a Wi-Fi» nelle impostazioni di sincronizzazione. Android: attiva il debug wireless.",
    "Con telefono e computer sulla stessa rete, il telefono compare senza cavo."
   ]
  },
  "display": {
   "title": "Perché il mio telefono appare così?",
   "paragraphs": [
    "I telefoni sono elencati con modello e identificativo. Un telefono raggiungibile via cavo e Wi-Fi compare una volta con entrambi i segni.",
    "Se manca il nome, sblocca il telefono: viene letto quando autorizza questo computer."
   ]
  },
  "wifiOn": {
   "title": "Attiva la sincronizzazione Wi-Fi",
   "steps": [
    "Collega l'iPhone via cavo.",
    "Attiva «Mostra questo iPhone se connesso a Wi-Fi» e applica.",
    "Scollega il cavo; l'iPhone resta nell'elenco sulla stessa rete."
   ]
  },
  "devOn": {
   "title": "Attiva la modalità sviluppatore",
   "steps": [
    "Sull'iPhone apri Impostazioni › Privacy e sicurezza › Modalità sviluppatore.",
    "Attivala e lascia riavviare il telefono.",
    "Dopo il riavvio sbloccalo, conferma «Attiva» e premi Riprova."
   ]
  },
  "trust": {
   "title": "Autorizza questo computer",
   "steps": [
    "Sblocca l'iPhone.",
    "Alla domanda «Autorizzare questo computer?» tocca Autorizza e inserisci il codice.",
    "Poi premi Riprova."
   ]
  },
  "unlock": {
   "title": "Sblocca il telefono",
   "paragraphs": [
    "Il telefono è bloccato e non può essere preparato. Sbloccalo, tieni lo schermo acceso e premi Riprova."
   ]
  },
  "reconnect": {
   "title": "Ricollega il telefono",
   "paragraphs": [
    "Il telefono non è stato trovato. Controlla il cavo o il Wi-Fi, sblocca il telefono e premi Riprova."
   ]
  },
  "unknown": {
   "title": "Qualcosa è andato storto",
   "paragraphs": [
    "Non è stato possibile collegare il telefono. Scollegalo, ricollegalo e riavvia Trovela. Se succede ancora, scrivici allegando la cartella dei log (menu › Supporto › Apri cartella log)."
   ]
  },
  "game": {
   "title": "Test del controller",
   "paragraphs": []
  }
 },
 "ja": {
  "close": "閉じる",
  "website": "ウェブサイト",
  "contact": "お問い合わせ",
  "check": "アップデートを確認",
  "more": "詳しく見る",
  "retry": "再試行",
  "left": "左スティック",
  "right": "右スティック",
  "disclaimer": {
   "title": "免責事項",
   "paragraphs": [
    "Trovela は、開発・テスト・ゲームのためにスマートフォンが報告する位置を変更します。",
    "許可されている場所でのみ使用してください。使用の責任はご自身にあります。アプリやゲームには独自の規約がある場合があります。"
   ]
  },
  "about": {
   "title": "Trovela について",
   "paragraphs": [
    "Trovela は接続したスマートフォンに仮想 GPS 位置を与えます：テレポート、ルート移動、ジョイスティック操作。",
    "地図データ © OpenStreetMap 協力者"
   ]
  },
  "wifi": {
   "title": "Wi-Fi で接続",
   "steps": [
    "一度ケーブルで接続し、このコンピュータを信頼してください。",
    "iPhone：同期設定で「Wi-Fi 接続時にこの iPhone を表示」をオン。Android：ワイヤレスデバッグをオン。",
    "同じネットワーク上なら、ケーブルなしでリストに表示されます。"
   ]
  },
  "display": {
   "title": "表示について",
   "paragraphs": [
    "スマートフォンは機種と識別子で表示されます。ケーブルと Wi-Fi の両方で接続できる場合は、両方の印付きで 1 回表示されます。",
    "名前が表示されない場合はロックを解除してください。信頼後に読み取られます。"
   ]
  },
  "wifiOn": {
   "title": "Wi-Fi 同期をオンにする",
   "steps": [
    "iPhone をケーブルで接続します。",
    "「Wi-Fi 接続時にこの iPhone を表示」をオンにして適用します。",
    "ケーブルを外しても、同じネットワーク上ならリストに残ります。"
   ]
  },
  "devOn": {
   "title": "デベロッパモードをオンにする",
   "steps": [
    "iPhone で 設定 › プライバシーとセキュリティ › デベロッパモード を開きます。",
    "オンにして再起動します。",
    "再起動後にロックを解除し「オンにする」を確認して、再試行を押します。"
   ]
  },
  "trust": {
   "title": "このコンピュータを信頼",
   "steps": [
    "iPhone のロックを解除します。",
    "「このコンピュータを信頼しますか？」で「信頼」をタップし、パスコードを入力します。",
    "その後、再試行を押します。"
   ]
  },
  "unlock": {
   "title": "ロックを解除してください",
   "paragraphs": [
    "スマートフォンがロックされているため準備できません。ロックを解除し、画面をオンのままにして再試行を押してください。"
   ]
  },
  "reconnect": {
   "title": "再接続してください",
   "paragraphs": [
    "接続中にスマートフォンが見つかりませんでした。ケーブルまたは Wi-Fi を確認し、ロックを解除して再試行を押してください。"
   ]
  },
  "unknown": {
   "title": "問題が発生しました",
   "paragraphs": [
    "接続できませんでした。抜き差ししてから Trovela を再起動してください。解決しない場合は、ログフォルダ（メニュー › サポート › ログフォルダを開く）を添えてお問い合わせください。"
   ]
  },
  "game": {
   "title": "コントローラーテスト",
   "paragraphs": []
  }
 },
 "pt": {
  "close": "Fechar",
  "website": "Site",
  "contact": "Contacte-nos",
  "check": "Procurar atualizações",
  "more": "Saber mais",
  "retry": "Tentar novamente",
  "left": "Manípulo esquerdo",
  "right": "Manípulo direito",
  "disclaimer": {
   "title": "Aviso legal",
   "paragraphs": [
    "O Trovela altera a localização que o telemóvel comunica, para desenvolvimento, testes e jogos.",
    "Use-o apenas onde for permitido. É responsável pela utilização; apps e jogos podem ter regras próprias."
   ]
  },
  "about": {
   "title": "Sobre o Trovela",
   "paragraphs": [
    "O Trovela dá a um telemóvel ligado uma posição GPS simulada: teletransporte, rotas ou joystick.",
    "Dados do mapa © colaboradores do OpenStreetMap."
   ]
  },
  "wifi": {
   "title": "Ligar por Wi-Fi",
   "steps": [
    "Ligue o telemóvel uma vez por cabo e confie neste computador.",
    "iPhone: ative \"Mostrar este iPhone em Wi-Fi\" nas definições de sincronização. Android: ative a depuração sem fios.",
    "Com ambos na mesma rede, o telemóvel aparece na lista sem cabo."
   ]
  },
  "display": {
   "title": "Porque aparece assim o meu telemóvel?",
   "paragraphs": [
    "Os telemóveis são listados com o modelo e o identificador. Um telemóvel acessível por cabo e Wi-Fi aparece uma vez com ambas as marcas.",
    "Se faltar o nome, desbloqueie o telemóvel: é lido quando confia neste computador."
   ]
  },
  "wifiOn": {
   "title": "Ativar a sincronização por Wi-Fi",
   "steps": [
    "Ligue o iPhone por cabo.",
    "Ative \"Mostrar este iPhone em Wi-Fi\" e aplique.",
    "Desligue o cabo; o iPhone continua na lista na mesma rede."
   ]
  },
  "devOn": {
   "title": "Ativar o modo de programador",
   "steps": [
    "No iPhone abra Definições › Privacidade e segurança › Modo de programador.",
    "Ative-o e deixe o telemóvel reiniciar.",
    "Depois desbloqueie-o, confirme \"Ativar\" e carregue em Tentar novamente."
   ]
  },
  "trust": {
   "title": "Confiar neste computador",
   "steps": [
    "Desbloqueie o iPhone.",
    "Quando perguntar \"Confiar neste computador?\", toque em Confiar e introduza o código.",
    "Depois carregue em Tentar novamente."
   ]
  },
  "unlock": {
   "title": "Desbloqueie o telemóvel",
   "paragraphs": [
    "O telemóvel está bloqueado e não pode ser preparado. Desbloqueie-o, mantenha o ecrã ligado e carregue em Tentar novamente."
   ]
  },
  "reconnect": {
   "title": "Volte a ligar o telemóvel",
   "paragraphs": [
    "O telemóvel não foi encontrado. Verifique o cabo ou o Wi-Fi, desbloqueie o telemóvel e carregue em Tentar novamente."
   ]
  },
  "unknown": {
   "title": "Algo correu mal",
   "paragraphs": [
    "Não foi possível ligar o telemóvel. Desligue-o, volte a ligá-lo e reinicie o Trovela. Se continuar, contacte-nos com a pasta de registos (menu › Suporte › Abrir pasta de registos)."
   ]
  },
  "game": {
   "title": "Teste do comando",
   "paragraphs": []
  }
 },
 "zh-CN": {
  "close": "关闭",
  "website": "官网",
  "contact": "联系我们",
  "check": "检查更新",
  "more": "了解更多",
  "retry": "重试",
  "left": "左摇杆",
  "right": "右摇杆",
  "disclaimer": {
   "title": "免责声明",
   "paragraphs": [
    "Trovela 会更改手机报告的位置，用于开发、测试和游戏。",
    "请仅在允许的情况下使用，使用责任由您承担；应用和游戏可能有各自的规则。"
   ]
  },
  "about": {
   "title": "关于 Trovela",
   "paragraphs": [
    "Trovela 为连接到电脑的手机提供模拟 GPS 位置：瞬移、沿路线移动或用摇杆操控。",
    "地图数据 © OpenStreetMap 贡献者"
   ]
  },
  "wifi": {
   "title": "通过 Wi-Fi 连接",
   "steps": [
    "先用数据线连接一次并信任此电脑。",
    "iPhone：在同步设置中打开“连接 Wi-Fi 时显示此 iPhone”。Android：打开无线调试。",
    "手机与电脑在同一网络时，无需数据线即可出现在列表中。"
   ]
  },
  "display": {
   "title": "为什么手机这样显示？",
   "paragraphs": [
    "手机按型号和标识显示。同时可通过数据线和 Wi-Fi 连接的手机只显示一次并带有两个标记。",
    "若缺少名称，请解锁手机：信任此电脑后即可读取。"
   ]
  },
  "wifiOn": {
   "title": "打开 Wi-Fi 同步",
   "steps": [
    "用数据线连接 iPhone。",
    "打开“连接 Wi-Fi 时显示此 iPhone”并应用。",
    "拔下数据线；在同一网络中 iPhone 仍会显示在列表里。"
   ]
  },
  "devOn": {
   "title": "打开开发者模式",
   "steps": [
    "在 iPhone 上打开 设置 › 隐私与安全性 › 开发者模式。",
    "打开并让手机重启。",
    "重启后解锁，确认“打开”，然后点“重试”。"
   ]
  },
  "trust": {
   "title": "信任此电脑",
   "steps": [
    "解锁 iPhone。",
    "出现“要信任此电脑吗？”时轻点“信任”并输入密码。",
    "然后点“重试”。"
   ]
  },
  "unlock": {
   "title": "请解锁手机",
   "paragraphs": [
    "手机已锁定，无法准备。请解锁并保持屏幕点亮，然后点“重试”。"
   ]
  },
  "reconnect": {
   "title": "请重新连接手机",
   "paragraphs": [
    "连接时未找到手机。请检查数据线或 Wi-Fi，解锁手机后点“重试”。"
   ]
  },
  "unknown": {
   "title": "出现问题",
   "paragraphs": [
    "无法连接手机。请拔下后重新连接并重启 Trovela。若仍有问题，请附上日志文件夹（菜单 › 支持 › 打开日志文件夹）联系我们。"
   ]
  },
  "game": {
   "title": "手柄测试",
   "paragraphs": []
  }
 },
 "zh-T": {
  "close": "關閉",
  "website": "官網",
  "contact": "聯絡我們",
  "check": "檢查更新",
  "more": "了解更多",
  "retry": "重試",
  "left": "左搖桿",
  "right": "右搖桿",
  "disclaimer": {
   "title": "免責聲明",
   "paragraphs": [
    "Trovela 會更改手機回報的位置，用於開發、測試和遊戲。",
    "請僅在允許的情況下使用，使用責任由您承擔；App 和遊戲可能有各自的規則。"
   ]
  },
  "about": {
   "title": "關於 Trovela",
   "paragraphs": [
    "Trovela 為連接到電腦的手機提供模擬 GPS 位置：瞬移、沿路線移動或用搖桿操控。",
    "地圖資料 © OpenStreetMap 貢獻者"
   ]
  },
  "wifi": {
   "title": "透過 Wi-Fi 連接",
   "steps": [
    "先用傳輸線連接一次並信任這部電腦。",
    "iPhone：在同步設定中開啟「連接 Wi-Fi 時顯示此 iPhone」。Android：開啟無線偵錯。",
    "手機與電腦在同一網路時，無需傳輸線即可出現在列表中。"
   ]
  },
  "display": {
   "title": "為什麼手機這樣顯示？",
   "paragraphs": [
    "手機依型號和識別碼顯示。同時可透過傳輸線和 Wi-Fi 連接的手機只顯示一次並帶有兩個標記。",
    "若缺少名稱，請解鎖手機：信任這部電腦後即可讀取。"
   ]
  },
  "wifiOn": {
   "title": "開啟 Wi-Fi 同步",
   "steps": [
    "用傳輸線連接 iPhone。",
    "開啟「連接 Wi-Fi 時顯示此 iPhone」並套用。",
    "拔下傳輸線；在同一網路中 iPhone 仍會顯示在列表裡。"
   ]
  },
  "devOn": {
   "title": "開啟開發者模式",
   "steps": [
    "在 iPhone 上開啟 設定 › 隱私權與安全性 › 開發者模式。",
    "開啟並讓手機重新開機。",
    "重新開機後解鎖，確認「開啟」，然後點「重試」。"
   ]
  },
  "trust": {
   "title": "信任這部電腦",
   "steps": [
    "解鎖 iPhone。",
    "出現「要信任這部電腦嗎？」時點一下「信任」並輸入密碼。",
    "然後點「重試」。"
   ]
  },
  "unlock": {
   "title": "請解鎖手機",
   "paragraphs": [
    "手機已鎖定，無法準備。請解鎖並保持螢幕開啟，然後點「重試」。"
   ]
  },
  "reconnect": {
   "title": "請重新連接手機",
   "paragraphs": [
    "連接時找不到手機。請檢查傳輸線或 Wi-Fi，解鎖手機後點「重試」。"
   ]
  },
  "unknown": {
   "title": "發生問題",
   "paragraphs": [
    "無法連接手機。請拔下後重新連接並重新啟動 Trovela。若仍有問題，請附上記錄檔資料夾（選單 › 支援 › 開啟記錄檔資料夾）聯絡我們。"
   ]
  },
  "game": {
   "title": "手把測試",
   "paragraphs": []
  }
 }
};
