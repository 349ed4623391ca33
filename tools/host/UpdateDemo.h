#pragma once
// The stand-in host's update step: the client asks the update-information
// library whether a newer version exists. The host serves update documents
// itself (the HTTP test peer on a loopback port, counting requests), points
// the updater's configuration at it (KAVO_UPDATE_HOST, given back afterwards),
// binds libpluvet at run time from beside its own executable through the
// upgrader's handler, hands it the bundle as application root and asks:
//   1. against a document that offers a newer version (force flag set):
//      the decision, both versions, the flags and the update link;
//   2. against a document of the installed version: no update.
// Each query leaves its report in "update_check.log" in the sandbox data
// folder; the step prints it, and checks from the server's count that every
// query fetched the document and that a getter after a query did not.
//
// One line per step ("update: ..."); a failed step says why.
//
// Threading: call from the host's main thread; the library is single-threaded.
#include <string>

struct UpdateDemoSetup {
  // libpluvet, beside the client's executable.
  std::string libraryPath;
  // The client's application bundle (".../Kavo.app"); its Info.plist gives
  // the installed version.
  std::string bundlePath;
};

int RunUpdateDemo(const UpdateDemoSetup& setup);
