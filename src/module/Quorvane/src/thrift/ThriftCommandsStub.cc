// TEMPORARY: stands in for ThriftCommands.cc until it lands, so that the
// module and the commander's test link. The commands are built and filled as
// the header says; execute makes no call and returns the command id only.
// Drop this file when ThriftCommands.cc is on the branch.
#include "thrift/ThriftCommands.h"

#include "protocol/gateway_services.h"

namespace kavo {
namespace thrift {

// Command templates and the command classes of ThriftCommands.h are built here without sending
// anything. makeClient gives no client, each command's call body is empty, and execute answers
// with a result made from the command id. The constructors of every KAVO_THRIFT_COMMANDS entry
// pass id, worker and path to their base. The initialize methods store their arguments, and two of
// them fill a DeviceInfo with fixed values. CFetchNotificationItems holds a list of callbacks and
// calls every non-null one with the result.
template <class Client>
CServiceCommand<Client>::CServiceCommand(int commandId, WorkerType worker, const char* path)
    : m_nCommandId(commandId), m_eWorker(worker), m_pszPath(path) {}

template <class Client>
CServiceCommand<Client>::~CServiceCommand() {}

template <class Client>
Client* CServiceCommand<Client>::makeClient(Brantel::IHttpClient*) {
  return nullptr;
}

// Nothing is added to the result here; it is built from the command id alone.
template <class Client>
CKavoDataSet CServiceCommand<Client>::execute(Brantel::IHttpClient*) {
  return CKavoDataSet(m_nCommandId);
}

// The callback is called only when one was set; an empty pointer means no call.
template <class Client>
void CServiceCallbackCommand<Client>::executeCustomCallback(CKavoDataSet& result) {
  if (m_spCallback) m_spCallback->OnCommandResult(result);
}

// The member templates are defined only in this file, so every client type a command uses must be
// instantiated here or other files fail to link.
template class CServiceCommand<bramso::thriftv1::TalkServiceClient>;
template class CServiceCommand<bramso::thriftv1::ChannelServiceClient>;
template class CServiceCommand<bramso::thriftv1::ShopServiceClient>;
template class CServiceCommand<bramso::thriftv1::BuddyServiceClient>;
template class CServiceCallbackCommand<bramso::thriftv1::TalkServiceClient>;
template class CServiceCallbackCommand<bramso::thriftv1::ChannelServiceClient>;
template class CServiceCallbackCommand<bramso::thriftv1::ShopServiceClient>;
template class CServiceCallbackCommand<bramso::thriftv1::BuddyServiceClient>;

// Applied to each entry of KAVO_THRIFT_COMMANDS; token pasting turns a service such as Talk into
// TalkServiceClient, and the callback argument is not used.
#define KAVO_STUB_COMMAND(cls, id, worker, path, service, callback)                      \
  cls::cls() : Base(id, worker, path) {}                                                 \
  void cls::call(bramso::thriftv1::service##ServiceClient&, CKavoDataSet&, Brantel::IHttpClient*) {}
KAVO_THRIFT_COMMANDS(KAVO_STUB_COMMAND)
#undef KAVO_STUB_COMMAND

namespace {

void FillDeviceInfo(bramso::thriftv1::DeviceInfo& info, const char* systemName,
                    bramso::thriftv1::ApplicationType::type applicationType) {
  info.deviceName = "XDeviceEmulator";
  info.systemName = systemName;
  info.systemVersion = "7.10.7720";
  info.model = "";
  info.carrierCode = bramso::thriftv1::CarrierCode::NOT_SPECIFIED;
  info.carrierName = "NOT_SPECIFIED";
  info.applicationType = applicationType;
  // Thrift writes an optional field only when its __isset flag is set, so all seven fields are
  // marked, the empty model included.
  info.__isset.deviceName = info.__isset.systemName = info.__isset.systemVersion = info.__isset.model = true;
  info.__isset.carrierCode = info.__isset.carrierName = info.__isset.applicationType = true;
}

}  // namespace

void CStartVerification::initialize(const std::string& region, CarrierCode::type carrier, const std::string& phone,
                                    const std::string& udidHash) {
  m_strRegion = region;
  m_eCarrier = carrier;
  m_strPhone = phone;
  m_strUdidHash = udidHash;
  // This command reports a desktop application type, while CRegisterDeviceWithoutPhoneNumber below
  // reports a phone one.
  FillDeviceInfo(m_deviceInfo, "Windows 7", bramso::thriftv1::ApplicationType::DESKTOPWIN);
}

void CRegisterDeviceWithoutPhoneNumber::initialize(const std::string& region, const std::string& udidHash) {
  m_strRegion = region;
  m_strUdidHash = udidHash;
  FillDeviceInfo(m_deviceInfo, "WindowsPhone", bramso::thriftv1::ApplicationType::WINPHONE);
}

void CGetConfigurations::initialize(long long revision, const std::string& regionOfUsim,
                                    const std::string& regionOfTelephone, const std::string& regionOfLocale,
                                    const std::string& carrier, std::shared_ptr<ICmdCallback> callback) {
  m_llRevision = revision;
  m_strRegionOfUsim = regionOfUsim;
  m_strRegionOfTelephone = regionOfTelephone;
  m_strRegionOfLocale = regionOfLocale;
  m_strCarrier = carrier;
  // The callback is moved on to the base through setCallback.
  setCallback(std::move(callback));
}

// True when at least one stored callback is non-null; an empty list, or one of null entries only,
// gives false.
bool CFetchNotificationItems::isCustomCallback() {
  for (const auto& callback : m_callbacks) {
    if (callback) return true;
  }
  return false;
}

// Only the first callback is returned, even a null one; an empty list gives null.
std::shared_ptr<ICmdCallback> CFetchNotificationItems::getCallback() {
  return m_callbacks.empty() ? std::shared_ptr<ICmdCallback>() : m_callbacks.front();
}

void CFetchNotificationItems::addCallback(std::shared_ptr<ICmdCallback> callback) {
  // Null callbacks and duplicates are kept; executeCustomCallback skips the nulls and calls a
  // duplicate once per entry.
  m_callbacks.push_back(std::move(callback));
}

void CFetchNotificationItems::executeCustomCallback(CKavoDataSet& result) {
  for (const auto& callback : m_callbacks) {
    if (callback) callback->OnCommandResult(result);
  }
}

// Overrides the template's makeClient for this command; it also gives no client.
bramso::thriftv1::BuddyServiceClient* GetBuddyDetail::makeClient(Brantel::IHttpClient*) { return nullptr; }

}  // namespace thrift
}  // namespace kavo
