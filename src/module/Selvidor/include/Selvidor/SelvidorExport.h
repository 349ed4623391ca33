#pragma once
// Export macro of libSelvidor. The module is built with hidden visibility, so
// exactly the declarations marked SELVIDOR_API (and the three C entry points)
// are visible to the client application.
#define SELVIDOR_API __attribute__((visibility("default")))
