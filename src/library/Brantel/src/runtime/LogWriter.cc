/*
 * Implements the file, UDP, console and discarding log writers and the factory that maps a log
 * mode to one of them. The file writer takes its folder from CLogger and fixes its file name at
 * its first line. The UDP writer sends to whatever setRemoteAddr last resolved. Both the UDP
 * resolve errors and the send errors are reported through the file writer.
 */
#include "runtime/LogWriter.h"

#include <boost/asio/buffer.hpp>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace Brantel {
namespace {

std::string CurrentDir() {
  char buf[4096];
  // When the path is longer than 4096 bytes or cannot be read, "." is used, so the log lands
  // relative to the working directory at the time of writing.
  if (::getcwd(buf, sizeof buf) != nullptr) return buf;
  return ".";
}

// The working directory when the library was loaded: the log folder when the
// client never set one. Never destroyed, like the writers.
const std::string* const s_initialDir = new std::string(CurrentDir());

std::string InitialDir() { return s_initialDir != nullptr ? *s_initialDir : CurrentDir(); }

}  // namespace

// ---- file writer ----------------------------------------------------------

CFileLogger::~CFileLogger() = default;

std::string CFileLogger::GetPath() {
  std::lock_guard<std::mutex> lock(m_mtPath);
  return m_strPath;
}

std::string CFileLogger::GetLogFilePath() {
  std::string dir = CLogger::GetLogFolder();
  // With no folder set, the working directory from load time is stored as the log folder. Later
  // calls and GetLogFolder callers then see the same folder.
  if (dir.empty()) {
    dir = InitialDir();
    CLogger::SetLogFolder(dir.c_str());
  }
  std::error_code ec;
  // Errors are caught in ec and ignored. If the folder still cannot be made, fopen in Write fails
  // and the line is dropped.
  if (!std::filesystem::is_directory(dir, ec)) std::filesystem::create_directories(dir, ec);

  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The buffer is twice kLogNameSize, and snprintf cuts a longer result. A folder "/tmp" at hour
  // 14 gives "/tmp/YYYYMMDD_14.txt" with the local date filled in.
  char path[kLogNameSize * 2];
  std::snprintf(path, sizeof path, "%s/%04d%02d%02d_%02d.txt", dir.c_str(), local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour);
  return path;
}

void CFileLogger::Write(const char* line) {
  if (line == nullptr) return;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(m_mtPath);
    // The path is chosen once, under m_mtPath, so that every caller writes to the same file. Lines
    // written after the hour changes still go to the first file.
    if (m_strPath.empty()) m_strPath = GetLogFilePath();
    path = m_strPath;
  }

  // The file is written as Unix text: "\r\n" becomes "\n".
  std::string text(line);
  std::string::size_type pos = 0;
  while ((pos = text.find("\r\n", pos)) != std::string::npos) text.erase(pos, 1);

  // Mode "a+" creates the file when it is missing, and every write goes to its end.
  std::FILE* file = std::fopen(path.c_str(), "a+");
  if (file == nullptr) return;  // the line is lost; there is nowhere to report it
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// ---- UDP writer -----------------------------------------------------------

CUDPLogger::~CUDPLogger() = default;

bool CUDPLogger::setRemoteAddr(const char* host, const char* port) {
  if (host == nullptr || port == nullptr) return false;
  try {
    boost::asio::ip::udp::resolver resolver(m_ioService);
    // Only IPv4 results are asked for. They are held in a shared_ptr so that Write can keep a
    // snapshot while a later call swaps it out.
    auto results = std::make_shared<Endpoints>(resolver.resolve(boost::asio::ip::udp::v4(), host, port));
    if (results->empty()) return false;  // keep the collector we had
    std::lock_guard<std::mutex> lock(m_mtEndpoints);
    m_spEndpoints = std::move(results);
    return true;
  } catch (const std::exception& e) {
    // Resolver errors arrive as exceptions and are reported through the file writer, so the report
    // does not depend on the collector being set.
    FileLogger().Write(e.what());
    return false;
  }
}

void CUDPLogger::Write(const char* line) {
  if (line == nullptr) return;
  std::shared_ptr<Endpoints> endpoints;
  {
    std::lock_guard<std::mutex> lock(m_mtEndpoints);
    // The endpoints are copied under the lock and the send runs without it. A concurrent
    // replacement cannot free the endpoints that this send is using.
    endpoints = m_spEndpoints;
  }
  // Before the first successful setRemoteAddr, lines are dropped without a report.
  if (!endpoints || endpoints->empty()) return;

  try {
    std::string datagram(kUdpLinePrefix);
    datagram += line;
    boost::asio::ip::udp::socket socket(m_ioService, boost::asio::ip::udp::v4());
    // Only the first resolved endpoint receives the datagram.
    socket.send_to(boost::asio::buffer(datagram), endpoints->begin()->endpoint());
    socket.close();
  } catch (const std::exception& e) {
    // A failed send is reported through the file writer, and the line is not retried.
    FileLogger().Write(e.what());
  }
}

// ---- console and debug writers ----------------------------------------------

void CConsoleLogger::Write(const char* line) {
  if (line == nullptr) return;
  std::fputs(line, stderr);
}

void CDebugLogger::Write(const char* /*line*/) {}

// ---- the static writers ---------------------------------------------------

CFileLogger& FileLogger() {
  static CFileLogger* const s_fileLogger = new CFileLogger;
  return *s_fileLogger;
}

CUDPLogger& UdpLogger() {
  static CUDPLogger* const s_udpLogger = new CUDPLogger;
  return *s_udpLogger;
}

CConsoleLogger& ConsoleLogger() {
  static CConsoleLogger* const s_consoleLogger = new CConsoleLogger;
  return *s_consoleLogger;
}

CDebugLogger& DebugLogger() {
  static CDebugLogger* const s_debugLogger = new CDebugLogger;
  return *s_debugLogger;
}

// The factory returns the shared writer objects, never new ones, so callers must not delete them.
// Any mode other than file, UDP and debug gets the console writer; CLogger does not call this for
// LOG_MODE_NONE.
ILogWriter* CLogWriterFactory::CreateLogWriter(LOG_MODE mode) {
  switch (mode) {
    case LOG_MODE_FILE:
      return &FileLogger();
    case LOG_MODE_UDP:
      return &UdpLogger();
    case LOG_MODE_DEBUG:
      return &DebugLogger();
    default:
      return &ConsoleLogger();
  }
}

}  // namespace Brantel
