#include "app/Startup.h"

#include <memory>

#include "app/App.h"
#include "app/MenuBar1.h"
#include "app/MyFileTypes.h"
#include "platform/Runtime.h"
#include "platform/Window.h"
#include "window/Window1.h"

int ProgramMain() {
  RuntimeInit();
  _Main();
  Finalize();
  return RuntimeExit();
}

void _Main() {
  // Whatever leaves start-up or the event loop is reported, and shutdown follows as usual.
  try {
    _RunFrameworkInitialization(_Startup);
    _RuntimeRun();
  } catch (const std::exception& e) {
    _UnhandledException(e);
  }
}

void _Startup() {
  _InitFileTypes();
  _NewAppInstance();
  _ApplicationAddMenuHandlers();
  _MakeDefaultView();
}

void _InitFileTypes() { MyFileTypes::_Initialize(); }

void _NewAppInstance() {
  auto app = std::make_unique<App>();
  app->Constructor();
  app->MenuBar(&MenuBar1::Instance());
  _RuntimeRegisterAppObject(std::move(app));
}

void _ApplicationAddMenuHandlers() {}  // the application object binds no menu handler

void _MakeDefaultView() { Window1::Instance(); }

void Finalize() {
  // The module-level objects, in this order: the windows, the menu bar, the file types.
  platform::ReleaseImplicitWindows();
  MenuBar1::_implicitInstance.reset();
  MyFileTypes::pBinConfig.reset();
  MyFileTypes::pText.reset();
  MyFileTypes::pS19.reset();
  MyFileTypes::pKTR.reset();
  platform::ReleaseApplicationObject();
}
