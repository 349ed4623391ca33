#include "FileTransService.h"

#include <Brantel/Logger.h>

namespace kavo {

CFileTransService::CFileTransService() {}

CFileTransService::~CFileTransService() {}

IFileTransManagerOld* CFileTransService::createFileTransManagerOld() {
  BRANTEL_LOG(5, "createFileTransManagerOld: no legacy file-transfer manager in this module");
  return nullptr;
}

IFileTransManager* CFileTransService::createFileTransManager() {
  BRANTEL_LOG(5, "createFileTransManager: no file-transfer manager in this module");
  return nullptr;
}

CFileTransManager::CFileTransManager() {}

CFileTransManager::~CFileTransManager() {}

bool CFileTransManager::initialize(const std::string& token) {
  if (token.empty()) return false;
  m_strAuthToken = token;
  return true;
}

CFileTransManager* CFileTransManagerFactory::getInstance() { return CSingletonT<CFileTransManager>::Instance(); }

void CFileTransManagerFactory::releaseInstance() { CSingletonT<CFileTransManager>::Destroy(); }

}  // namespace kavo
