#include <Brantel/Logger.h>

#include "runtime/LogWriter.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace Brantel {

std::atomic<bool> g_bLogging{true};
char g_szLogDir[kLogNameSize] = {};
LOG_OPTION CLogger::s_Option;

namespace {

std::mutex s_mtHistory;  // guards s_logHistory
std::mutex s_mtLogging;  // makes the writer calls one at a time
std::mutex s_mtLogDir;   // guards g_szLogDir

// The last kLogHistoryLines lines, oldest first. Never destroyed, so that
// objects logging while the process ends still find it.
std::deque<std::string>& LogHistory() {
  static std::deque<std::string>* const s_logHistory = new std::deque<std::string>;
  return *s_logHistory;
}

// Copies src into a field of size bytes, cut to size - 1 characters.
void CopyBounded(char* dst, std::size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src);
}

// The number shown in a line's thread field: the kernel's id of the calling
// thread, the same on every line of one thread and distinct between live
// threads.
int CurrentThreadNumber() {
  static thread_local const int t_number = static_cast<int>(::syscall(SYS_gettid));
  return t_number;
}

// Local time of day as "HH:MM:SS.ffffff" ("HH:MM:SS" when the microseconds
// are exactly 0).
std::string TimeOfDay() {
  return boost::posix_time::to_simple_string(
      boost::posix_time::microsec_clock::local_time().time_of_day());
}

const char* LastPathComponent(const char* path) {
  const char* last = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

// Appends one prefix field, cut at kLogNameSize - 1 characters.
__attribute__((format(printf, 2, 3))) void AppendField(std::string& out, const char* format, ...) {
  char field[kLogNameSize];
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(field, sizeof field, format, args);
  va_end(args);
  if (written > 0) out += field;
}

}  // namespace

CLogger::CLogger() : m_szFunction{}, m_szFile{}, m_nLine(0) {}

CLogger::CLogger(const char* file, const char* function, int line)
    : m_szFunction{}, m_szFile{}, m_nLine(line) {
  if (!g_bLogging.load(std::memory_order_relaxed) || file == nullptr || function == nullptr) return;
  if (s_Option.bShowFileName) CopyBounded(m_szFile, sizeof m_szFile, LastPathComponent(file));
  if (s_Option.bShowFunctionName) CopyBounded(m_szFunction, sizeof m_szFunction, function);
}

CLogger::~CLogger() = default;

void CLogger::_CreateLogOption(std::string& out) const {
  out.clear();
  if (s_Option.bShowTime) AppendField(out, "[%s]", TimeOfDay().c_str());
  if (s_Option.bShowThread) AppendField(out, "[%09d]", CurrentThreadNumber());
  if (s_Option.bShowFileName) AppendField(out, "[%s]", m_szFile);
  if (s_Option.bShowFunctionName) AppendField(out, "[%s]", m_szFunction);
  if (s_Option.bShowLine) AppendField(out, "[%04d]", m_nLine);
  if (s_Option.szFilter[0] != '\0') AppendField(out, "[%s]", s_Option.szFilter);
}

void CLogger::operator()(int level, const char* format, ...) {
  if (!g_bLogging.load(std::memory_order_relaxed) || format == nullptr) return;
  try {
    char message[kLogMessageSize];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (written < 0) message[0] = '\0';

    std::string line;
    line.reserve(256);
    _CreateLogOption(line);
    line += ' ';
    line += message;
    line += '\n';

    {
      std::lock_guard<std::mutex> lock(s_mtHistory);
      std::deque<std::string>& history = LogHistory();
      while (history.size() >= static_cast<std::size_t>(kLogHistoryLines)) history.pop_front();
      history.push_back(line);
    }

    const LOG_MODE mode = s_Option.eMode;
    if (mode != LOG_MODE_NONE && level >= s_Option.nLevel) {
      ILogWriter* writer = CLogWriterFactory::CreateLogWriter(mode);
      std::lock_guard<std::mutex> lock(s_mtLogging);
      writer->Write(line.c_str());
    }
  } catch (...) {
    // A log statement never fails its caller.
  }
}

void CLogger::ShowLogTime(bool on) { s_Option.bShowTime = on; }
void CLogger::ShowLine(bool on) { s_Option.bShowLine = on; }
void CLogger::ShowFileName(bool on) { s_Option.bShowFileName = on; }
void CLogger::ShowFunctionName(bool on) { s_Option.bShowFunctionName = on; }

void CLogger::LogMode(LOG_MODE mode) { s_Option.eMode = mode; }
LOG_MODE CLogger::GetLogMode() { return s_Option.eMode; }

void CLogger::LogLevel(int level) { s_Option.nLevel = level; }
int CLogger::GetLogLevel() { return s_Option.nLevel; }

void CLogger::SetFilter(const char* tag) {
  if (tag == nullptr) return;
  CopyBounded(s_Option.szFilter, sizeof s_Option.szFilter, tag);
}

void CLogger::SetRemoteAddr(const char* host, const char* port) {
  if (host == nullptr || port == nullptr) return;
  CopyBounded(s_Option.szRemoteHost, sizeof s_Option.szRemoteHost, host);
  CopyBounded(s_Option.szRemotePort, sizeof s_Option.szRemotePort, port);
  UdpLogger().setRemoteAddr(s_Option.szRemoteHost, s_Option.szRemotePort);
}

void CLogger::SetLogFolder(const char* dir) {
  if (dir == nullptr) return;
  std::lock_guard<std::mutex> lock(s_mtLogDir);
  CopyBounded(g_szLogDir, sizeof g_szLogDir, dir);
}

std::string CLogger::GetLogFolder() {
  std::lock_guard<std::mutex> lock(s_mtLogDir);
  return std::string(g_szLogDir, ::strnlen(g_szLogDir, sizeof g_szLogDir));
}

void CLogger::SetLogging(bool on) { g_bLogging.store(on); }

std::string CLogger::GetLogHistory() {
  std::lock_guard<std::mutex> lock(s_mtHistory);
  std::string all;
  for (const std::string& line : LogHistory()) all += line;
  return all;
}

LOG_OPTION CLogger::GetLogOption() { return s_Option; }

}  // namespace Brantel
