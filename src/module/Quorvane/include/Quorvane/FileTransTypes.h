#pragma once
// What a file transfer is made of, as the client application and the
// transfer pipelines share it: the enumerations that classify a transfer, the
// callback types through which progress and results come back, and the
// transfer items.
//
// An item is a plain heap record without virtual functions. The transfer
// manager allocates one per request and hands it to a pipeline, which owns it
// from then on and frees it (with its strings, callbacks and dataset) once
// its result is delivered, when it is cancelled, or at finalize.
//
// Callbacks are shared pointers to the common library's callback interfaces;
// an empty pointer means that nobody is told. They are called on the host's
// main thread.
#include <memory>
#include <string>

#include <Brantel/Callback.h>
#include <Brantel/DataSet.h>

namespace kavo {

// Service code: the first path segment after the object-storage host.
struct SvcCode {
  enum type { NONE = 0, TALK = 1, MYHOME = 2, VREL = 3 };
};

// Service identifier: the second path segment.
struct SvcId {
  enum type { NONE = 0, PROFILE = 1, GROUP = 2, MESSAGE = 3, H = 4, C = 5, T = 6 };
};

// 1 asks for the reduced image (a preview); any other value for the object.
struct ImageSize {
  enum type { ORIGINAL = 0, PREVIEW = 1 };
};

// File type of a transfer (0 in an item that has none).
struct FMFileType {
  enum type { NONE = 0, IMAGE = 1, VIDEO = 2, AUDIO = 3, FILE = 4 };
};

// Bit set choosing the side of the file sessions.
struct FileSessionType {
  enum Type { DOWNLOAD = 1, UPLOAD = 2, BOTH = 3 };
};

// (object id, percent 0 to 100).
typedef std::shared_ptr<Brantel::ICallback_2<std::string&, int>> ProgressCallback;
// (HTTP status, result code, object id, local path, the caller's dataset).
typedef std::shared_ptr<Brantel::ICallback_5<int, int, std::string&, std::string&, Brantel::CDataSet&>>
    DownloadResultCallback;
// (result, object id).
typedef std::shared_ptr<Brantel::ICallback_2<int, std::string&>> UploadResultCallback;
// (result, object id, new object id) of a copy.
typedef std::shared_ptr<Brantel::ICallback_3<int, std::string&, std::string>> CopyResultCallback;
// (result, object id, dataset) of an object-information request.
typedef std::shared_ptr<Brantel::ICallback_3<int, std::string&, Brantel::CDataSet&>> FileTransResultCallback;

// Passed by callers that want no such call.
inline const ProgressCallback PROGRESS_CALLBACK_EMPTY;
inline const DownloadResultCallback DOWNLOAD_RESULT_CALLBACK_EMPTY;
inline const UploadResultCallback UPLOAD_RESULT_CALLBACK_EMPTY;
inline const CopyResultCallback COPY_RESULT_CALLBACK_EMPTY;
inline const FileTransResultCallback FILETRANS_RESULT_CALLBACK_EMPTY;

// Result codes of a download.
enum DownloadResultCode {
  kDownloadSucceeded = 0,
  kDownloadReadError = 103,  // the HTTP client's E_READ_ERROR at completion
  kDownloadFailed = 109,     // any other failure
  kDownloadRefused = 111,    // HTTP status 401 or 403
};

// Items of the caller's dataset read by the name correction of a cached
// image (command id 1): the image type and the path of the file to rename.
inline constexpr char kUserDataImageType[] = "imgtype";
inline constexpr char kUserDataLocalPath[] = "localpath";
// Items that a download adds to the caller's dataset: bytes already in the
// partial file when the transfer started, and bytes in it at the end.
inline constexpr char kUserDataReceivedAlready[] = "ReceivedAlready";
inline constexpr char kUserDataReceivedSize[] = "ReceivedSize";

// The common part of every transfer item.
struct FileItem {
  // The chat message the transfer belongs to (key of the file sessions);
  // empty for profile, group and external transfers.
  std::string messageId;
  // The object id in object storage, the key under which the host cancels.
  std::string oid;
  // Request URL; built by the pipeline unless the caller supplies one.
  std::string url;
  // UTF-8. Download: the partial file, after success the file delivered.
  // Upload: the file to send.
  std::string localPath;
  // UTF-8; downloads only: where the finished file goes (empty: it stays in
  // the cache).
  std::string savePath;
  SvcCode::type svcCode = SvcCode::NONE;
  SvcId::type svcId = SvcId::NONE;
  FMFileType::type fileType = FMFileType::NONE;
  // Completions seen by the queue worker.
  int retryCount = 0;
  ProgressCallback progressCallback;
  // The caller's dataset, handed back with a download result.
  Brantel::CDataSet userData;
};

struct FileDownloadItem : FileItem {
  ImageSize::type imageSize = ImageSize::ORIGINAL;
  DownloadResultCallback resultCallback;
  // Object-storage path of a profile image: chooses the profile host and the
  // download pool.
  std::string obsPath;
  // Object revision, sent as "r" when not empty.
  std::string revision;
};

struct FileUploadItem : FileItem {
  // The upload meta path of localPath, set when the upload is accepted.
  std::string metaPath;
  // Stored by the manager for the caller; the pipeline does not read it.
  long long extraValue = 0;
  UploadResultCallback resultCallback;
};

}  // namespace kavo
