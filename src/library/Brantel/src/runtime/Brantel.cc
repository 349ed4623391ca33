// The library's settings globals, its setters and its entry functions.
#include <Brantel/Brantel.h>

#include <Brantel/AsyncTasker.h>
#include <Brantel/HttpResourceCache.h>
#include <Brantel/Logger.h>
#include <Brantel/MemoryPool.h>

#include <cstring>

namespace Brantel {

// The library's process-wide objects are all defined here, so that one unit
// fixes the order in which they are built at load and destroyed, in reverse,
// at unload (the order of objects of different units would follow the link
// order). The memory pool (MemoryPool.cc) is built on first use and never
// destroyed, so it is there before all of these and outlives them.
//
// At an unload without Brantel::Finalize the runner goes first: its
// destructor stops the running loads (cancelling them in the cache) and joins
// its workers while the cache and the settings those loads read still exist;
// then the cache, which cancels and waits for any load left on other
// runners; then the settings.
char g_szAppName[kSettingsTextSize] = {};
std::map<std::string, std::string> g_httpCustomHeader;
std::set<void*> g_instanceChecker;
std::mutex g_mtInstanceChecker;
CHttpResourceCache g_httpCache;
CAsyncTasker g_asyncTasker;

namespace {

static_assert(kSettingsTextSize == static_cast<std::size_t>(kLogNameSize),
              "the log folder field and the settings fields have one size");

// Copies text into a fixed field, cut so that it fits with its NUL and never
// in the middle of a UTF-8 character.
void CopyBounded(char* field, std::size_t fieldSize, const char* text) {
  std::size_t length = std::strlen(text);
  if (length >= fieldSize) {
    length = fieldSize - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace

// A folder cut to fit would name another folder: one that does not fit is
// refused instead.
void SetLogDir(const char* dir) {
  if (dir == nullptr) return;
  if (std::strlen(dir) >= kSettingsTextSize) {
    BRANTEL_LOG(5, "log folder too long : %zu", std::strlen(dir));
    return;
  }
  CLogger::SetLogFolder(dir);
  CLogger::LogMode(LOG_MODE_FILE);
}

void SetLogging(bool on) { CLogger::SetLogging(on); }

void SetHttpCustomHeader(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  g_httpCustomHeader[name] = value;
}

// The name chooses the resource cache's folder, so it is kept before the
// cache's index is loaded; the index is loaded even without a name.
void Initialize(const char* appName) {
  if (appName != nullptr) CopyBounded(g_szAppName, sizeof(g_szAppName), appName);
  g_httpCache.LoadCacheInfo();
}

// The library's runner goes first so that no background load starts while
// the index is saved; pending loads are cancelled before the memory pool,
// which their buffers use, is emptied.
void Finalize() {
  g_asyncTasker.Finalize();
  g_httpCache.SaveCacheInfo();
  g_httpCache.CancelAll();
  g_memoryPool.Clear();
}

}  // namespace Brantel
