// The shared parts of the translator interfaces: the unlinking of a handler
// and its translator.
#include <Brantel/Translator.h>

namespace Brantel {

ITranslator::~ITranslator() = default;

ITranslatorEvent::ITranslatorEvent() : m_ppTranslatorHandler(nullptr) {}

ITranslatorEvent::~ITranslatorEvent() {
  if (m_ppTranslatorHandler != nullptr && *m_ppTranslatorHandler == this) *m_ppTranslatorHandler = nullptr;
  m_ppTranslatorHandler = nullptr;
}

void ITranslatorEvent::AttachTranslatorReference(ITranslatorEvent** reference) {
  if (m_ppTranslatorHandler == reference) return;
  // One back reference only: a translator still pointing at this handler
  // would be left with a dangling pointer once the handler goes.
  if (m_ppTranslatorHandler != nullptr && *m_ppTranslatorHandler == this) *m_ppTranslatorHandler = nullptr;
  m_ppTranslatorHandler = reference;
}

void ITranslatorEvent::DetachTranslatorReference(ITranslatorEvent** reference) {
  if (m_ppTranslatorHandler == reference) m_ppTranslatorHandler = nullptr;
}

}  // namespace Brantel
