#pragma once
// The process-wide logger of the common library.
//
// A log statement builds a temporary CLogger with the caller's source file,
// function and line and calls it at once with a level and a printf-style
// format:
//
//     BRANTEL_LOG(5, "connect failed, error : %d", error);
//
// Every line goes into an in-memory history of the last 151 lines; lines whose
// level reaches the threshold (default 5) also go to the writer of the current
// mode (silent, file, UDP or console).
//
// Threading: any thread may log at any time. The history has its own mutex and
// the writers are called one at a time under a second mutex; the two are never
// held together. The option setters (ShowLogTime, LogLevel, LogMode, ...) store
// without a lock and are meant to be called at start-up, before other threads
// log. SetLogFolder and SetRemoteAddr are safe to call at any time.
//
// Lifetime: options, history and writers live from library load to process end.

#include <Brantel/Export.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Brantel {

// Log levels in use: 1 dumps and debugging details, 2 upload progress,
// 3 information, 5 ordinary messages and errors, 9 severe failures.
enum LOG_LEVEL : int32_t {
  LOG_LEVEL_DEBUG = 1,
  LOG_LEVEL_PROGRESS = 2,
  LOG_LEVEL_INFO = 3,
  LOG_LEVEL_MESSAGE = 5,
  LOG_LEVEL_SEVERE = 9,
};

// Which writer receives the lines that reach the threshold. Any value other
// than 0, 1, 3 and 4 selects the console writer.
enum LOG_MODE : int32_t {
  LOG_MODE_NONE = 0,     // no writer: lines reach the history only
  LOG_MODE_FILE = 1,     // "<log dir>/YYYYMMDD_HH.txt"
  LOG_MODE_CONSOLE = 2,  // standard error stream
  LOG_MODE_UDP = 3,      // one datagram "|Brantel|<line>" per line
  LOG_MODE_DEBUG = 4,    // discards every line (the initial mode)
};

// Sizes of the fixed text fields (each includes the terminating NUL).
constexpr int kLogNameSize = 1024;        // file, function, folder, prefix fields
constexpr int kLogFilterSize = 128;       // filter tag, remote host
constexpr int kLogPortSize = 6;           // remote port
constexpr int kLogMessageSize = 8192;     // formatted message
constexpr int kLogHistoryLines = 151;     // lines kept by GetLogHistory

// The logger's options. show thread is always on: no operation changes it.
struct BRANTEL_API LOG_OPTION {
  bool bShowTime = true;
  bool bShowLine = false;
  bool bShowFileName = true;
  bool bShowFunctionName = true;
  bool bShowThread = true;
  LOG_MODE eMode = LOG_MODE_DEBUG;
  int32_t nLevel = 5;
  char szFilter[kLogFilterSize] = {};
  char szRemoteHost[kLogFilterSize] = {};
  char szRemotePort[kLogPortSize] = {};
};

// The master switch: with false no line is made at all, not even in the
// history. Initially true. Set by Brantel::SetLogging.
BRANTEL_API extern std::atomic<bool> g_bLogging;

// The log folder used by the file writer, empty until set (the file writer
// then uses the process's initial working directory). Write it through
// CLogger::SetLogFolder, which copies with a bound and a lock; read it through
// CLogger::GetLogFolder.
BRANTEL_API extern char g_szLogDir[kLogNameSize];

// One destination of log lines. The writers are process-wide static objects
// owned by the library; Write is called under the logger's writer mutex.
class BRANTEL_API ILogWriter {
 public:
  virtual void Write(const char* line) = 0;

 protected:
  ~ILogWriter() = default;
};

class BRANTEL_API CLogWriterFactory {
 public:
  // The static writer of a mode: 1 file, 3 UDP, 4 debug (silent), any other
  // value (0 and 2 included) the console writer. Never null; not owned by the
  // caller.
  static ILogWriter* CreateLogWriter(LOG_MODE mode);
};

class BRANTEL_API CLogger {
 public:
  // Keeps the last path component of file and the function name (each cut at
  // 1023 characters) when their options are on and logging is on.
  CLogger(const char* file, const char* function, int line);
  CLogger();
  virtual ~CLogger();

  // Writes one line; never fails and never throws. A null format, or logging
  // switched off, does nothing.
  void operator()(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  static void ShowLogTime(bool on);
  static void ShowLine(bool on);
  static void ShowFileName(bool on);
  static void ShowFunctionName(bool on);

  // Selects the writer for later lines.
  static void LogMode(LOG_MODE mode);
  static LOG_MODE GetLogMode();

  // Level threshold: lines below it reach the history only.
  static void LogLevel(int level);
  static int GetLogLevel();

  // Keeps up to 127 characters of tag, printed as the last prefix field.
  // Ignored for null. An empty tag removes the field.
  static void SetFilter(const char* tag);

  // Keeps up to 127 characters of host and 5 of port and resolves them (IPv4)
  // as the UDP writer's collector. Ignored when either is null. When
  // resolution fails the previous collector stays and the error's text is
  // written through the file writer.
  static void SetRemoteAddr(const char* host, const char* port);

  // Copies dir (cut at 1023 characters) into g_szLogDir. Ignored for null.
  // The file writer chooses its file at its first line, so the folder is set
  // before that; later changes do not move an already chosen file.
  static void SetLogFolder(const char* dir);
  static std::string GetLogFolder();

  // Sets g_bLogging.
  static void SetLogging(bool on);

  // All remembered lines (at most 151), oldest first, each ending with its
  // newline, joined without separator.
  static std::string GetLogHistory();

  // The current options (a copy).
  static LOG_OPTION GetLogOption();

  static LOG_OPTION s_Option;

 private:
  // Builds the prefix of a line from the current options and this logger's
  // names into out.
  void _CreateLogOption(std::string& out) const;

  char m_szFunction[kLogNameSize];
  char m_szFile[kLogNameSize];
  int32_t m_nLine;
};

}  // namespace Brantel

// One log statement with the caller's file, function and line.
#define BRANTEL_LOG(level, ...) \
  ::Brantel::CLogger(__FILE__, __FUNCTION__, __LINE__)((level), __VA_ARGS__)
