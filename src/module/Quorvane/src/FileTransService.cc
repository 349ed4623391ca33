/*
 * Each factory call creates a new transfer manager of the matching kind.
 */
#include "FileTransService.h"

#include "FileTransManager.h"
#include "FileTransManagerOld.h"

namespace kavo {

CFileTransService::CFileTransService() {}

CFileTransService::~CFileTransService() {}

IFileTransManagerOld* CFileTransService::createFileTransManagerOld() { return new CFileTransManagerOld(); }

IFileTransManager* CFileTransService::createFileTransManager() { return new CFileTransManager(); }

}  // namespace kavo
