/*
 * Builds the object-storage URLs of transfer items from the host table and the service code and id
 * tokens, and the local paths of the download cache, partial downloads, their validators and
 * upload meta files. Cache files are keyed by an MD5 of the URL's host and path, partial files by
 * an MD5 of the whole URL, and upload meta files by an MD5 of the local path. Each path goes
 * through CollapseSlashes, so joins that double a separator stay single. The stateless file cache
 * and the image-extension rename are built on these paths.
 */
#include "transfer/FileTransPaths.h"

#include <boost/algorithm/string/trim.hpp>

#include <Brantel/FileUtility.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/StringUtility.h>

#include "host/HostConstants.h"
#include "host/HostService.h"

namespace kavo {

namespace {

// Every "//" replaced by "/", repeatedly, so no doubled separator survives.
std::string CollapseSlashes(std::string path) {
  std::string::size_type pos = 0;
  while ((pos = path.find("//", pos)) != std::string::npos) path.erase(pos, 1);
  return path;
}

std::string ObsHost() { return CSingletonT<CHostService>::Instance()->getOBSHost(); }

}  // namespace

std::string buildSvcCode(SvcCode::type code) {
  switch (code) {
    case SvcCode::TALK: return "talk";
    case SvcCode::MYHOME: return "myhome";
    case SvcCode::VREL: return "vrel";
    default: return "etc";
  }
}

std::string buildSvcId(SvcId::type id) {
  switch (id) {
    case SvcId::PROFILE: return "p";
    case SvcId::GROUP: return "g";
    case SvcId::MESSAGE: return "m";
    case SvcId::H: return "h";
    case SvcId::C: return "c";
    case SvcId::T: return "t";
    default: return "etc";
  }
}

bool isBetaObsHost(const std::string& obsHost) {
  // The label is the first name of the beta-stage host, with its dot.
  const std::string beta = kObsHost_Beta;
  // The test is a substring search, so the label matches wherever it appears in obsHost.
  const std::string label = beta.substr(0, beta.find('.') + 1);
  return obsHost.find(label) != std::string::npos;
}

std::string buildUrl(FileDownloadItem* item) {
  if (!item) return std::string();
  CHostService* hosts = CSingletonT<CHostService>::Instance();
  const std::string obsHost = hosts->getOBSHost();
  // The profile host is used only for a profile item outside the beta stage whose obsPath is not
  // blank after trimming; any other item falls through to the object-storage download URL.
  if (item->svcId == SvcId::PROFILE && !isBetaObsHost(obsHost)) {
    if (!boost::algorithm::trim_copy(item->obsPath).empty()) {
      // Plain http here; percent_encode is given "/" so the path keeps its separators.
      std::string url = "http://" + hosts->getProfileHost() + "/" + Brantel::percent_encode(item->obsPath, "/");
      if (item->imageSize == ImageSize::PREVIEW) url += "/preview";
      return url;
    }
  }
  // The object id is percent-encoded, so reserved characters in it cannot split the query.
  std::string url = "https://" + obsHost + "/" + buildSvcCode(item->svcCode) + "/" + buildSvcId(item->svcId) +
                    "/download.zuv?ver=1.0&oid=" + Brantel::percent_encode(item->oid);
  if (item->imageSize == ImageSize::PREVIEW)
    url += item->svcId == SvcId::MESSAGE ? "&tid=preview.170x170" : "&tid=preview";
  if (!item->revision.empty()) url += "&r=" + Brantel::percent_encode(item->revision);
  return url;
}

std::string buildUrl(FileUploadItem* item) {
  if (!item) return std::string();
  return buildUrl(item->svcCode, item->svcId) + "/upload.zuv";
}

std::string buildUrl(SvcCode::type code, SvcId::type id) {
  return "https://" + ObsHost() + "/" + buildSvcCode(code) + "/" + buildSvcId(id);
}

std::string buildUrl(const std::string& path) { return "https://" + ObsHost() + "/" + path; }

std::string buildCachePath() {
  std::string root = Brantel::GetUserFolder(Brantel::USER_FOLDER_CACHES);
  if (!root.empty()) {
    root += "/";
  } else {
    // Used only when the system names no Caches folder.
    root = Brantel::GetUserFolder(Brantel::USER_FOLDER_HOME) + "/Library/Caches/";
  }
  // A Caches folder that already ends in "/" would give "/c//KAVO/"; the collapse makes it
  // "/c/KAVO/".
  return CollapseSlashes(root + kProductName + "/");
}

std::string buildLocalPath(FileDownloadItem* item) {
  if (!item) return std::string();
  std::string host, path;
  unsigned short port = 0;
  std::string key = item->url;
  // When the URL parses with a non-empty path, the key drops the scheme and port, so "http" and
  // "https" forms of one object share a cache file; otherwise the whole URL is the key.
  if (Brantel::parseUrl(item->url, host, port, path) && !path.empty()) key = host + "/" + path;
  const std::string h = Brantel::md5(CollapseSlashes(key));
  // Files are spread into sixteen subfolders by the first hex digit of the hash, for example
  // "m/3/3f…" for a message item.
  return CollapseSlashes(buildCachePath() + buildSvcId(item->svcId) + "/" + h.substr(0, 1) + "/" + h);
}

std::string buildTempPath(FileDownloadItem* item) {
  if (!item) return std::string();
  // Keyed by the URL exactly as stored, unlike buildLocalPath, so two URLs that share a cache file
  // can still have separate partial files.
  return CollapseSlashes(buildCachePath() + "tmp/" + Brantel::md5(item->url));
}

std::string buildValidatorPath(const std::string& partialPath) {
  if (partialPath.empty()) return std::string();
  return partialPath + kValidatorSuffix;
}

std::string buildUploadMetaPath(const std::string& localPath) {
  return CollapseSlashes(buildCachePath() + "um/" + Brantel::md5(localPath));
}

std::string buildUploadMetaPath(FileUploadItem* item) {
  if (!item) return std::string();
  return buildUploadMetaPath(item->localPath);
}

bool CFileCache::isCacheFileExists(FileDownloadItem* item) {
  const std::string path = buildLocalPath(item);
  // The item is changed only when the file exists.
  if (path.empty() || !Brantel::file_exists(path.c_str())) return false;
  item->localPath = path;
  return true;
}

bool CFileCache::createCache(FileDownloadItem* item) {
  if (!item || item->localPath.empty()) return false;
  const std::string path = buildLocalPath(item);
  if (path.empty()) return false;
  // The parent folder's creation result is not checked; the move's result decides. On failure
  // localPath keeps the partial path.
  Brantel::create_dir(path.substr(0, path.rfind('/')).c_str());
  if (!Brantel::move_file(item->localPath.c_str(), path.c_str())) return false;
  item->localPath = path;
  return true;
}

bool correctImageFileExt(const Brantel::CDataSet& data) {
  if (!data.count(kUserDataImageType)) return true;
  const int type = data.GetAt(kUserDataImageType).int32Val();
  // No type, or a type of 0 or below, leaves the file untouched and counts as success.
  if (type <= 0) return true;
  const std::string path = data.count(kUserDataLocalPath) ? data.GetAt(kUserDataLocalPath).stringVal() : "";
  if (path.empty()) return true;
  const char* ext = type == 4 ? ".gif" : type == 3 ? ".png" : type == 1 ? ".bmp" : ".jpg";
  const std::string::size_type slash = path.rfind('/');
  const std::string::size_type dot = path.rfind('.');
  // A dot counts only after the last slash: "a.d/file" with type 3 becomes "a.d/file.png", while
  // "a/b.jpg" with type 4 becomes "a/b.gif".
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? path.substr(0, dot)
                               : path;
  const std::string target = stem + ext;
  // A name that already has the right extension needs no rename.
  if (target == path) return true;
  return Brantel::rename_file(Brantel::utf8_to_wcs(path).c_str(), Brantel::utf8_to_wcs(target).c_str());
}

}  // namespace kavo
