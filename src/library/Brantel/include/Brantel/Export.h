#pragma once
// Export macro of libBrantel: the library is built with hidden visibility, so
// exactly the declarations marked BRANTEL_API are visible to its users.
#if defined(BRANTEL_BUILDING_LIBRARY)
#define BRANTEL_API __attribute__((visibility("default")))
#else
#define BRANTEL_API __attribute__((visibility("default")))
#endif
