/*
 * Loads the storage module with the host core, asks it for its data service, opens a database
 * named after the demo under the host's container, saves one note and loads it back, printing each
 * step. NoteModel is the serializer the service reads and fills: a new note goes into the data set
 * and, marked with the insert flag, into the updated set. Any failure sets the result to 1, but
 * logout still runs once login succeeded, and Finalize runs once Initialize succeeded.
 */
#include "StorageDemo.h"

#include <cstdio>

#include <Brantel/FolderProvider.h>
#include <Selvidor/IDataService.h>

#include "ModuleLoader.h"

namespace {

const char kContainer[] = "BrantelHost";
const char kDatabase[] = "storage_demo";

// A small model object: one table of notes.
class NoteModel : public kavo::IDataSerializer {
 public:
  std::string getTableVersion() override { return "1"; }
  std::string getTableName() override { return "demo_notes"; }
  kavo::CRecordSet& getData() override { return m_data; }
  kavo::CRecordSet& getUpdatedData() override { return m_updated; }
  kavo::CRecordSet& getRemovedData() override { return m_removed; }
  void updatePrimaryKey(long long oldKey, long long newKey) override { m_data.updatePrimaryKey(oldKey, newKey); }

  // The insert flag is added only after the record has gone into m_data, and before it goes into
  // m_updated. The record returned is the flagged one.
  kavo::CRecord AddNote(const std::string& title, int stars) {
    kavo::CRecord record;
    record.AddData("title", Brantel::CVariant(title));
    record.AddData("stars", Brantel::CVariant(stars));
    m_data.push_back(record);
    record.AddOptionalData(kavo::kInsertFlag, Brantel::CVariant(true));
    m_updated.push_back(record);
    return record;
  }

 private:
  kavo::CRecordSet m_data, m_updated, m_removed;
};

// Prints the failed step and returns 1, so a caller can write `return Fail(...)` or `result =
// Fail(...)`.
int Fail(const char* what) {
  std::printf("storage: failed: %s\n", what);
  return 1;
}

}  // namespace

int RunStorageDemo(host::CHostCore& core, const std::string& selvidorPath) {
  host::CModuleLoader module;
  // A module that fails to load is never initialised or finalised, so this path returns at once.
  if (!module.Load(selvidorPath)) {
    std::printf("storage: cannot load %s: %s\n", selvidorPath.c_str(), module.Error().c_str());
    return 1;
  }
  if (!module.Initialize(&core)) return Fail("Initialize");
  std::printf("storage: loaded %s\n", selvidorPath.c_str());

  int result = 0;
  auto* service = static_cast<kavo::IDataService*>(module.QueryService(&kavo::IID_DATA_SERVICE));
  if (!service) {
    result = Fail("QueryService(IID_DATA_SERVICE)");
  } else {
    service->initialize(kContainer);
    if (!service->login(kDatabase)) {
      result = Fail("login");
    } else {
      std::printf("storage: database %s/Containers/%s/Data/%s.db\n",
                  Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY).c_str(), kContainer, kDatabase);
      NoteModel saved;
      kavo::CRecord note = saved.AddNote("hello from the stand-in host", 5);
      if (!service->saveData(&saved)) {
        result = Fail("saveData");
      } else {
        std::printf("storage: saved note with key %lld\n",
                    static_cast<long long>(note.GetOptionalData(kavo::kPrimaryKeyName).int64Val()));
        NoteModel loaded;
        if (!service->loadData(&loaded)) {
          result = Fail("loadData");
        } else {
          // The first record loaded is printed as the newest.
          kavo::CRecord first = loaded.getData().getRecords().front();
          std::printf("storage: loaded %zu notes, newest: key %lld, \"%s\", %lld stars\n",
                      loaded.getData().size(),
                      static_cast<long long>(first.GetOptionalData(kavo::kPrimaryKeyName).int64Val()),
                      first.GetAt("title").toString().c_str(), static_cast<long long>(first.GetAt("stars").int64Val()));
        }
      }
      // Reached after a save or a load failure too, whenever login succeeded.
      service->logout();
    }
  }
  // Every path past a successful Initialize ends here, so the module is finalised even when the
  // service, login, save or load failed.
  module.Finalize();
  std::printf("storage: finalized\n");
  return result;
}
