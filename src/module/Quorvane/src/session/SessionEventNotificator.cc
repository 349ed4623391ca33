/*
 * Each method turns one session or QR-code session event into one call per live listener, by
 * wrapping the matching interface call in a lambda and handing it to the list's iteration helper.
 * The two closing notices go over a new copy of the list; all the others go over the shared cached
 * one.
 */
#include "session/SessionEventNotificator.h"

namespace kavo {
namespace thrift {

void CQRSessionEventNotificator::notifyCreated() {
  forEachListener([](IQRSessionEvent* l) { l->OnQRSessionCreated(); });
}

void CQRSessionEventNotificator::notifyUpdate(Brantel::CDataSet& data) {
  // The lambda captures data by reference, so the dataset itself is not copied into it.
  forEachListener([&data](IQRSessionEvent* l) { l->Update(data); });
}

void CQRSessionEventNotificator::notifyClosed(int code) {
  // Unlike the other notices, this one neither reads nor replaces the cached copy.
  forEachListenerOfFreshCopy([code](IQRSessionEvent* l) { l->OnQRSessionClosed(code); });
}

void CSessionEventNotificator::notifyUpdate(Brantel::CDataSet& data) {
  forEachListener([&data](ISessionEvent* l) { l->Update(data); });
}

void CSessionEventNotificator::notifySessionCreated(const char* mid) {
  // Only the pointer is captured: the caller's string must stay alive and unchanged until every
  // listener has returned.
  forEachListener([mid](ISessionEvent* l) { l->OnSessionCreated(mid); });
}

void CSessionEventNotificator::notifySessionRecovered() {
  forEachListener([](ISessionEvent* l) { l->OnSessionRecovered(); });
}

void CSessionEventNotificator::notifySessionClosed(SessionCloseType reason) {
  forEachListenerOfFreshCopy([reason](ISessionEvent* l) { l->OnSessionClosed(reason); });
}

void CSessionEventNotificator::notifySessionRecovering(int count) {
  forEachListener([count](ISessionEvent* l) { l->OnSessionRecovering(count); });
}

void CSessionEventNotificator::notifySessionRevisionUpdated(long long revision, long long globalRevision) {
  forEachListener([=](ISessionEvent* l) { l->OnSessionRevisionUpdated(revision, globalRevision); });
}

void CSessionEventNotificator::notifySessionAccessTokenUpdated(const char* token) {
  // As with mid, only the pointer is captured.
  forEachListener([token](ISessionEvent* l) { l->OnSessionAccessTokenUpdated(token); });
}

void CSessionEventNotificator::notifySessionCertificateCreated(const char* certificate) {
  forEachListener([certificate](ISessionEvent* l) { l->OnSessionCertificateCreated(certificate); });
}

void CSessionEventNotificator::notifySessionConnectionInfoUpdated(int info) {
  forEachListener([info](ISessionEvent* l) { l->OnSessionConnectionInfoUpdated(info); });
}

void CSessionEventNotificator::notifySessionErrorOccured(int code) {
  forEachListener([code](ISessionEvent* l) { l->OnSessionErrorOccured(code); });
}

}  // namespace thrift
}  // namespace kavo
