#pragma once
// The liveness token. An object that may be destroyed while others still hold
// its address (a listener, the target of a callback) derives from
// CInstanceValidator; a holder keeps a weak reference to the token beside the
// plain pointer and uses the pointer only while the token has not expired.
//
// Lifetime: the token is created in the CInstanceValidator constructor and
// released in its destructor; from then on every weak reference taken from it
// reports it as expired. The object is the token's only owner: a copy of the
// object gets a token of its own, and assignment keeps each object's token, so
// one object's death never hides behind another's.
//
// Threading: taking a weak reference and testing it are safe from any thread,
// but the check does not keep the object alive: it protects against calls
// after the object's destruction on the thread that also destroys it.

#include <Brantel/Export.h>

#include <memory>

namespace Brantel {

class BRANTEL_API CInstanceValidator {
 public:
  CInstanceValidator() : m_spValidator(std::make_shared<char>(0)) {}
  CInstanceValidator(const CInstanceValidator&) : m_spValidator(std::make_shared<char>(0)) {}
  CInstanceValidator& operator=(const CInstanceValidator&) { return *this; }
  virtual ~CInstanceValidator() { m_spValidator.reset(); }

  // A weak reference to this object's token.
  std::weak_ptr<char> GetValidator() const { return m_spValidator; }

 protected:
  // The token: sole owner of a one-byte allocation.
  std::shared_ptr<char> m_spValidator;
};

}  // namespace Brantel
