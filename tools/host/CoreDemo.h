#pragma once
#include <string>

// The host's first steps, as the client application takes them: configure the
// common library, run work on a task runner, and round-trip a dataset through
// JSON. Prints each step (lines prefixed "core: "); returns 0 on success.
// Brantel::Initialize and Brantel::Finalize are the caller's.
int RunCoreDemo(const std::string& logDir);
