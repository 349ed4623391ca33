#include "FileTransService.h"

#include <Brantel/Logger.h>

#include "FileTransManager.h"

namespace kavo {

CFileTransService::CFileTransService() {}

CFileTransService::~CFileTransService() {}

IFileTransManagerOld* CFileTransService::createFileTransManagerOld() {
  BRANTEL_LOG(5, "createFileTransManagerOld: no legacy file-transfer manager in this module");
  return nullptr;
}

IFileTransManager* CFileTransService::createFileTransManager() { return new CFileTransManager(); }

}  // namespace kavo
