#pragma once
// A download queue worker: one keep-alive HTTP connection, a queue served
// newest first, and a safe invoker that brings progress and completion from
// the connection's thread to the host's main thread.
//
// A download writes the response body into the item's partial file
// (localPath), appending to what an earlier attempt left there and asking the
// server for the rest with "Range: bytes=N-" and "If-Range" with the
// validator of the answer that began the file, kept in a side file beside it
// (ResumeValidator.h). A partial file without a usable validator is emptied
// and the download starts from 0: its bytes may be of any version. Only a
// 200 or 206 body reaches the file: a 200 answer to a Range request starts
// the file again from 0, and the body of any other status (an error page) is
// dropped. The head of the answer that begins the file writes its validator
// (or removes the side file when it has none) before any body byte.
//
// A 206 to a Range request must carry the validator sent (a server may
// ignore If-Range and send the range of another version); one that does not
// empties the file, which is of an older version, and the item starts again
// from an empty file at once, without using its retry (once per item). A 206
// must also say where its bytes go: its Content-Range ("bytes S-E/T") must
// start at N, end within a known total, match the body's Content-Length, and
// name the same total as the transfer's earlier answers. A 206 that does not
// is discarded and the transfer restarted from an empty file (as for 416);
// one whose total changed empties the file first, since the object it
// belongs to changed. "If-Range" goes wherever "Range" goes: the client keeps
// request headers from one request to the next.
//
// A transfer succeeds only with a 200 or 206 whose body leaves the whole
// object in the file (another status that the HTTP client takes for a
// success, 201, 204 or 302, is a failure with that status): the answer
// brought exactly the bytes it announced (no byte past them reaches the
// file) and the file reaches the object's total. An answer that falls short
// counts as a body cut short (status 502): the bytes it placed correctly
// stay, and the retry resumes after them. An answer that brought more than
// it announced leaves none of its bytes in the file. A status outside the white list
// is retried once.
//
// Progress counts the bytes in the partial file against the object's size,
// at most 99: 100 comes with a successful result only.
//
// Posts carry the serial of their attempt (FileQueueWorkerBase.h).
//
// Threads: every operation, and every delivery of the safe invoker, runs on
// the host's main thread. Only the HTTP client's events (OnReceiveProgress,
// OnComplete) run on the connection's thread; they touch the output file,
// the atomic counters and the invoker, never an item.
//
// Ownership: items belong to the downloader; the worker only points at them.
// The listener (the downloader) is given at construction and outlives the
// worker.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include <Quorvane/FileTransTypes.h>

#include "transfer/FileQueueWorkerBase.h"

namespace kavo {

// The downloader, as its workers call it on the main thread.
class IFileDownloadQueueWorkerEvent {
 public:
  virtual void onDownloadCompleted(int status, int error, bool success, FileDownloadItem* item) = 0;
  virtual void onDownloadProgressUpdated(int percent, FileDownloadItem* item) = 0;

 protected:
  ~IFileDownloadQueueWorkerEvent() {}
};

// The partial file as the HTTP client's output stream: appends with large
// writes; can start the file again from 0, or drop everything written from
// some point on. Written on the connection's thread while a request runs.
class CDownloadFileBuffer : public std::streambuf {
 public:
  CDownloadFileBuffer();
  ~CDownloadFileBuffer() override;
  CDownloadFileBuffer(const CDownloadFileBuffer&) = delete;
  CDownloadFileBuffer& operator=(const CDownloadFileBuffer&) = delete;

  // Opens (creating) the file for appending; false when it cannot be opened.
  // Clears the limit.
  bool open(const std::string& path);
  // Bytes in the file when it was opened.
  long long initialSize() const { return m_nInitialSize; }
  // Bytes the file holds, those still buffered included.
  long long size() const { return m_nSize; }
  // Cuts the file to its first `size` bytes (at most what it holds) and goes
  // on writing after them.
  bool truncate(long long size = 0);
  // Drops every later write.
  void discard() { m_bDiscard = true; }
  // The file never grows past `size` bytes: what would go past is dropped,
  // and overrun() says so.
  void limit(long long size) { m_nLimit = size; }
  bool overrun() const { return m_bOverrun; }
  // Writes what is buffered and closes; false when a write failed.
  bool close();

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool __flush();

  int m_fd;
  long long m_nInitialSize;
  long long m_nSize;
  long long m_nLimit;  // -1: none
  bool m_bDiscard;
  bool m_bOverrun;
  bool m_bFailed;
  std::vector<char> m_buffer;
  std::size_t m_nUsed;
};

class CFileDownloadQueueWorker : public CFileQueueWorkerBase {
 public:
  // Statuses never retried.
  static bool isWhiteListed(int status);

  explicit CFileDownloadQueueWorker(IFileDownloadQueueWorkerEvent* listener);
  ~CFileDownloadQueueWorker() override;

  // Empties the queue (items are not freed), forgets the current item and
  // closes the connection by force.
  void finalize();
  // Stops the transfer of that URL (the connection closed by force, the next
  // waiting item started) or takes its item out of the queue.
  void cancel(const std::string& url);
  // Queues the item at the front and starts it when the worker is idle.
  void downloadAsync(FileDownloadItem* item);
  // Puts `to` in the place of `from` (current or waiting); false when the
  // worker does not hold `from`.
  bool replaceItem(FileDownloadItem* from, FileDownloadItem* to);
  // Waiting items, plus one while a download runs.
  unsigned int getQueueCount() const;

  // Safe-invoker deliveries (main thread): progress (serial, percent) and
  // completion (serial, success, error code).
  void OnSafeProc(void* serial, void* percent) override;
  void OnSafeProc(void* serial, void* success, void* error) override;
  using ISafeInvokerEvent::OnSafeProc;

  // HTTP client events (connection thread).
  void OnSendProgress(Brantel::IHttpClient* client, long long total, long long sent) override {}
  void OnReceiveProgress(Brantel::IHttpClient* client, const char* data, long long total,
                         long long received) override;
  void OnComplete(Brantel::IHttpClient* client, bool success) override;

 private:
  bool __startDownload(FileDownloadItem* item, bool restart);
  void __consumeQueue();
  // Ends the current attempt's file and forgets the current item.
  void __dropCurrent();
  // Removes "Range" and "If-Range" from the client's request headers.
  void __removeRangeHeaders();
  // Keeps the validator of the answer that begins the partial file in its
  // side file, or removes the side file when the answer has none (connection
  // thread, before the first body byte).
  void __keepValidator(Brantel::IHttpClient* client);
  // Puts the counts of the finished transfer into the item's dataset.
  void __recordCounts(FileDownloadItem* item);
  // The head of a response arrived (connection thread); `total` is its
  // announced length.
  void __onHead(Brantel::IHttpClient* client, long long total);
  // Whether the finished answer left the whole object in the file: as many
  // bytes as it announced, and as many as the object has (connection thread).
  bool __holdsWholeObject() const;

  IFileDownloadQueueWorkerEvent* m_pListener;
  std::list<FileDownloadItem*> m_queue;
  FileDownloadItem* m_pCurrent;
  std::unique_ptr<CDownloadFileBuffer> m_pFile;

  // Shared with the connection's thread.
  std::atomic<long long> m_nAlready;   // bytes in the partial file when the request started
  std::atomic<long long> m_nReceived;  // bytes of this response's body so far
  std::atomic<bool> m_bHeadSeen;
  std::atomic<bool> m_bRangeMismatch;
  // The object's size as this transfer's answers gave it (-1: not known);
  // kept from one attempt of an item to its retry.
  std::atomic<long long> m_nObjectSize;
  // The answer is a 200 or a 206 placed in the file: its body is the object's.
  std::atomic<bool> m_bCarriesObject;
  // The file's length once this answer's body is in (-1: not announced).
  std::atomic<long long> m_nExpectedEnd;
  // The answer completed without bringing the whole object.
  std::atomic<bool> m_bIncomplete;
  // The side file of the current attempt's partial file, and the validator
  // sent with its Range (empty when the attempt started from an empty file):
  // set before the request, read by the connection's thread.
  std::string m_strValidatorPath;
  std::string m_strSentValidator;
  // A 206 of another version than the one held (or of none).
  std::atomic<bool> m_bObjectChanged;
  // The side file could be neither written nor removed: this answer's bytes
  // are not kept after a failure.
  std::atomic<bool> m_bValidatorLost;
  // Main thread: the current item has had its start for a changed object.
  bool m_bChangeRestarted;
};

}  // namespace kavo
