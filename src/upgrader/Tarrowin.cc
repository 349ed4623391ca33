#include "Tarrowin.h"

#include <memory>
#include <new>

#include "InfoWindow.h"
#include "InstallController.h"
#include "MainLoop.h"

namespace upgrader {

int RunTarrowin(const TarrowinOptions& options, Platform& platform, InfoWindowControllerFactory makeController) {
  // The loop outlives the windows' controllers, which keep a reference to it.
  MainLoop loop;
  std::unique_ptr<upgraderAppDelegate> installController;
  std::unique_ptr<InfoWindowDelegate> notes;

  const upgraderAppDelegate::Mode mode =
      options.forceUpdateWindow ? upgraderAppDelegate::Mode::kForceUpdate : upgraderAppDelegate::Mode::kFull;
  auto openInstallWindow = [&loop, &platform, &options, &installController, mode] {
    if (installController) return;
    installController = std::make_unique<upgraderAppDelegate>(loop, platform, options.arguments, mode);
    platform.ui->ShowInstallWindow(mode != upgraderAppDelegate::Mode::kForceUpdate);
    installController->awakeFromNib();
  };

  loop.Post([&] {
    notes = std::make_unique<InfoWindowDelegate>(platform, options.arguments, openInstallWindow,
                                                 std::move(makeController));
    notes->awakeFromNib();
    // Without its controller the notes window has told the user and can do
    // nothing more; no window is left to end the program, so it ends here.
    if (!notes->infoWindowController) EndProcess(-1);
  });
  const int status = loop.Run();
  // The controllers go before the loop they refer to.
  notes.reset();
  installController.reset();
  return status;
}

int RunTarrowin(const TarrowinOptions& options, Platform& platform) {
  return RunTarrowin(options, platform, [&platform]() -> std::unique_ptr<InfoWindowController> {
    return std::unique_ptr<InfoWindowController>(new (std::nothrow) InfoWindowController(platform.libraryPath));
  });
}

}  // namespace upgrader
