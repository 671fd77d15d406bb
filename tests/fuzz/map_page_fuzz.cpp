// The map page's 21 messages (and names that are none of them) with any body
// the page's channel can deliver, in any order, with the screen's timers
// ticking in between and controller input arriving. Every call text the
// screen sends back must be one plain call; every position it sends towards a
// phone must be a valid coordinate pair.
#include <QCoreApplication>
#include <QKeyEvent>

#include "MapFuzz.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "movement/GamepadManager.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::initMapScreens(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::removeLists();
  fuzz::Reader in(data, size);
  fuzz::MapScreen screen;
  const QStringList& names = MapView::messageNames();
  for (int ops = 0; !in.empty() && ops < 64; ++ops) {
    const uint8_t op = in.byte();
    if (op < 200) {
      const QString name = op % 25 < 21 ? names[op % 25] : in.text(40);
      screen.post(name, fuzz::body(in));
    } else if (op < 230) {
      const qsizetype before = screen.page.calls.size();
      fuzz::armDispatchWatch();
      screen.tick(op);
      fuzz::checkDispatch("a timer tick");
      fuzz::checkCalls(screen.page.calls, before);
    } else if (op < 245) {
      fuzz::postGamepad(in);
    } else {
      static const int keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_A};
      QKeyEvent press(QEvent::KeyPress, keys[in.byte() % 5], Qt::NoModifier);
      const qsizetype before = screen.page.calls.size();
      QCoreApplication::sendEvent(screen.view.get(), &press);
      fuzz::checkCalls(screen.page.calls, before);
    }
  }
  return 0;
}
