/*
 * Makes transfer managers on request: each create call returns a new heap object, legacy or
 * current kind, that the caller owns and deletes.
 */
#include "transfer/FileTransService.h"

#include "transfer/FileTransManager.h"
#include "transfer/FileTransManagerOld.h"

namespace kavo {

CFileTransService::CFileTransService() {}

CFileTransService::~CFileTransService() {}

IFileTransManagerOld* CFileTransService::createFileTransManagerOld() { return new CFileTransManagerOld(); }

IFileTransManager* CFileTransService::createFileTransManager() { return new CFileTransManager(); }

}  // namespace kavo
