#pragma once
// The map screen on a recording page, made fresh for each input with empty
// lists, and the pieces the map harnesses share: message bodies as the page's
// channel delivers them (texts, numbers, true/false, null, objects, arrays)
// and the screen's timers driven by hand.
#include <QDir>
#include <QFile>
#include <QVariantMap>

#include <cmath>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "common/RecordingWebPage.h"
#include "core/UserData.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "map/GPSRecord.h"
#include "movement/GamepadManager.h"
#include "mapscreen/MapView.h"
#include "mapscreen/MarchController.h"
#include "mapscreen/PlacesController.h"
#include "mapscreen/SteeringController.h"

namespace fuzz {

inline void removeLists() {
  for (qint64 type = 0; type < 4; ++type) {
    const QString path = userdata::dataFolder() + QLatin1Char('/') + GPSRecordManager::fileName(type);
    QFile::remove(path);
  }
  // Lists kept aside as unreadable.
  QDir folder(userdata::dataFolder());
  for (const QString& name : folder.entryList({QStringLiteral("*.unreadable-*")}, QDir::Files))
    folder.remove(name);
}

// A number as a page sends it: a few common ones, else eight raw bytes.
inline double number(Reader& in) {
  const uint8_t pick = in.byte();
  switch (pick % 8) {
    case 0: return pick / 8;
    case 1: return -static_cast<double>(in.byte());
    case 2: return static_cast<double>(in.byte()) / 3.0;
    case 3: return 48.85837 + static_cast<double>(static_cast<int8_t>(in.byte())) / 100.0;
    case 4: return 2.29448 + static_cast<double>(static_cast<int8_t>(in.byte())) / 100.0;
    default: {
      uint8_t bytes[8];
      for (uint8_t& b : bytes) b = in.byte();
      double d;
      std::memcpy(&d, bytes, sizeof d);
      return d;
    }
  }
}

inline QVariant body(Reader& in, int depth = 0) {
  switch (in.byte() % (depth < 2 ? 7 : 5)) {
    case 0: return in.text();
    case 1: return number(in);
    case 2: return in.byte() % 2 == 1;
    case 3: return QVariant();
    case 4: return QString::number(number(in), 'g', 17);
    case 5: {
      QVariantMap m;
      const int n = in.byte() % 5;
      static const char* keys[] = {"lat", "lng", "markIndex", "address", "gps"};
      for (int i = 0; i < n; ++i) m.insert(QLatin1String(keys[in.byte() % 5]), body(in, depth + 1));
      return m;
    }
    default: {
      QVariantList l;
      const int n = in.byte() % 4;
      for (int i = 0; i < n; ++i) l << body(in, depth + 1);
      return l;
    }
  }
}

struct MapScreen {
  RecordingWebPage page;
  std::unique_ptr<MapView> view;
  MapScreen() {
    view = std::make_unique<MapView>(&page);
    page.finishLoad(true);
  }
  ~MapScreen() {
    view.reset();
    drainEvents();
  }
  // The screen's timers, ticked by hand while they run.
  void tick(uint8_t which) {
    switch (which % 3) {
      case 0:
        if (view->march().isPlaying()) view->march().tick();
        break;
      case 1:
        if (view->steering().joystickRunning()) view->steering().stepJoystick();
        break;
      default:
        if (view->steering().gameRunning()) view->steering().readGamepad();
        break;
    }
  }
  // One message from the page, with the checks after it.
  void post(const QString& name, const QVariant& message) {
    const qsizetype before = page.calls.size();
    armDispatchWatch();
    page.post(name, message);
    checkDispatch(name.toUtf8().constData());
    checkCalls(page.calls, before);
  }
};

// Controller input as SDL reports it (axes and triggers from 16-bit values),
// posted as the controller manager posts it.
inline void postGamepad(Reader& in) {
  auto axis = [&] { return static_cast<float>(static_cast<int16_t>(in.byte() << 8 | in.byte())) / 32767.0f; };
  Gamepad g;
  g.button_a = in.byte() & 1;
  g.button_b = in.byte() & 1;
  g.left = std::abs(axis());
  g.right = std::abs(axis());
  g.left_x = axis();
  g.left_y = axis();
  g.right_x = axis();
  g.right_y = axis();
  NotificationCenter::defaultCenter().post(QString::fromLatin1(notification::kGamepadInputUpdated),
                                           QVariant::fromValue(g));
}

// The map screens of the harnesses ask the keyed map service: each request is
// one client to a closed port that fails at once, so nothing piles up
// between inputs.
inline void initMapScreens(int* argc, char*** argv) {
  qputenv("TROVELA_MAP_PROVIDER", "bing");
  qputenv("TROVELA_MAP_API_KEY", "fuzz");
  init(argc, argv, true);
}

}  // namespace fuzz
