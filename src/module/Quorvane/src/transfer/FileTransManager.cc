/*
 * Turns each request into a FileDownloadItem or FileUploadItem and hands it to the downloader or
 * the uploader; copies, object information and streaming URLs go straight to the information
 * provider. Token setting, cancel and finalize reach both pipelines. Session counts and clears
 * combine the two pipelines by the bits of the session type, and cache cleaning waits until the
 * downloader has no file session.
 */
#include "transfer/FileTransManager.h"

#include <memory>

#include <Singleton.h>

#include "transfer/FileTransPaths.h"

namespace kavo {

namespace {

// True when the type shares any set bit with the flag, so a type with both the DOWNLOAD and the
// UPLOAD bit selects both pipelines in the session calls below.
bool HasBit(FileSessionType::Type type, FileSessionType::Type bit) {
  return (static_cast<int>(type) & static_cast<int>(bit)) != 0;
}

}  // namespace

// Only the cleaner is set up here, with the partial-download folder and the weekly interval; the
// pipelines get their token from initialize.
CFileTransManager::CFileTransManager() {
  // The cache root ends with "/": the doubled separator names the same folder.
  m_cleaner.initialize(buildCachePath() + "/tmp", kCleaningIntervalSeconds);
}

// The pipelines finalize as they go (downloader, then uploader): pending
// items are freed without results.
CFileTransManager::~CFileTransManager() {}

// An empty token is refused before anything changes, so both pipelines keep the token they had;
// otherwise both get the same one.
bool CFileTransManager::initialize(const std::string& token) {
  if (token.empty()) return false;
  m_downloader.initialize(token);
  m_uploader.initialize(token);
  return true;
}

// No emptiness check here, unlike initialize: any token, an empty one included, is passed to both
// pipelines.
void CFileTransManager::updateAuthToken(const std::string& token) {
  m_uploader.updateAuthToken(token);
  m_downloader.updateAuthToken(token);
}

// The downloader is finalized before the uploader, the same order in which the destructor destroys
// them.
void CFileTransManager::finalize() {
  m_downloader.finalize();
  m_uploader.finalize();
}

// The caller does not say which pipeline runs the transfer, so the object id is cancelled in both.
void CFileTransManager::cancel(const std::string& oid) {
  m_downloader.cancel(oid);
  m_uploader.cancel(oid);
}

// Fills a picture request; messageId, fileType, url and savePath keep the item's defaults.
bool CFileTransManager::__downloadProfile(const std::string& oid, SvcId::type svcId, ImageSize::type imageSize,
                                          const std::string& obsPath, const std::string& revision,
                                          DownloadResultCallback resultCallback,
                                          ProgressCallback progressCallback) {
  // The item is held in a unique_ptr while it is filled and released only at the hand-off, so it
  // is freed if filling throws and belongs to the pipeline afterwards.
  std::unique_ptr<FileDownloadItem> item(new FileDownloadItem);
  item->oid = oid;
  // Every request built in this file for a profile, a message or an upload uses the service code
  // TALK.
  item->svcCode = SvcCode::TALK;
  item->svcId = svcId;
  item->imageSize = imageSize;
  item->obsPath = obsPath;
  item->revision = revision;
  item->resultCallback = resultCallback;
  item->progressCallback = progressCallback;
  // A refusal is reported through the result callback; the request itself
  // always counts as made.
  m_downloader.downloadAsync(item.release());
  return true;
}

bool CFileTransManager::downloadProfile(const std::string& oid, ImageSize::type imageSize,
                                        const std::string& obsPath, const std::string& revision,
                                        DownloadResultCallback resultCallback, ProgressCallback progressCallback) {
  // The profile picture takes the caller's obsPath; the group picture below has none.
  return __downloadProfile(oid, SvcId::PROFILE, imageSize, obsPath, revision, resultCallback, progressCallback);
}

bool CFileTransManager::downloadGroupProfile(const std::string& oid, ImageSize::type imageSize,
                                             const std::string& revision, DownloadResultCallback resultCallback,
                                             ProgressCallback progressCallback) {
  // Group pictures have no obsPath parameter; an empty one goes into the item.
  return __downloadProfile(oid, SvcId::GROUP, imageSize, std::string(), revision, resultCallback,
                           progressCallback);
}

// Unlike the picture downloads, this passes on downloadAsync's answer, so a refused message
// download returns false.
bool CFileTransManager::__downloadMessage(const std::string& messageId, const std::string& oid,
                                          FMFileType::type fileType, ImageSize::type imageSize,
                                          const std::string& url, const std::string& savePath,
                                          DownloadResultCallback resultCallback, ProgressCallback progressCallback) {
  std::unique_ptr<FileDownloadItem> item(new FileDownloadItem);
  item->messageId = messageId;
  item->oid = oid;
  item->svcCode = SvcCode::TALK;
  item->svcId = SvcId::MESSAGE;
  item->fileType = fileType;
  item->imageSize = imageSize;
  // An empty url or savePath leaves the item's own value in place instead of overwriting it.
  if (!url.empty()) item->url = url;
  if (!savePath.empty()) item->savePath = savePath;
  item->resultCallback = resultCallback;
  item->progressCallback = progressCallback;
  return m_downloader.downloadAsync(item.release());
}

bool CFileTransManager::downloadImageMessage(const std::string& messageId, const std::string& oid,
                                             ImageSize::type imageSize, const std::string& savePath,
                                             DownloadResultCallback resultCallback,
                                             ProgressCallback progressCallback) {
  // Only image messages take a chosen size; the video, audio and file downloads below always ask
  // for ORIGINAL.
  return __downloadMessage(messageId, oid, FMFileType::IMAGE, imageSize, std::string(), savePath, resultCallback,
                           progressCallback);
}

bool CFileTransManager::downloadVideoMessage(const std::string& messageId, const std::string& oid,
                                             const std::string& savePath, DownloadResultCallback resultCallback,
                                             ProgressCallback progressCallback) {
  // Video messages have no url parameter; the item keeps its default url.
  return __downloadMessage(messageId, oid, FMFileType::VIDEO, ImageSize::ORIGINAL, std::string(), savePath,
                           resultCallback, progressCallback);
}

bool CFileTransManager::downloadAudioMessage(const std::string& messageId, const std::string& oid,
                                             const std::string& savePath, DownloadResultCallback resultCallback,
                                             ProgressCallback progressCallback) {
  // Audio messages, like video, go with ORIGINAL size and no url.
  return __downloadMessage(messageId, oid, FMFileType::AUDIO, ImageSize::ORIGINAL, std::string(), savePath,
                           resultCallback, progressCallback);
}

bool CFileTransManager::downloadFileMessage(const std::string& messageId, const std::string& oid,
                                            const std::string& savePath, DownloadResultCallback resultCallback,
                                            ProgressCallback progressCallback) {
  // The file download without a url; the overload below takes one.
  return __downloadMessage(messageId, oid, FMFileType::FILE, ImageSize::ORIGINAL, std::string(), savePath,
                           resultCallback, progressCallback);
}

bool CFileTransManager::downloadFileMessage(const std::string& messageId, const std::string& oid,
                                            const std::string& url, const std::string& savePath,
                                            DownloadResultCallback resultCallback,
                                            ProgressCallback progressCallback) {
  // The same file download, with a url that replaces the item's default when it is not empty.
  return __downloadMessage(messageId, oid, FMFileType::FILE, ImageSize::ORIGINAL, url, savePath, resultCallback,
                           progressCallback);
}

// External content carries no message id, service or file type; the url serves as its object id
// too.
bool CFileTransManager::downloadExternalContent(const std::string& url, DownloadResultCallback resultCallback,
                                                ProgressCallback progressCallback) {
  std::unique_ptr<FileDownloadItem> item(new FileDownloadItem);
  item->url = url;
  // Only this overload sets oid; the one below leaves it at the item's default.
  item->oid = url;
  item->resultCallback = resultCallback;
  item->progressCallback = progressCallback;
  return m_downloader.downloadAsync(item.release());
}

// Like the overload above, but with the caller's data set attached and no object id.
bool CFileTransManager::downloadExternalContent(const std::string& url, Brantel::CDataSet& userData,
                                                DownloadResultCallback resultCallback,
                                                ProgressCallback progressCallback) {
  std::unique_ptr<FileDownloadItem> item(new FileDownloadItem);
  item->url = url;
  item->userData = userData;  // shares the caller's data
  item->resultCallback = resultCallback;
  item->progressCallback = progressCallback;
  // The pipeline's answer is returned, as for the other external download.
  return m_downloader.downloadAsync(item.release());
}

// Computes the cache path without starting a download: a temporary item gets the fields a picture
// request would carry, its url is derived, and the free function maps the item to a path.
std::string CFileTransManager::buildLocalPath(const std::string& oid, SvcId::type svcId, SvcCode::type svcCode,
                                              ImageSize::type imageSize, const std::string& obsPath,
                                              const std::string& revision) {
  FileDownloadItem item;
  item.oid = oid;
  item.svcId = svcId;
  item.svcCode = svcCode;
  item.imageSize = imageSize;
  item.obsPath = obsPath;
  item.revision = revision;
  // The url is derived before the path is built, so the path function sees the item with the url a
  // download would have.
  item.url = buildUrl(&item);
  // Qualified with kavo:: so the free function is called and not this member of the same name.
  return kavo::buildLocalPath(&item);
}

// Shared by every upload; profile and group pictures pass an empty message id and an extraValue of
// 0.
bool CFileTransManager::__upload(const std::string& messageId, const std::string& oid, SvcId::type svcId,
                                 FMFileType::type fileType, const std::string& localPath,
                                 UploadResultCallback resultCallback, ProgressCallback progressCallback,
                                 long long extraValue) {
  std::unique_ptr<FileUploadItem> item(new FileUploadItem);
  item->messageId = messageId;
  item->oid = oid;
  item->svcCode = SvcCode::TALK;
  item->svcId = svcId;
  item->fileType = fileType;
  item->localPath = localPath;
  // Non-zero only when uploadFileMessage is given one; every other upload passes 0.
  item->extraValue = extraValue;
  item->resultCallback = resultCallback;
  item->progressCallback = progressCallback;
  // The uploader's answer is returned, so a refused upload gives false.
  return m_uploader.uploadAsync(item.release());
}

bool CFileTransManager::uploadProfile(const std::string& oid, const std::string& localPath,
                                      UploadResultCallback resultCallback, ProgressCallback progressCallback) {
  // A profile picture is always uploaded as an image, with no message id.
  return __upload(std::string(), oid, SvcId::PROFILE, FMFileType::IMAGE, localPath, resultCallback,
                  progressCallback, 0);
}

bool CFileTransManager::uploadGroupProfile(const std::string& oid, const std::string& localPath,
                                           UploadResultCallback resultCallback, ProgressCallback progressCallback) {
  // A group picture is uploaded the same way as a profile picture, under SvcId::GROUP.
  return __upload(std::string(), oid, SvcId::GROUP, FMFileType::IMAGE, localPath, resultCallback, progressCallback,
                  0);
}

bool CFileTransManager::uploadImageMessage(const std::string& messageId, const std::string& oid,
                                           const std::string& localPath, UploadResultCallback resultCallback,
                                           ProgressCallback progressCallback) {
  // Message uploads differ only in their file type; all use SvcId::MESSAGE.
  return __upload(messageId, oid, SvcId::MESSAGE, FMFileType::IMAGE, localPath, resultCallback, progressCallback,
                  0);
}

bool CFileTransManager::uploadVideoMessage(const std::string& messageId, const std::string& oid,
                                           const std::string& localPath, UploadResultCallback resultCallback,
                                           ProgressCallback progressCallback) {
  return __upload(messageId, oid, SvcId::MESSAGE, FMFileType::VIDEO, localPath, resultCallback, progressCallback,
                  0);
}

bool CFileTransManager::uploadAudioMessage(const std::string& messageId, const std::string& oid,
                                           const std::string& localPath, UploadResultCallback resultCallback,
                                           ProgressCallback progressCallback) {
  return __upload(messageId, oid, SvcId::MESSAGE, FMFileType::AUDIO, localPath, resultCallback, progressCallback,
                  0);
}

bool CFileTransManager::uploadFileMessage(const std::string& messageId, const std::string& oid,
                                          const std::string& localPath, UploadResultCallback resultCallback,
                                          ProgressCallback progressCallback, long long extraValue) {
  // The only upload that passes the caller's extraValue on.
  return __upload(messageId, oid, SvcId::MESSAGE, FMFileType::FILE, localPath, resultCallback, progressCallback,
                  extraValue);
}

bool CFileTransManager::copyFileMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid,
                                        const std::string& toMid, CopyResultCallback resultCallback,
                                        long long audioLength) {
  // The copies differ only in the file type given to the provider; audioLength is passed for every
  // type, not only audio.
  return m_infoProvider.copyFileToTalk(FMFileType::FILE, svcCode, svcId, oid, toMid, resultCallback, audioLength);
}

bool CFileTransManager::copyImageMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid,
                                         const std::string& toMid, CopyResultCallback resultCallback,
                                         long long audioLength) {
  // Same call as the file copy, with FMFileType::IMAGE.
  return m_infoProvider.copyFileToTalk(FMFileType::IMAGE, svcCode, svcId, oid, toMid, resultCallback, audioLength);
}

bool CFileTransManager::copyAudioMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid,
                                         const std::string& toMid, CopyResultCallback resultCallback,
                                         long long audioLength) {
  // Same call, with FMFileType::AUDIO.
  return m_infoProvider.copyFileToTalk(FMFileType::AUDIO, svcCode, svcId, oid, toMid, resultCallback, audioLength);
}

bool CFileTransManager::copyVideoMessage(SvcCode::type svcCode, SvcId::type svcId, const std::string& oid,
                                         const std::string& toMid, CopyResultCallback resultCallback,
                                         long long audioLength) {
  // Same call, with FMFileType::VIDEO.
  return m_infoProvider.copyFileToTalk(FMFileType::VIDEO, svcCode, svcId, oid, toMid, resultCallback, audioLength);
}

bool CFileTransManager::checkUploadMeta(const std::string& localPath, std::string& oid) {
  // Answered by the uploader alone; oid is filled as an output parameter.
  return m_uploader.checkUploadMeta(localPath, oid);
}

bool CFileTransManager::getFileInfo(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                                    FileTransResultCallback resultCallback) {
  // This and the calls below are passed to the information provider unchanged, and its answer is
  // returned.
  return m_infoProvider.getFileInfo(oid, svcCode, svcId, resultCallback);
}

bool CFileTransManager::getFileInfo(const std::string& oid, const std::string& path,
                                    FileTransResultCallback resultCallback) {
  // This overload looks the object up by id and path instead of by service code and id.
  return m_infoProvider.getFileInfo(oid, path, resultCallback);
}

bool CFileTransManager::getFileInfo(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                                    Brantel::CDataSet& result) {
  // Takes a data set to fill instead of a result callback.
  return m_infoProvider.getFileInfo(oid, svcCode, svcId, result);
}

bool CFileTransManager::getRtsUrl(const std::string& oid, SvcCode::type svcCode, SvcId::type svcId,
                                  const std::string& applicationVersion, FileTransResultCallback resultCallback) {
  // applicationVersion is passed through unchanged.
  return m_infoProvider.getRtsUrl(oid, svcCode, svcId, applicationVersion, resultCallback);
}

// Clears every file session of the uploader, then the downloader; each pipeline's hook runs for
// every object id it had linked.
void CFileTransManager::onSessionClosed() {
  m_uploader.clear();
  m_downloader.clear();
}

// Sums the selected pipelines' counts for the message; for example, with both bits set, 2
// downloads and 1 upload give 3. With neither bit set the result is 0.
int CFileTransManager::getFileSessionCount(FileSessionType::Type type, const std::string& messageId) {
  std::size_t count = 0;
  if (HasBit(type, FileSessionType::DOWNLOAD)) count += m_downloader.getFileSessionCount(messageId);
  if (HasBit(type, FileSessionType::UPLOAD)) count += m_uploader.getFileSessionCount(messageId);
  // The std::size_t sum is narrowed to the interface's int.
  return static_cast<int>(count);
}

void CFileTransManager::clearFileSession(FileSessionType::Type type, const std::string& messageId) {
  // Each selected pipeline runs its hook for the message's object ids, then drops them; with
  // neither bit set nothing happens.
  if (HasBit(type, FileSessionType::DOWNLOAD)) m_downloader.clearFileSessionMap(messageId);
  if (HasBit(type, FileSessionType::UPLOAD)) m_uploader.clearFileSessionMap(messageId);
}

// Nothing is cleaned while the downloader has any file session, for any message.
void CFileTransManager::cleanCacheFiles(long maxAge) {
  // Message downloads write their partial files while they run; other
  // downloads may be running too, so their partial files are kept by name.
  if (m_downloader.hasFileSessions()) return;
  // maxAge is passed on unchanged, together with the partial files the cleaner must leave in
  // place.
  m_cleaner.clean(maxAge, m_downloader.partialFileNames());
}

// Each call returns the same manager until releaseInstance deletes it.
CFileTransManager* CFileTransManagerFactory::getInstance() { return CSingletonT<CFileTransManager>::Instance(); }

// Deletes the manager, so its pipelines drop their pending transfers; pointers taken from
// getInstance must not be used afterwards.
void CFileTransManagerFactory::releaseInstance() { CSingletonT<CFileTransManager>::Destroy(); }

}  // namespace kavo
