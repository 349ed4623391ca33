#pragma once
// The stand-in host's storage round trip: loads the storage module, saves a
// model object through its data service into a database under the user's
// Library folder, loads it back and prints what it did ("storage: " lines).
#include <string>

#include "HostCore.h"

// Returns 0 on success, 1 on any failure (printed).
int RunStorageDemo(host::CHostCore& core, const std::string& selvidorPath);
