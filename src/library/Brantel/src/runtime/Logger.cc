#include <Brantel/Logger.h>

#include "runtime/LogWriter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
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
  const std::size_t n = ::strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The thread field of a line, "[%09d]" of the kernel's id of the calling
// thread: the same on every line of one thread and distinct between live
// threads. Made once per thread.
const std::string& ThreadField() {
  static thread_local const std::string t_field = [] {
    char field[32];
    std::snprintf(field, sizeof field, "[%09d]", static_cast<int>(::syscall(SYS_gettid)));
    return std::string(field);
  }();
  return t_field;
}

// Appends the local time of day as "[HH:MM:SS.ffffff]" ("[HH:MM:SS]" when the
// microseconds are exactly 0). The calendar conversion is made once a second
// on each thread: lines come many to a second.
void AppendTimeOfDay(std::string& out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  static thread_local time_t t_second = -1;
  static thread_local char t_clock[9] = {};
  if (now.tv_sec != t_second) {
    std::tm local{};
    if (::localtime_r(&now.tv_sec, &local) == nullptr) local = std::tm{};
    std::snprintf(t_clock, sizeof t_clock, "%02d:%02d:%02d", local.tm_hour % 24, local.tm_min % 60,
                  local.tm_sec % 61);
    t_second = now.tv_sec;
  }
  out += '[';
  out.append(t_clock, 8);
  const long micros = now.tv_nsec / 1000;
  if (micros != 0) {
    char fraction[7];
    long rest = micros;
    for (int i = 5; i >= 0; --i, rest /= 10) fraction[i] = static_cast<char>('0' + rest % 10);
    out += '.';
    out.append(fraction, 6);
  }
  out += ']';
}

const char* LastPathComponent(const char* path) {
  const char* last = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

// Appends "[text]", the field cut at kLogNameSize - 1 characters.
void AppendBracketed(std::string& out, const char* text) {
  constexpr std::size_t kMost = kLogNameSize - 1;
  const std::size_t n = ::strnlen(text, kMost);
  out += '[';
  if (n + 2 <= kMost) {
    out.append(text, n);
    out += ']';
  } else {
    out.append(text, kMost - 1);
  }
}

// Appends "[%04d]" of a line number.
void AppendLineNumber(std::string& out, int line) {
  char field[24];
  if (line < 0) {
    std::snprintf(field, sizeof field, "[%04d]", line);
    out += field;
    return;
  }
  const std::to_chars_result made = std::to_chars(field, field + sizeof field, line);
  const std::size_t digits = static_cast<std::size_t>(made.ptr - field);
  out += '[';
  if (digits < 4) out.append(4 - digits, '0');
  out.append(field, digits);
  out += ']';
}

}  // namespace

CLogger::CLogger() : m_szFunction{}, m_szFile{}, m_nLine(0) {}

// The name fields are texts ended by their first NUL: only that much of
// them is ever written, the rest of each kilobyte is left alone.
CLogger::CLogger(const char* file, const char* function, int line) : m_nLine(line) {
  m_szFunction[0] = '\0';
  m_szFile[0] = '\0';
  if (!g_bLogging.load(std::memory_order_relaxed) || file == nullptr || function == nullptr) return;
  if (s_Option.bShowFileName) CopyBounded(m_szFile, sizeof m_szFile, LastPathComponent(file));
  if (s_Option.bShowFunctionName) CopyBounded(m_szFunction, sizeof m_szFunction, function);
}

CLogger::~CLogger() = default;

void CLogger::_CreateLogOption(std::string& out) const {
  out.clear();
  if (s_Option.bShowTime) AppendTimeOfDay(out);
  if (s_Option.bShowThread) out += ThreadField();
  if (s_Option.bShowFileName) AppendBracketed(out, m_szFile);
  if (s_Option.bShowFunctionName) AppendBracketed(out, m_szFunction);
  if (s_Option.bShowLine) AppendLineNumber(out, m_nLine);
  if (s_Option.szFilter[0] != '\0') AppendBracketed(out, s_Option.szFilter);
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

    const std::size_t messageLength = ::strnlen(message, sizeof message - 1);

    std::string line;
    line.reserve(128 + messageLength);
    _CreateLogOption(line);
    line += ' ';
    line.append(message, messageLength);
    line += '\n';

    const LOG_MODE mode = s_Option.eMode;
    const bool toWriter = mode != LOG_MODE_NONE && level >= s_Option.nLevel;
    {
      std::lock_guard<std::mutex> lock(s_mtHistory);
      std::deque<std::string>& history = LogHistory();
      while (history.size() >= static_cast<std::size_t>(kLogHistoryLines)) history.pop_front();
      if (toWriter)
        history.push_back(line);
      else
        history.push_back(std::move(line));
    }

    if (toWriter) {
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
