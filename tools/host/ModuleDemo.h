#pragma once
// The stand-in host's round with the communication module: loads it, hands it
// the host's core, asks it for the host table (directly and through the
// core's route for module services), points the table at a server and
// switches its stages, then finalises the module ("module: " lines).
#include <string>

#include "HostCore.h"

// Returns 0 on success, 1 on any failure (printed).
int RunModuleDemo(host::CHostCore& core, const std::string& quorvanePath);
