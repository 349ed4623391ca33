/*
 * Builds the worker's HTTP client and invoker, both reporting to this worker.
 */
#include "transfer/FileQueueWorkerBase.h"

#include <Brantel/HttpClientFactory.h>

#include "Quorvane.h"

namespace kavo {

// Starts at serial 0, not sending, with no percent reported yet.
CFileQueueWorkerBase::CFileQueueWorkerBase()
    : m_pClient(Brantel::CHttpClientFactory::CreateHttpClient(this)),
      m_pInvoker(CreateHostSafeInvoker(this)),
      m_nSerial(0),
      m_bSending(false),
      m_nLastPercent(-1) {}

}  // namespace kavo
