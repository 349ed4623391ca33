// The stand-in host: plays the client application. It configures the common
// library, then drives each deliverable against local peers (nginx from the
// system's packages, SQLite files under the user's data folder, the test
// gateway program for a real login, an object-storage server of its own for
// file transfers, an update-document server of its own for the update check)
// and prints what it did. It runs from the client bundle that the build
// stages (Kavo.app/Contents/MacOS/Kavo), where the update library lies beside
// it.
#include <cstdio>
#include <string>

#include <Brantel/Brantel.h>
#include <Brantel/FileUtility.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/Logger.h>

#include "CoreDemo.h"
#include "HostCore.h"
#include "HttpDemo.h"
#include "ModuleDemo.h"
#include "NginxFixture.h"
#include "PluvetHandler.h"
#include "ResourceDemo.h"
#include "SessionDemo.h"
#include "StorageDemo.h"
#include "TableDemo.h"
#include "TransferDemo.h"
#include "UpdateDemo.h"
#include "UpdaterPlatform.h"

namespace {

// A small PNG-looking resource for the resource cache: the loader reads its
// size from the first bytes.
std::string SampleResource() {
  static const unsigned char kHead[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
                                        'I',  'H', 'D', 'R', 0,    0,    0,    64,   0, 0, 0, 48,
                                        8,    6,   0,   0,   0,    0,    0,    0,    0};
  std::string bytes(reinterpret_cast<const char*>(kHead), sizeof kHead);
  bytes.append(4096, '\x5a');
  return bytes;
}

int RunResourceStep() {
  testing_peers::NginxServer server;
  if (!server.ok()) {
    std::printf("resource: cannot start a local server: %s\n", server.error().c_str());
    return 1;
  }
  server.WriteFile("images/sample.png", SampleResource());
  return RunResourceDemo(server.BaseUrl() + "/images/sample.png");
}

// The client's bundle and the update library in it: the bundle the host runs
// from, or, for a host started outside one, the bundle the build staged.
UpdateDemoSetup UpdateSetup() {
  UpdateDemoSetup setup;
  const std::string folder = updater::ExecutableFolder();
  const std::string marker = "/Contents/MacOS/";
  const std::size_t at = folder.rfind(marker);
  if (at != std::string::npos && at + marker.size() == folder.size()) {
    setup.bundlePath = folder.substr(0, at);
    setup.libraryPath = PluvetHandler::DefaultLibraryPath();
  } else {
    setup.bundlePath = KAVO_BUNDLE_PATH;
    setup.libraryPath = setup.bundlePath + marker + kPluvetLibraryName;
  }
  return setup;
}

}  // namespace

int main() {
  const std::string dataDir = Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY);
  const std::string logDir = dataDir + "/BrantelHost/Logs";
  Brantel::create_dir(logDir.c_str());

  Brantel::SetLogging(true);
  Brantel::SetLogDir(logDir.c_str());
  Brantel::Initialize("BrantelHost");
  std::printf("host: initialised the common library as \"BrantelHost\"\n");

  int failures = 0;
  failures += RunCoreDemo(logDir) != 0;
  failures += RunHttpDemo() != 0;
  failures += RunResourceStep() != 0;
  {
    host::CHostCore core;
    failures += RunStorageDemo(core, SELVIDOR_LIBRARY_PATH) != 0;
    failures += RunTableDemo(core, SELVIDOR_LIBRARY_PATH) != 0;
  }
  {
    host::CHostCore core;
    failures += RunModuleDemo(core, QUORVANE_LIBRARY_PATH) != 0;
  }
  {
    host::CHostCore core;
    SessionDemoSetup setup;
    setup.quorvanePath = QUORVANE_LIBRARY_PATH;
    setup.gatewayProgram = TEST_GATEWAY_PROGRAM;
    failures += RunSessionDemo(core, setup) != 0;
  }
  {
    host::CHostCore core;
    TransferDemoSetup setup;
    setup.quorvanePath = QUORVANE_LIBRARY_PATH;
    setup.dataFolder = dataDir + "/BrantelHost";
    failures += RunTransferDemo(core, setup) != 0;
  }

  failures += RunUpdateDemo(UpdateSetup()) != 0;

  Brantel::Finalize();
  std::printf("host: finalised; %s\n", failures ? "some steps FAILED" : "every step succeeded");
  return failures ? 1 : 0;
}
