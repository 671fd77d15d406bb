// The popup page's seven messages (and names that are none of them) with any
// body, the popup shown with any type, and controller input while the
// controller page shows. Every call text must be one plain call, and only the
// site's own pages are ever opened.
#include <QUrl>

#include "FuzzSupport.h"
#include "MapFuzz.h"
#include "common/RecordingWebPage.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "movement/GamepadManager.h"
#include "ui/PopupWindow.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::init(argc, argv, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  RecordingWebPage page;
  {
    PopupWindow popup(&page);
    QList<QUrl> opened;
    popup.opener = [&opened](const QUrl& url) { opened << url; };
    popup.setType(static_cast<popup::Type>(static_cast<int8_t>(in.byte()) % 14));
    popup.loadPage();
    page.finishLoad(in.byte() % 8 != 0);
    const QStringList& names = PopupWindow::messageNames();
    for (int ops = 0; !in.empty() && ops < 48; ++ops) {
      const uint8_t op = in.byte();
      if (op < 160) {
        const QString name = op % 9 < 7 ? names[op % 9] : in.text(40);
        page.post(name, fuzz::body(in));
      } else if (op < 200) {
        popup.showType(static_cast<popup::Type>(static_cast<int8_t>(in.byte()) % 14));
      } else if (op < 240) {
        fuzz::postGamepad(in);
      } else if (op < 250) {
        popup.stopControllerFeed();
      } else {
        popup.loadPage();
      }
      fuzz::drainEvents();
      fuzz::checkCalls(page.calls);
      page.calls.clear();
      for (const QUrl& url : opened)
        if (!url.toString().startsWith(QLatin1String("https://site.invalid")))
          fuzz::fail("the popup opened an address that is not the site's", url.toString());
    }
  }
  fuzz::drainEvents();
  fuzz::checkCalls(page.calls);
  return 0;
}
