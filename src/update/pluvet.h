#pragma once
// The C interface of the update-information library libpluvet. Callers load
// the library at run time and look these functions up by name, so the names,
// argument lists and result codes are the library's binary interface. Only
// zero-terminated texts, ints and bools cross it: the caller owns every
// buffer and passes its size; a text result is copied with its terminating
// zero only when its length is smaller than the size, else nothing is copied
// and the result is PLUVET_BUFFER_TOO_SMALL.
//
// Threading: the functions share the process's one update state and take no
// lock: call them from one thread at a time. QueryNeedUpgrade and the first
// call of a getter block for the document's fetch (up to 10 seconds).
#include <stdbool.h>

#define PLUVET_API __attribute__((visibility("default")))

// Result codes.
enum {
  PLUVET_OK = 0,
  PLUVET_NO_SANDBOX_FOLDER = 1,
  PLUVET_MISSING_BUFFER = 1001,
  PLUVET_BUFFER_TOO_SMALL = 1002,
  PLUVET_NOT_LOADABLE = 1003,       // the caller's side: the library cannot be loaded
  PLUVET_FUNCTION_MISSING = 1004,   // the caller's side: the library lacks the function
  PLUVET_NO_LAUNCH_FOLDER = 1005,   // the caller's side: no sandbox folder to launch from
  PLUVET_NOT_FETCHED = 2001,
  PLUVET_UNUSABLE_DOCUMENT = 2002,
  PLUVET_NO_LOCAL_VERSION = 2003,
};

// Flag bits of QueryNeedUpgrade.
enum {
  PLUVET_FLAG_SILENT = 0x01,
  PLUVET_FLAG_FORCE = 0x02,
  PLUVET_FLAG_EMERGENCY = 0x08,
  PLUVET_FLAG_APPSTORE = 0x10,
};

#ifdef __cplusplus
extern "C" {
#endif

// Stores the application root (null counts as the empty text). Always 0.
PLUVET_API int SetAppRoot(const char* root);
// Fetches the document anew and decides whether the installed version needs
// an update; see the README's updater section.
PLUVET_API int QueryNeedUpgrade(bool* needUpgrade, char* localVersion, int localSize, char* remoteVersion,
                                int remoteSize, int* flags);
PLUVET_API int GetUpdateLink(char* buffer, int size);
PLUVET_API int GetUpdateHash(char* buffer, int size);
PLUVET_API int GetSetupLink(char* buffer, int size);
PLUVET_API int GetSetupHash(char* buffer, int size);
PLUVET_API int GetRemoteVersion(char* buffer, int size);
PLUVET_API int GetAppStoreUrl(const char* country, char* buffer, int size);
PLUVET_API int IsNeedLicenseAgreement(bool* need);

#ifdef __cplusplus
}  // extern "C"
#endif

// The functions' types, for callers that look them up by name.
typedef int (*PluvetSetAppRootFn)(const char*);
typedef int (*PluvetQueryNeedUpgradeFn)(bool*, char*, int, char*, int, int*);
typedef int (*PluvetGetTextFn)(char*, int);
typedef int (*PluvetGetAppStoreUrlFn)(const char*, char*, int);
typedef int (*PluvetIsNeedLicenseAgreementFn)(bool*);
