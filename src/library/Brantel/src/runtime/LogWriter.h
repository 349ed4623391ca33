#pragma once
// The four writers of the logger (private to the library).
//
// Each writer is one process-wide object, built on first use and never
// destroyed, so that lines logged while the process ends still have a place
// to go. The logger calls Write under its writer mutex, one line at a time;
// the file writer also guards its own path, because the UDP writer's failure
// reports reach it from outside that mutex.

#include <Brantel/Logger.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace Brantel {

// Appends each line to "<log dir>/YYYYMMDD_HH.txt", the name being chosen at
// the first line written and kept for the rest of the process. The file is
// opened and closed for every line.
class CFileLogger : public ILogWriter {
 public:
  void Write(const char* line) override;
  virtual ~CFileLogger();

  // The chosen path, empty before the first line.
  std::string GetPath();

 private:
  // Chooses the path from the log folder (creating it when missing) and the
  // local date and hour.
  static std::string GetLogFilePath();

  std::mutex m_mtPath;
  std::string m_strPath;
};

// Sends each line as one datagram "|Brantel|<line>" to the collector chosen
// by setRemoteAddr, from a new socket each time.
class CUDPLogger : public ILogWriter {
 public:
  void Write(const char* line) override;
  virtual ~CUDPLogger();

  // Resolves host and port (IPv4). On success the result replaces the
  // previous collector and true is returned; on failure the error's text is
  // written through the file writer and the previous collector stays.
  bool setRemoteAddr(const char* host, const char* port);

 private:
  using Endpoints = boost::asio::ip::udp::resolver::results_type;

  std::mutex m_mtEndpoints;                 // guards m_spEndpoints
  std::shared_ptr<Endpoints> m_spEndpoints;  // null until resolved
  boost::asio::io_context m_ioService;
};

// Writes each line to the standard error stream.
class CConsoleLogger : public ILogWriter {
 public:
  void Write(const char* line) override;
};

// Discards every line.
class CDebugLogger : public ILogWriter {
 public:
  void Write(const char* line) override;
};

CFileLogger& FileLogger();
CUDPLogger& UdpLogger();
CConsoleLogger& ConsoleLogger();
CDebugLogger& DebugLogger();

// The prefix in front of every UDP datagram.
constexpr const char kUdpLinePrefix[] = "|Brantel|";

}  // namespace Brantel
