#pragma once
// Export macro of libQuorvane: the library is built with hidden visibility, so
// exactly the declarations marked QUORVANE_API (the generated protocol types
// among them) are visible to its users.
#define QUORVANE_API __attribute__((visibility("default")))
