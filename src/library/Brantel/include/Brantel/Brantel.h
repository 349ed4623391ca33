#pragma once
// Settings, process-wide globals and entry functions of libBrantel.
//
// The client application configures the library on its main thread, before
// the modules start their work: SetLogging, SetLogDir and SetHttpCustomHeader
// as needed, then Brantel::Initialize with its name; at the end, after the
// modules' own Finalize, Brantel::Finalize. None of these functions takes a
// lock: they must not run while other threads use the library.
//
// The log folder and logging switch (g_szLogDir, g_bLogging) belong to the
// logger (Logger.h); the library's own task runner (g_asyncTasker) to
// AsyncTasker.h; the memory pool (g_memoryPool) to MemoryPool.h.
#include <Brantel/Export.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Brantel {

// Size of the library's fixed text fields (application name, log folder):
// at most kSettingsTextSize - 1 bytes of text and a NUL.
inline constexpr std::size_t kSettingsTextSize = 1024;

// The application name, empty until Brantel::Initialize; the resource cache
// names its folder after it. Written only by Initialize.
extern BRANTEL_API char g_szAppName[kSettingsTextSize];

// Header name to value, added to the requests of HTTP clients whose
// custom-header option is on. Filled by SetHttpCustomHeader before requests
// run and only read afterwards.
extern BRANTEL_API std::map<std::string, std::string> g_httpCustomHeader;

// A set of object addresses and its mutex, kept for the client application;
// the library itself does not use them.
extern BRANTEL_API std::set<void*> g_instanceChecker;
extern BRANTEL_API std::mutex g_mtInstanceChecker;

// Ignored for null. Otherwise sets the log folder and switches the logger to
// its file writer (mode 1). A folder of kSettingsTextSize bytes or more does
// not fit the field and is refused (folder and mode unchanged, level-5 line).
BRANTEL_API void SetLogDir(const char* dir);

// The master switch of logging: with false no log line is made at all, not
// even in the history.
BRANTEL_API void SetLogging(bool on);

// Ignored when name or value is null; otherwise the entry of name becomes
// value, replacing an earlier value of the same name.
BRANTEL_API void SetHttpCustomHeader(const char* name, const char* value);

// Keeps appName (when not null) as the application name, cut to
// kSettingsTextSize - 1 bytes at a UTF-8 character boundary.
BRANTEL_API void Initialize(const char* appName);

// Ends the library's use: finalises the library's task runner and empties the
// memory pool. Called once, after the modules are finalised, when no other
// thread uses the library.
BRANTEL_API void Finalize();

}  // namespace Brantel
