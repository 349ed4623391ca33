// Deep copies of values, lists and maps: every list, map and byte buffer is
// copied at every depth; numbers and texts share their records, which never
// change once made.

#include <Brantel/StreamBuffer.h>
#include <Brantel/Variant.h>

namespace Brantel {

CVariant CVariant::deepClone() const {
  switch (GetVariantType()) {
    case VDT_LIST: return CVariant(listVal().deepClone());
    case VDT_TREE: return CVariant(mapVal().deepClone());
    case VDT_BINARY: return CVariant(binaryVal().clone());
    default: return *this;
  }
}

CVariantList CVariantList::deepClone() const {
  CVariantList copy;
  copy.reserve(size());
  for (const CVariant& element : *this) copy.push_back(element.deepClone());
  return copy;
}

CVariantMap CVariantMap::deepClone() const {
  CVariantMap copy;
  for (const auto& entry : *this) copy.SetAt(entry.first, entry.second.deepClone());
  return copy;
}

}  // namespace Brantel
