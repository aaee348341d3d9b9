/*
 * Each public method wraps exactly one client call in a lambda and hands it to scalarCall, so the
 * pending-request reset and the exception mapping are written once. Each method's return type is
 * deduced from its lambda's result.
 */
#include "SoapProfileService.h"

#include "wsVeloqua.h"

namespace vq {

SoapProfileService::SoapProfileService(Service1Soap &service, TPendingTable &FPendingRequest)
    : m_service(service)
    , m_pendingRequest(FPendingRequest)
{
}

template <typename Call>
auto SoapProfileService::scalarCall(Call call)
{
    // Cleared before the call, so it stays None even when the call throws.
    m_pendingRequest = TPendingTable::None;
    try {
        return call();
    } catch (const ESOAPHTTPException &e) {
        throw EServiceUnreachable(e.message());
    }
}

QString SoapProfileService::GetIPAddress()
{
    return scalarCall([this] { return m_service.GetIPAddress(); });
}

int SoapProfileService::SaveUser(const QString &ProcessorType, const QString &ProcessorSpeed, const QString &OS,
                                 const QString &OSVersion, const QString &SysManufacturer, const QString &SysModel)
{
    // The lambda captures the arguments by reference; it runs inside scalarCall before this method
    // returns, so the references are still live.
    return scalarCall([&] {
        return m_service.SaveUser(ProcessorType, ProcessorSpeed, OS, OSVersion, SysManufacturer, SysModel);
    });
}

int SoapProfileService::SaveProfile(int ProfileId, int UserId, const QString &MacAddress, const QString &Name_,
                                    const QString &IPAddress, int ISPId, const QString &ZipCode, const QString &State,
                                    const QString &Country, int TimeZone, const QString &SatisfactionLevel,
                                    const QString &ContractSpeed, int ConnectionTypeId)
{
    return scalarCall([&] {
        return m_service.SaveProfile(ProfileId, UserId, MacAddress, Name_, IPAddress, ISPId, ZipCode, State, Country,
                                     TimeZone, SatisfactionLevel, ContractSpeed, ConnectionTypeId);
    });
}

} // namespace vq
