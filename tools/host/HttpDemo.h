#pragma once

// The HTTP client as the client application uses it: starts a local nginx
// twice (plain, and TLS with a leaf of a test CA made at run time), fetches
// a page from each with a client made by CHttpClientFactory, and prints for
// each "http: GET <url> -> status <n>, <size> bytes". The test CA is trusted
// through the TLS communicator's default CA file for the duration of the demo
// only. Returns 0 when both fetches succeed with the page's exact bytes.
// Brantel::Initialize and Brantel::Finalize are the caller's.
int RunHttpDemo();
