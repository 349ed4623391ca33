#include "BackgroundTask.h"

namespace kavo {

CBackgroundTask::CBackgroundTask(IDataService* service, BackgroundTaskType type)
    : m_service(service), m_type(type) {}

CBackgroundTask::~CBackgroundTask() {}

void CBackgroundTask::setSerializer(IDataSerializer* s) {
  if (!s) return;
  m_tableName = s->getTableName();
  m_version = s->getTableVersion();
  // Handles sharing the rows, indexes and locks; the counters are the
  // task's own (a copy would read the model's counters, which the client may
  // be writing from another thread).
  m_data = s->getData().share();
  m_updated = s->getUpdatedData().share();
  m_removed = s->getRemovedData().share();
}

void CBackgroundTask::Run() {
  if (m_type == kBackgroundSave && m_service) m_service->saveData(this);
}

void CBackgroundTask::Stop() {}

void CBackgroundTask::updatePrimaryKey(long long oldKey, long long newKey) { m_data.updatePrimaryKey(oldKey, newKey); }

}  // namespace kavo
