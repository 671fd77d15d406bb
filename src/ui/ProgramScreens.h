#pragma once
// How the program builds its screens in the web engine: the wizard page, the
// map page and the popup pages. main() and the end-to-end tests use the same.

#include <functional>

#include "ui/MainScreen.h"

class WebEnginePage;

struct ProgramScreenHooks {
  // Told of each page when it is made (tests drive the pages through them).
  std::function<void(WebEnginePage*)> wizardPage;
  std::function<void(WebEnginePage*)> mapPage;
  std::function<void(WebEnginePage*, QDialog*)> popupPage;
};

MainScreen::Factories programScreens(ProgramScreenHooks hooks = {});
