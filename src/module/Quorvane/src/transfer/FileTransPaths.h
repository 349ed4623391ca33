#pragma once
// Object-storage URLs and local file paths of the transfer items, and the
// file cache that maps a download to a file under the user's Caches folder.
//
// Layout under the cache root (MD5 values are 32 lower-case hex digits):
//   root + svcId letter + "/" + first digit of h + "/" + h   the cache file of
//       a download; h = MD5 of the URL's host and path (scheme, port and the
//       host's letter case do not matter; the path's letter case does)
//   root + "tmp/" + MD5 of the URL as stored                  a partial download
//   the same + kValidatorSuffix                                the validator of
//       the answer that began it (ResumeValidator.h)
//   root + "um/" + MD5 of the local path                      an upload meta file
//
// Query values of a download URL (object id, revision) are percent-encoded;
// a profile image's object-storage path keeps its "/" separators and has
// everything else that a path cannot carry as it is encoded.
//
// No state, no lock; callable from any thread. Functions that read host
// names take them from the host table (CHostService).
#include <string>

#include <Quorvane/FileTransTypes.h>

#include "QuorvaneExport.h"

namespace kavo {

// Name of the product's folder under the Caches folder.
inline constexpr char kProductName[] = "KAVO";
// The side file of a partial download that keeps its answer's validator.
inline constexpr char kValidatorSuffix[] = ".validator";
// The object-storage path token of profile images: such paths go to the
// profile pool, others of profile and group images to the gcdn pool.
inline constexpr char kObsToken[] = "os/p";

// "talk", "myhome", "vrel"; "etc" for any other value.
QUORVANE_API std::string buildSvcCode(SvcCode::type code);
// "p", "g", "m", "h", "c", "t"; "etc" for any other value.
QUORVANE_API std::string buildSvcId(SvcId::type id);

// The download URL of the item; "" for no item.
//   - a profile image (svcId 1) with a non-blank obsPath, outside the beta
//     stage: "http://<profile host>/<obsPath>", "/preview" appended for
//     imageSize 1;
//   - otherwise "https://<obs host>/<code>/<id>/download.zuv?ver=1.0&oid=<oid>",
//     then "&tid=preview.170x170" (message files) or "&tid=preview" for
//     imageSize 1, then "&r=<revision>" when there is one.
QUORVANE_API std::string buildUrl(FileDownloadItem* item);
// "https://<obs host>/<code>/<id>/upload.zuv"; "" for no item.
QUORVANE_API std::string buildUrl(FileUploadItem* item);
// "https://<obs host>/<code>/<id>", the base of the object operations.
QUORVANE_API std::string buildUrl(SvcCode::type code, SvcId::type id);
// "https://<obs host>/<path>", the path as given.
QUORVANE_API std::string buildUrl(const std::string& path);

// The cache root: the user's Caches folder + "/KAVO/" (or, when the system
// names none, the home folder + "/Library/Caches/KAVO/"); it ends in "/".
QUORVANE_API std::string buildCachePath();
// The cache file of the item (from its url); "" for no item.
QUORVANE_API std::string buildLocalPath(FileDownloadItem* item);
// The partial-download file of the item (from its url); "" for no item.
QUORVANE_API std::string buildTempPath(FileDownloadItem* item);
// The side file of a partial download: its path + kValidatorSuffix; "" for
// an empty path.
QUORVANE_API std::string buildValidatorPath(const std::string& partialPath);
// The upload meta file of the item's local file; "" for no item.
QUORVANE_API std::string buildUploadMetaPath(FileUploadItem* item);
// The same for a local path.
QUORVANE_API std::string buildUploadMetaPath(const std::string& localPath);

// Gives the file named by the dataset's "localpath" the extension of the
// image type under "imgtype" (4 ".gif", 3 ".png", 1 ".bmp", any other type
// above 0 ".jpg"), replacing its extension or adding one; the file is
// renamed with Brantel::rename_file, which takes a numbered name when the
// target is taken. False only when a rename was needed and failed.
QUORVANE_API bool correctImageFileExt(const Brantel::CDataSet& data);

// Whether the object-storage host is the beta stage's (its name begins with
// the label of the beta-stage object-storage host).
QUORVANE_API bool isBetaObsHost(const std::string& obsHost);

// The file cache of the downloader. Stateless.
class QUORVANE_API CFileCache {
 public:
  CFileCache() {}
  virtual ~CFileCache() {}

  // True when the item's cache file exists; localPath is then set to it.
  bool isCacheFileExists(FileDownloadItem* item);
  // Moves the finished partial file at localPath to the item's cache file
  // (replacing an older one; parent folders made). On success localPath is
  // the cache file; on failure nothing changed.
  bool createCache(FileDownloadItem* item);
};

}  // namespace kavo
