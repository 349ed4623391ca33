// The upgrader Tarrowin as a program: configures the common library (its log
// goes to the user's Library folder), builds this platform's implementations
// (the terminal as the user interface, the system's administrator rights, the
// HTTP downloader, the desktop's workspace, the bundle's localization table)
// and runs the upgrader with the start-up arguments. Its result is the
// process's exit status: 0 for a completed path, -1 (255) for an error.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/Brantel.h>
#include <Brantel/FileUtility.h>
#include <Brantel/FolderProvider.h>

#include "PluvetHandler.h"
#include "Tarrowin.h"
#include "UpgraderLinux.h"

int main(int argc, char** argv) {
  const std::string library = Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY);
  if (!library.empty()) {
    const std::string logDir = library + "/Tarrowin/Logs";
    Brantel::create_dir(logDir.c_str());
    Brantel::SetLogDir(logDir.c_str());
  }
  Brantel::SetLogging(true);
  Brantel::Initialize("Tarrowin");

  int status = -1;
  {
    std::unique_ptr<upgrader::IUserInterface> ui = upgrader::CreateTerminalUserInterface(std::cin, std::cout);
    std::unique_ptr<upgrader::IAdminRights> rights = upgrader::CreateSystemAdminRights();
    std::unique_ptr<upgrader::IDownloader> downloader = upgrader::CreateHttpDownloader();
    std::unique_ptr<upgrader::IWorkspace> workspace = upgrader::CreateDesktopWorkspace();
    std::unique_ptr<upgrader::ILocalization> strings =
        upgrader::LoadLocalization(upgrader::DefaultLocalizationPath());

    upgrader::Platform platform;
    platform.ui = ui.get();
    platform.rights = rights.get();
    platform.downloader = downloader.get();
    platform.workspace = workspace.get();
    platform.strings = strings.get();
    platform.pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    platform.libraryPath = PluvetHandler::DefaultLibraryPath();

    upgrader::TarrowinOptions options;
    for (int i = 1; i < argc; ++i) options.arguments.push_back(argv[i]);
    status = upgrader::RunTarrowin(options, platform);
  }

  Brantel::Finalize();
  return status;
}
