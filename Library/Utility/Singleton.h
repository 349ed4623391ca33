#pragma once
// The process-wide instance holder shared by both modules. Each module compiles
// its own copy of this template (the modules are loaded with RTLD_LOCAL and
// hidden visibility), so each module has its own instances.
//
// Threading: no lock is taken; the first Instance() of a class must not run on
// two threads at once. The owner deletes the instance first and clears the
// pointer afterwards (Destroy does both).
#include <cassert>

template <class T>
class CSingletonT {
 public:
  static T* Instance() {
    if (!m_sInstance) m_sInstance = new T;
    return m_sInstance;
  }
  // Deletes the instance, if any, and clears the pointer.
  static void Destroy() {
    if (m_sInstance) {
      delete m_sInstance;
      m_sInstance = nullptr;
    }
  }

  static T* m_sInstance;

 protected:
  CSingletonT() { assert(!m_sInstance); }
  ~CSingletonT() { assert(m_sInstance); }
};

template <class T>
T* CSingletonT<T>::m_sInstance = nullptr;
