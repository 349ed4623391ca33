#pragma once
// The legacy file-transfer manager as the client application sees it: object
// storage without queue, retry, cache or resume. Every request has an HTTP
// client of its own and ends in one report: uploads and downloads to the
// manager's IFileTransEvent listener, object information and configuration
// to the callback passed with the request. Temporary-object deletes report
// nothing.
//
// A manager comes only from IFileTransService::createFileTransManagerOld(),
// a new one per call, owned by the caller and deleted through this interface.
//
// Threading: every operation is called on the host's main thread, and every
// report (progress, completion, callback) is made there.
#include <string>

#include <boost/function.hpp>

#include <Brantel/DataSet.h>
#include <Brantel/InstanceValidator.h>

namespace kavo {

// Service code of the legacy manager: the first path segment. Other values
// (the enumerations hold any int) name no service: no URL can be built for
// them.
enum ObsSvcCode : int {
  OBS_SVC_CODE_TALK = 0,    // "talk"
  OBS_SVC_CODE_MYHOME = 1,  // "myhome"
};

// Service identifier of the legacy manager: the path letter. 3 and values
// past 6 name none: no URL can be built for them. (The current manager's
// SvcId numbers the same letters differently.)
enum ObsSvcId : int {
  OBS_SVC_ID_PROFILE = 0,  // "p"
  OBS_SVC_ID_GROUP = 1,    // "g"
  OBS_SVC_ID_MESSAGE = 2,  // "m"
  OBS_SVC_ID_NONE = 3,
  OBS_SVC_ID_C = 4,  // "c"
  OBS_SVC_ID_H = 5,  // "h"
  OBS_SVC_ID_T = 6,  // "t"
};

// File type of an upload; any other value is sent as "file".
enum ObsFileType : int {
  OBS_FILE_TYPE_IMAGE = 0,  // "image"
  OBS_FILE_TYPE_AUDIO = 1,  // "audio"
  OBS_FILE_TYPE_VIDEO = 2,  // "video"
  OBS_FILE_TYPE_FILE = 3,   // "file"
};

// Listener of uploads and downloads, implemented by the host. The manager
// keeps a weak reference to the listener's liveness token and reports only
// while the token lives, so a listener that is destroyed on the main thread
// hears nothing afterwards.
class IFileTransEvent : public Brantel::CInstanceValidator {
 public:
  ~IFileTransEvent() override {}
  // A transfer's percent grew by at least 2 (100 is never reported here).
  virtual void OnFileTransProgress(const std::string& oid, int percent) = 0;
  // A transfer ended: result 0 (done), 111 (refused: 401 or 403), 103 (a
  // piece of the upload was unreadable) or 109 (any other failure); kind 0
  // for an upload, 1 for a download. `oid` is the id exactly as the request
  // was given it.
  virtual void OnFileTransCompleted(int result, const std::string& oid, int kind) = 0;
};

// (the request's key, the result dataset). The result's optional data holds
// "http_status_code": the HTTP status, or 404 for a reply whose "status" is
// "notexist" in any letter case; its items are the reply's JSON members when
// the status is 200.
typedef boost::function<void(const std::string&, Brantel::CDataSet&)> ObsInfoCallback;

class IFileTransManagerOld {
 public:
  virtual ~IFileTransManagerOld() {}

  // Stores the user id text (sent as "X-Kavo-Mid" with "myhome") and the
  // service code for the requests made afterwards; true.
  virtual bool initialize(const std::string& userId, ObsSvcCode svcCode) = 0;
  // Drops every request without a report; what unfinished downloads
  // received is deleted, and their local paths stay as they were.
  virtual void finalize() = 0;
  // The listener of uploads and downloads (not owned); null is ignored.
  virtual void setEventListener(IFileTransEvent* listener) = 0;

  // Uploads the file; with `remove` the file is deleted once the request
  // ends (reported, cancelled or dropped). True when the request started.
  virtual bool uploadFile(const std::string& oid, ObsSvcId svcId, ObsFileType fileType,
                          const std::string& localPath, bool remove) = 0;
  // Downloads the object to `localPath`. The body is written to a part file
  // beside it, which replaces `localPath` only once the download succeeded;
  // a failed download leaves `localPath` as it was (absent, or with its
  // earlier bytes). After a successful download whose body is a known image
  // type, the file's extension is corrected (".png" for a PNG saved as
  // ".jpg"). False, touching no file, when `localPath` cannot be written.
  virtual bool downloadFile(const std::string& oid, ObsSvcId svcId, const std::string& localPath) = 0;
  // Downloads from `url` into `localPath`, reported under `oid`.
  virtual bool downloadFile(const std::string& oid, const std::string& url, const std::string& localPath) = 0;

  // The object's information read synchronously (at most 5 seconds) into
  // `result`; true when the reply was read.
  virtual bool getFileInfo(const std::string& oid, ObsSvcId svcId, Brantel::CDataSet& result) = 0;
  // The information of an object path, reported to the callback under `key`.
  virtual bool getFileInfo(const std::string& key, const std::string& objectPath, ObsInfoCallback callback) = 0;
  // The object's information, reported to the callback under `oid`.
  virtual bool getFileInfo(const std::string& oid, ObsSvcId svcId, ObsInfoCallback callback) = 0;
  // The service's configuration, reported to the callback under `key`.
  virtual bool getConfigInfo(const std::string& key, ObsSvcId svcId, ObsInfoCallback callback) = 0;

  // Drops the request under `oid` without a report (what a download
  // received so far is left at its local path); false when there is none.
  virtual bool cancel(const std::string& oid) = 0;
  virtual unsigned getSessionCount() const = 0;
  virtual bool sessionExists(const std::string& oid) = 0;

  // Asks the service to delete a temporary object; no report.
  virtual bool deleteTempObsObject(const std::string& oid, ObsSvcId svcId) = 0;
};

}  // namespace kavo
