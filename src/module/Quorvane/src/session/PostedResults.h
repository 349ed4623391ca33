#pragma once
// What a worker thread posts to the host's main thread through a safe
// invoker, kept by its poster until it is delivered. A delivery that never
// comes (the invoker or the poster deleted first) leaks nothing: what is
// still kept goes with the keeper. The pointer handed to the invoker is only
// looked up, never followed, so a late or foreign delivery finds nothing.
//
// Thread safety: every member may be called from any thread.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace kavo {
namespace thrift {

template <class T>
class CPostedResults {
 public:
  // Keeps `result`; the pointer to hand to the invoker.
  T* Keep(std::unique_ptr<T> result) {
    T* posted = result.get();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kept.emplace(posted, std::move(result));
    return posted;
  }
  // The kept result that `posted` names, no longer kept; null when it names
  // none (taken before, or never kept).
  std::unique_ptr<T> Take(void* posted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_kept.find(static_cast<T*>(posted));
    if (it == m_kept.end()) return nullptr;
    std::unique_ptr<T> result = std::move(it->second);
    m_kept.erase(it);
    return result;
  }
  std::size_t Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept.size();
  }
  // Frees what is kept, outside the lock.
  void Clear() {
    std::map<T*, std::unique_ptr<T>> kept;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      kept.swap(m_kept);
    }
  }

 private:
  mutable std::mutex m_mutex;
  std::map<T*, std::unique_ptr<T>> m_kept;
};

}  // namespace thrift
}  // namespace kavo
