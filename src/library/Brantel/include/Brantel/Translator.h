#pragma once
// The interface of the command packet translators (JSON and PML) and of the
// hooks that a client application attaches to one.
//
// A translator turns a dataset into one framed packet (CreateStream) and the
// bytes received on the application's stream back into datasets
// (ParseStream), handing every decoded dataset to its receive hook
// OnReceiveData, which the application implements by deriving.
//
// Ownership: a translator does not own its event handler. Handler and
// translator unlink each other when either goes away first: the handler keeps
// the address of the translator's handler reference and clears it in its
// destructor; the translator clears the handler's back reference in its own.
// A handler serves one translator at a time.
//
// Threading: a translator is fed from one thread. Every hook runs on the
// thread that called ParseStream or CreateStream. Clear may be called from
// another thread only between those calls.

#include <Brantel/Export.h>

namespace Brantel {

class CDataSet;
class CStreamBuffer;
class ITranslatorEvent;

class BRANTEL_API ITranslator {
 public:
  virtual ~ITranslator();

  // Feeds received bytes; decodes every complete frame and calls
  // OnReceiveData for each packet, in stream order. False for bad arguments,
  // a corrupt frame header or a packet that fails to decode; everything
  // buffered is then discarded.
  virtual bool ParseStream(const char* data, int size) = 0;
  // Replaces the contents of output with one complete frame built from the
  // dataset.
  virtual bool CreateStream(CDataSet& dataset, CStreamBuffer& output) = 0;
  virtual void SetTranslatorEventHandler(ITranslatorEvent* handler) = 0;
  // The host's receive hook: once for every decoded packet, inside
  // ParseStream.
  virtual void OnReceiveData(CDataSet& dataset) = 0;
  // Empties the receive buffer.
  virtual void Clear() = 0;
};

class BRANTEL_API ITranslatorEvent {
 public:
  ITranslatorEvent();
  // Clears the handler reference of the translator it is attached to.
  virtual ~ITranslatorEvent();

  ITranslatorEvent(const ITranslatorEvent&) = delete;
  ITranslatorEvent& operator=(const ITranslatorEvent&) = delete;

  // The decrypted content of a received packet. Returning false skips its
  // decoding; the packet then counts as handled.
  virtual bool OnParseData(const char* data, int size) = 0;
  // A received packet has been handled (decoded, skipped, or failed after
  // its content was reached).
  virtual void OnParseEnd() = 0;
  // A packet is about to be built from this dataset.
  virtual void OnCreateBegin(CDataSet& dataset) = 0;
  // A packet was built.
  virtual void OnCreateEnd() = 0;

  // Used by translators: links this handler to a translator's handler
  // reference (null unlinks). A handler linked elsewhere is first removed
  // from that translator.
  void AttachTranslatorReference(ITranslatorEvent** reference);
  // Unlinks when `reference` is the one this handler is linked to.
  void DetachTranslatorReference(ITranslatorEvent** reference);

 private:
  ITranslatorEvent** m_ppTranslatorHandler;
};

}  // namespace Brantel
