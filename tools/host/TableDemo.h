#pragma once
// The stand-in host's table storage round: keeps a small table of messages
// through a CStorageOperator subclass (libSelvidor's table engine), pages
// through it, migrates it to a new schema version and prints what it did
// ("table: " lines).
#include <string>

#include "HostCore.h"

// Returns 0 on success, 1 on any failure (printed).
int RunTableDemo(host::CHostCore& core, const std::string& selvidorPath);
