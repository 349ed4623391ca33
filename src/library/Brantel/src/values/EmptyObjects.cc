// The shared empty objects handed out by accessors that have nothing else to
// return. Each thread has its own set, so a caller that writes into one (or
// reads one while another call empties it) never races with another thread;
// every call drops whatever the handle held before, so readers always get an
// empty object. Dropping the handle rather than clearing its container leaves
// alone any container that a caller copied out of it.

#include <Brantel/Variant.h>

#include <Brantel/DataSet.h>
#include <Brantel/StreamBuffer.h>

Brantel::CVariant& get_empty_variant() {
  thread_local Brantel::CVariant empty;
  empty = Brantel::CVariant();
  return empty;
}

Brantel::CVariantList& get_empty_vlist() {
  thread_local Brantel::CVariantList empty;
  empty = Brantel::CVariantList();
  return empty;
}

Brantel::CVariantMap& get_empty_vmap() {
  thread_local Brantel::CVariantMap empty;
  empty = Brantel::CVariantMap();
  return empty;
}

Brantel::CStreamBuffer& get_empty_streambuffer() {
  thread_local Brantel::CStreamBuffer empty;
  empty.Clear();
  return empty;
}

Brantel::CDataSet& get_empty_dataset() {
  thread_local Brantel::CDataSet empty;
  empty.Clear();
  return empty;
}
