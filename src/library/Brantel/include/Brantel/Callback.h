#pragma once
// Completion callbacks. Work finishes on other threads and later than it was
// asked for; the caller hands a callback, held through a std::shared_ptr to
// one of the ICallback_N interfaces, with its request, and the callback is
// called with the result. An empty pointer means that nobody is told.
//
// Ownership: a callback is freed through its virtual destructor when the last
// shared pointer to it goes, by whichever holder that is.
//
// CCallback_1 and CCallback_2 bind a callback to a member function of an
// object derived from CInstanceValidator. The object is not owned: the
// callback keeps a weak reference to its liveness token and does nothing once
// the object is gone, so a callback may safely outlive its target.
//
// Threading: nothing here takes a lock. The liveness check does not keep the
// target alive; callbacks are delivered on the thread that also destroys
// their targets.

#include <Brantel/Export.h>
#include <Brantel/InstanceValidator.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace Brantel {

// The root of the callback family.
class BRANTEL_API ICallbackBase {
 public:
  virtual ~ICallbackBase() {}
};

template <typename A1>
class BRANTEL_API ICallback_1 : public ICallbackBase {
 public:
  virtual void call(A1 a1) = 0;
};

template <typename A1, typename A2>
class BRANTEL_API ICallback_2 : public ICallbackBase {
 public:
  virtual void call(A1 a1, A2 a2) = 0;
};

template <typename A1, typename A2, typename A3>
class BRANTEL_API ICallback_3 : public ICallbackBase {
 public:
  virtual void call(A1 a1, A2 a2, A3 a3) = 0;
};

// There is no four-argument form.
template <typename A1, typename A2, typename A3, typename A4, typename A5>
class BRANTEL_API ICallback_5 : public ICallbackBase {
 public:
  virtual void call(A1 a1, A2 a2, A3 a3, A4 a4, A5 a5) = 0;
};

// Calls target->*function(a1) while the target lives. Arguments are passed on
// as received (references stay references).
template <typename T, typename A1>
class BRANTEL_API CCallback_1 : public ICallback_1<A1> {
  static_assert(std::is_base_of<CInstanceValidator, T>::value,
                "the target of a CCallback_1 must carry a CInstanceValidator");

 public:
  typedef void (T::*Function)(A1);

  CCallback_1(T* target, Function function)
      : m_function(function),
        m_target(target),
        m_validator(target ? static_cast<const CInstanceValidator*>(target)->GetValidator()
                           : std::weak_ptr<char>()) {}

  void call(A1 a1) override {
    if (m_target == nullptr || m_function == nullptr || m_validator.expired()) return;
    (m_target->*m_function)(std::forward<A1>(a1));
  }

 private:
  Function m_function;
  T* m_target;
  std::weak_ptr<char> m_validator;
};

// Calls target->*function(a1, a2) while the target lives.
template <typename T, typename A1, typename A2>
class BRANTEL_API CCallback_2 : public ICallback_2<A1, A2> {
  static_assert(std::is_base_of<CInstanceValidator, T>::value,
                "the target of a CCallback_2 must carry a CInstanceValidator");

 public:
  typedef void (T::*Function)(A1, A2);

  CCallback_2(T* target, Function function)
      : m_function(function),
        m_target(target),
        m_validator(target ? static_cast<const CInstanceValidator*>(target)->GetValidator()
                           : std::weak_ptr<char>()) {}

  void call(A1 a1, A2 a2) override {
    if (m_target == nullptr || m_function == nullptr || m_validator.expired()) return;
    (m_target->*m_function)(std::forward<A1>(a1), std::forward<A2>(a2));
  }

 private:
  Function m_function;
  T* m_target;
  std::weak_ptr<char> m_validator;
};

}  // namespace Brantel
