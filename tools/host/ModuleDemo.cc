/*
 * Loads the communication module, initialises it with the host core and routes the core's
 * communication-module service queries to it. It then works with the host table that the module
 * exposes: it reads the hosts, sets an API host and switches the stage. The result depends only on
 * the stage reading back as "beta". The module is finalised and the core's routes are cleared
 * before the function returns.
 */
#include "ModuleDemo.h"

#include <cstdio>

#include <Quorvane/IHostService.h>

#include "ModuleLoader.h"

namespace {

int Fail(const char* what) {
  std::printf("module: failed: %s\n", what);
  return 1;
}

}  // namespace

int RunModuleDemo(host::CHostCore& core, const std::string& quorvanePath) {
  host::CModuleLoader module;
  if (!module.Load(quorvanePath)) {
    std::printf("module: cannot load %s: %s\n", quorvanePath.c_str(), module.Error().c_str());
    return 1;
  }
  if (!module.Initialize(&core)) return Fail("Initialize refused the core");
  core.AddModuleRoute(kavo::kModuleKindCommunication,
                      [&module](const kavo::_SERVICE_ID& id) { return module.QueryService(&id); });
  std::printf("module: loaded and initialised; %d listener registered\n", core.RegistrationCount());

  auto* table = static_cast<kavo::IHostService*>(
      core.QueryModuleService(kavo::kModuleKindCommunication, kavo::IID_HOST_SERVICE));
  if (table == nullptr) return Fail("no host table");
  std::printf("module: stage %s, API host %s, timeline host %s\n", table->getCurrentStage().c_str(),
              table->getAPIHost().c_str(), table->getTimelineHost().c_str());

  // A host as an administrator might type it: scheme, capitals, a slash.
  table->setAPIHost("HTTPS://Api.Localhost:8443/");
  std::printf("module: API host set to %s; home host falls back to %s\n", table->getAPIHost().c_str(),
              table->getMyHomeHost().c_str());
  table->changeStage("beta");
  std::printf("module: after the switch to beta: stage %s, API host %s\n", table->getCurrentStage().c_str(),
              table->getAPIHost().c_str());
  // The stage is checked before Finalize, while the table still comes from a live module.
  const bool ok = table->getCurrentStage() == "beta";

  module.Finalize();
  core.ClearModuleRoutes();
  std::printf("module: finalised; %d listener unregistered\n", core.UnregistrationCount());
  return ok ? 0 : Fail("the stage did not switch");
}
