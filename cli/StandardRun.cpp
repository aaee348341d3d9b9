/*
 * Lets the command-line program act under the desktop program's profile without any window. It
 * reads the active profile from the configuration, checks the service's view of the external
 * address against that profile's network, and registers the computer. Registration drives the same
 * UserProfiles::StartUp as the window. A dialog class answers from the computer's own facts, and a
 * prompt class keeps each message as text, so the reasons for a refusal come back as one string.
 * Throughout, an empty returned string means go ahead and a non-empty one says why not.
 */
#include "StandardRun.h"

#include "ConfigFile.h"
#include "HostFacilities.h"
#include "ProfileDialogs.h"
#include "ProfileRules.h"
#include "ProfileService.h"
#include "Prompts.h"
#include "Session.h"
#include "UserProfiles.h"

namespace vq {

std::variant<TActiveProfile, QString> ReadActiveProfile(const ConfigFile &config)
{
    TActiveProfile p;
    p.userId = config.Read(cfg::UserId);
    // A negative user id means no registration; this is checked before anything about profiles.
    if (p.userId < 0)
        return QStringLiteral("this computer is not registered yet: start Veloqua once and fill in \"User info\"");
    p.name = config.Read(cfg::LastProfile);
    // The profile id is read only under a non-empty name; otherwise it keeps its default of -1 and
    // the next check refuses.
    if (!p.name.isEmpty())
        p.profileId = config.ReadInteger(QLatin1String(cfg::section::Profiles), p.name, cfg::NoProfileId);
    if (p.profileId < 0)
        return QStringLiteral("there is no active profile: start Veloqua, which registers one");
    // The address stored with the profile, which the gate compares against.
    p.address = UserProfiles::ReadProfile(config, p.name).ipAddress;
    return p;
}

QString HeadlessProfileGate(IProfileService &service, const ConfigFile &config, const TActiveProfile &profile,
                            QString *externalAddress)
{
    // The address is handed out before the comparison, so the caller gets it whether or not the
    // gate passes.
    const QString address = service.GetIPAddress();
    if (externalAddress)
        *externalAddress = address;
    if (SameNetwork(profile.address, address))
        return QString();
    // The profiles of this configuration that fit the new address, used only to word the message.
    const QStringList fitting = UserProfiles::ProfilesInNetwork(config, address);
    QString message = QStringLiteral("the external address is now %1, outside the network of the active profile \"%2\" (%3).\n")
                          .arg(address, profile.name, profile.address);
    if (fitting.isEmpty())
        message += QStringLiteral("No profile of this computer fits the new network. ");
    else
        message += QStringLiteral("Profiles for this network: \"%1\". ").arg(fitting.join(QStringLiteral("\", \"")));
    message += QStringLiteral("Start Veloqua to choose or create the profile for this network; nothing was measured or sent.");
    return message;
}

namespace {

// The registration's dialog answered without asking: the details the dialog starts from.
class UnattendedRegistration : public IProfileDialogs
{
public:
    UnattendedRegistration(int ispId, int connectionTypeId)
        : m_ispId(ispId)
        , m_connectionTypeId(connectionTypeId)
    {
    }

    // Only the computer's facts and the given provider and connection type are filled in; the
    // place is set to "--" and the contracted speed stays empty.
    std::optional<UserInput> UserInfo(const ComputerFacts &facts, const QString &) override
    {
        UserInput input;
        input.processorName = facts.processorName;
        input.processorSpeed = facts.processorSpeed;
        input.os = facts.osName;
        input.osVersion = facts.osVersion;
        input.manufacturer = facts.manufacturer;
        input.model = facts.model;
        input.profile.macAddress = facts.macAddress;
        input.profile.ipAddress = facts.ipAddress;
        input.profile.state = QStringLiteral("--");
        input.profile.ispId = m_ispId;
        input.profile.connectionTypeId = m_connectionTypeId;
        return input;
    }
    // Registration asks nothing else; were it to, the answer is "no".
    ProfileInput NewProfile(const ComputerFacts &, const QStringList &) override { return {}; }
    std::optional<ProfileInput> EditProfile(const QString &, const ComputerFacts &, const ProfileValues &) override
    {
        return std::nullopt;
    }
    SelectProfileResult SelectProfile(const QString &, const QStringList &) override { return {}; }

private:
    int m_ispId;
    int m_connectionTypeId;
};

// Messages kept as text instead of shown.
class CollectedPrompts : public IPrompts
{
public:
    MsgButton messageBox(const QString &, const QString &text, MsgIcon, MsgButtons, MsgButton) override
    {
        // CRLF pairs become spaces so each message stays on one line once the messages are joined.
        messages << QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        // Every message is answered with Ok, as if a person had acknowledged it.
        return MsgButton::Ok;
    }
    // Input, file and print requests are all declined.
    std::optional<QString> inputBox(const QString &, const QString &, const QString &) override { return std::nullopt; }
    std::optional<QString> saveFile(SaveFileRequest &) override { return std::nullopt; }
    bool printDialog(QPrinter &) override { return false; }
    QStringList messages;
};

} // namespace

QString RegisterHeadless(IProfileService &service, const QString &configFileName, const platform::ComputerInfo &computer,
                         const platform::HostFacilities &host, int ispId, int connectionTypeId)
{
    TSession session;
    // The session gets the host's time zone bias, adapters and first MAC address, plus the
    // service's view of the external address, before UserProfiles is built on it; that service
    // call can throw.
    session.FTimeZoneBias = host.TimeZoneBias();
    session.FAdapters = host.Adapters();
    session.FMacAddress = platform::FirstAdapterMacAddress(session.FAdapters);
    session.FExternalAddress = service.GetIPAddress();
    UnattendedRegistration dialogs(ispId, connectionTypeId);
    CollectedPrompts prompts;
    UserProfiles profiles(session, service, dialogs, prompts, computer, configFileName);
    if (profiles.StartUp())
        return QString();
    // The collected messages are joined with spaces, with a fixed text when StartUp failed without
    // saying why.
    return prompts.messages.isEmpty() ? QStringLiteral("the registration failed") : prompts.messages.join(u' ');
}

int OtherEntry(const QList<LookupRow> &rows)
{
    // The first match wins; the text is trimmed and compared in any case, so " other " matches,
    // and a key that does not convert gives 0.
    for (const LookupRow &row : rows)
        if (row.text.trimmed().compare(QLatin1String("Other"), Qt::CaseInsensitive) == 0)
            return row.key.toInt();
    return -1;
}

} // namespace vq
