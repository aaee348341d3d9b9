#pragma once

#include "ProfileTypes.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace vq {

class ConfigFile;
class IProfileService;
namespace platform {
class ComputerInfo;
class HostFacilities;
}

// The desktop program's active profile as its configuration stores it.
struct TActiveProfile {
    int userId = -1;
    QString name;
    int profileId = -1;
    QString address; // the external address the profile was stored with
};

// The active profile, or a message that says why there is none to run under.
std::variant<TActiveProfile, QString> ReadActiveProfile(const ConfigFile &config);

// The profile gate without dialogs: asks the service for the external address and returns an
// empty text when it lies in the active profile's network; otherwise a message that names the
// new address, the profiles that fit it and what to do. Throws EServiceUnreachable, or the
// service's fault.
QString HeadlessProfileGate(IProfileService &service, const ConfigFile &config, const TActiveProfile &profile,
                            QString *externalAddress = nullptr);

// Registers this computer the way the first start of the window does, with the answers the
// "User info" dialog would start from: the computer's own details, the external address the
// service sees and the first adapter's MAC address, under the profile "Default", with the
// provider and connection type given (the service's "Other"); place and contracted speed are
// left for the person to fill in later. Returns an empty text when it registered, else why it
// did not. Throws EServiceUnreachable.
QString RegisterHeadless(IProfileService &service, const QString &configFileName, const platform::ComputerInfo &computer,
                         const platform::HostFacilities &host, int ispId, int connectionTypeId);

// The key of the entry named "Other" (in any letter case) of a list of the service; -1 when the
// list has none.
int OtherEntry(const QList<LookupRow> &rows);

// What a standard run sent to the service, and what the service says of everyone.
struct TStandardReport {
    QString profileName;
    int profileId = -1;
    bool uploaded = false;
    int veloquaId = 0;  // the service's number of the run
    int sitesSent = 0;
    QString uploadError; // why the upload failed; empty when it did not
    std::optional<int> everyoneAverage; // bytes per second, everyone at any time
    QString averageError;
};

} // namespace vq
