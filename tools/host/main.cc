// The stand-in host: plays the client application. It configures the common
// library, then drives each deliverable against local peers and prints what
// it did.
#include <cstdio>
#include <string>

#include <Brantel/Brantel.h>
#include <Brantel/FileUtility.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/Logger.h>

#include "CoreDemo.h"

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

  Brantel::Finalize();
  std::printf("host: finalised; %s\n", failures ? "some steps FAILED" : "every step succeeded");
  return failures ? 1 : 0;
}
