#pragma once
// An upload queue worker: one keep-alive HTTP connection, a first-in-first-out
// queue, and a safe invoker that brings progress and completion from the
// connection's thread to the host's main thread.
//
// An upload is one multipart POST to the item's URL: the part "params" (the
// file information as JSON: type, ver, oid, name, size) and the part "file"
// (the local file). A completion with a status outside the white list is
// sent once more on a new connection; the second completion is final.
//
// Posts carry the serial of their attempt (FileQueueWorkerBase.h).
//
// Threads: operations and deliveries on the host's main thread; the HTTP
// client's events on the connection's thread touch only the atomic counters
// and the invoker. Items belong to the uploader.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <Quorvane/FileTransTypes.h>

#include "transfer/FileQueueWorkerBase.h"

namespace kavo {

// The uploader, as its workers call it on the main thread.
class IFileUploadQueueWorkerEvent {
 public:
  virtual void onUploadCompleted(int code, FileUploadItem* item) = 0;
  virtual void onUploadProgressUpdated(int percent, FileUploadItem* item) = 0;

 protected:
  ~IFileUploadQueueWorkerEvent() {}
};

// Keys of the upload's file information and its part.
inline constexpr char kParams[] = "params";
inline constexpr char kType[] = "type";
inline constexpr char kVersion[] = "ver";
inline constexpr char kObjectId[] = "oid";
inline constexpr char kFileName[] = "name";
inline constexpr char kFileSize[] = "size";

class CFileUploadQueueWorker : public CFileQueueWorkerBase {
 public:
  // Codes never retried.
  static bool isWhiteListed(int code);

  explicit CFileUploadQueueWorker(IFileUploadQueueWorkerEvent* listener);
  ~CFileUploadQueueWorker() override;

  // Queues the item at the back and starts it when the worker is idle.
  void uploadAsync(FileUploadItem* item);
  // Stops that upload (the connection closed by force, the next waiting item
  // started) or takes it out of the queue.
  void cancel(const std::string& oid);
  // Empties the queue, forgets the current item, closes by force.
  void finalize();
  unsigned int getQueueCount() const;

  // Safe-invoker deliveries (main thread): completion (serial) and progress
  // (serial, percent).
  void OnSafeProc(void* serial) override;
  void OnSafeProc(void* serial, void* percent) override;
  using ISafeInvokerEvent::OnSafeProc;

  // HTTP client events (connection thread).
  void OnSendProgress(Brantel::IHttpClient* client, long long total, long long sent) override;
  void OnReceiveProgress(Brantel::IHttpClient* client, const char* data, long long total,
                         long long received) override {}
  void OnComplete(Brantel::IHttpClient* client, bool success) override;

  // The file information of the item as compact JSON, its members in the
  // order type, ver, oid, name, size; empty for no item.
  std::string __buildFileInfo(FileUploadItem* item);

 private:
  void __consumeQueue();
  bool __startUpload(FileUploadItem* item);

  IFileUploadQueueWorkerEvent* m_pListener;
  std::list<FileUploadItem*> m_queue;
  FileUploadItem* m_pCurrent;
};

}  // namespace kavo
