#pragma once
#include <string>

// The resource cache as the client application uses it: loads the resource
// at url (a local http URL) twice through a resource loader and shows that
// the second load was served from the stored copy on disk. The URL's host is
// added to the cache's white list first, as a deployment lists its content
// hosts. Prints each step (lines prefixed "resource: "); returns 0 on
// success. Brantel::Initialize and Brantel::Finalize are the caller's.
int RunResourceDemo(const std::string& url);
