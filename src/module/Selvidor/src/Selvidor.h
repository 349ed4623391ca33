#pragma once
// The storage module object: the module skeleton plus the one service the
// module hands out by identifier (the data service) and the order in which
// the module is taken down.
#include <SharedModule.h>

namespace kavo {

class CSelvidor : public CSharedModule<CSelvidor> {
 public:
  CSelvidor();
  ~CSelvidor() override;

  // Stores the core, registers the listener and creates the data service;
  // false for a null core.
  bool Initialize(ICoreService* core) override;
  // Unregisters the listener when a core is stored.
  void Finalize() override;
  // The data service for IID_DATA_SERVICE (created on first query, also
  // before Initialize); null for any other identifier.
  void* QueryService(const _SERVICE_ID& id) override;
};

// The exported Finalize: writes and deletes the data service, finalizes and
// deletes the module object, then closes every pooled connection.
void FinalizeModule();

}  // namespace kavo
