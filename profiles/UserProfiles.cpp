/*
 * Keeps the user's registration and profiles in step between the service and the configuration
 * file. That file holds a Profiles section mapping each name to its service id, one section of
 * values per profile, the last active profile's name and the user id. StartUp loads these into the
 * session, then either registers a first-time user or runs CheckProfile, which may ask the user to
 * pick or create a profile. Stores go through StoreProfile, which saves with the service first and
 * writes the file only once the service has returned an id.
 */
#include "UserProfiles.h"

#include "ComputerInfo.h"
#include "ConfigFile.h"
#include "ProfileDialogs.h"
#include "ProfileRules.h"
#include "ProfileService.h"
#include "Prompts.h"
#include "Session.h"

namespace vq {

namespace {

QString profilesSection()
{
    return QLatin1String(cfg::section::Profiles);
}

// Empty when the profile has no section or no address key.
QString profileAddress(const ConfigFile &config, const QString &name)
{
    return config.ReadString(cfg::ProfileSection(name), QLatin1String(cfg::prf::IPAddress), QString());
}

} // namespace

UserProfiles::UserProfiles(TSession &session, IProfileService &service, IProfileDialogs &dialogs,
                           IPrompts &prompts, const platform::ComputerInfo &computer, const QString &configFileName)
    : m_session(session)
    , m_service(service)
    , m_dialogs(dialogs)
    , m_prompts(prompts)
    , m_computer(computer)
    , m_configFileName(configFileName)
{
}

void UserProfiles::terminate()
{
    if (m_terminate)
        m_terminate();
}

// Collects what the dialogs display: hardware and OS details from the computer, plus the MAC
// address, external address and time-zone bias already held in the session.
ComputerFacts UserProfiles::facts() const
{
    const platform::ProcessorInfo cpu = m_computer.Processor();
    const platform::OSInfo os = m_computer.OS();
    ComputerFacts f;
    f.processorName = cpu.name.trimmed();
    f.processorSpeed = QString::number(cpu.normFreqMHz);
    f.osName = os.productName;
    f.osVersion = platform::OSVersionText(os);
    f.macAddress = m_session.FMacAddress;
    f.machineName = m_computer.ComputerName();
    f.manufacturer = m_computer.SystemManufacturer();
    f.model = m_computer.SystemModel();
    f.ipAddress = m_session.FExternalAddress;
    f.timeZoneBias = m_session.FTimeZoneBias;
    return f;
}

QStringList UserProfiles::ProfileNames(const ConfigFile &config)
{
    return config.ReadSection(profilesSection());
}

// Keeps the configuration's order; a profile with an empty stored address is still passed to
// SameNetwork and kept only if that matches.
QStringList UserProfiles::ProfilesInNetwork(const ConfigFile &config, const QString &address)
{
    QStringList marked;
    for (const QString &name : ProfileNames(config)) {
        if (SameNetwork(address, profileAddress(config, name)))
            marked.append(name);
    }
    return marked;
}

ProfileValues UserProfiles::ReadProfile(const ConfigFile &config, const QString &name)
{
    const QString section = cfg::ProfileSection(name);
    // Missing keys read as empty text; the ISP and connection ids default to -1 and the time zone
    // to 0.
    const auto text = [&](const char *key) { return config.ReadString(section, QLatin1String(key), QString()); };
    const auto number = [&](const char *key, int def) { return config.ReadInteger(section, QLatin1String(key), def); };
    ProfileValues v;
    v.macAddress = text(cfg::prf::MacAddress);
    v.ipAddress = text(cfg::prf::IPAddress);
    v.ispId = number(cfg::prf::ISPId, -1);
    v.zipCode = text(cfg::prf::ZipCode);
    v.state = text(cfg::prf::State);
    v.country = text(cfg::prf::Country);
    v.timeZone = number(cfg::prf::TimeZone, 0);
    v.satisfaction = text(cfg::prf::Satisfaction);
    v.speed = text(cfg::prf::Speed);
    v.connectionId = number(cfg::prf::ConnectionId, -1);
    return v;
}

int UserProfiles::StoreProfile(const QString &name, int profileId, const QString &mac, const QString &ip, int ispId,
                               const QString &zip, const QString &state, const QString &country, int timeZoneBias,
                               const QString &satisfaction, const QString &contractedSpeed, int connectionTypeId)
{
    // Refused before the service hears of it, so no profile exists there that we cannot keep.
    if (const QString problem = ProfileNameProblem(name); !problem.isEmpty())
        throw EProfileError(problem);

    // A service failure throws here, before the file is opened, so the configuration never records
    // a profile the service did not return an id for.
    const int id = m_service.SaveProfile(profileId, m_session.FUserId, mac, name, ip, ispId, zip, state, country,
                                         timeZoneBias, satisfaction, contractedSpeed, connectionTypeId);

    ConfigFile config(m_configFileName);
    // The Profiles entry keyed by the name holds the id the service returned, which StartUp and
    // CheckProfile read back.
    config.WriteInteger(profilesSection(), name, id);
    // Replacing the section whole drops any key from an earlier save that is not in this list;
    // numbers are stored as decimal text.
    config.ReplaceSection(cfg::ProfileSection(name),
                          {{QLatin1String(cfg::prf::MacAddress), mac},
                           {QLatin1String(cfg::prf::IPAddress), ip},
                           {QLatin1String(cfg::prf::ISPId), QString::number(ispId)},
                           {QLatin1String(cfg::prf::ZipCode), zip},
                           {QLatin1String(cfg::prf::State), state},
                           {QLatin1String(cfg::prf::Country), country},
                           {QLatin1String(cfg::prf::TimeZone), QString::number(timeZoneBias)},
                           {QLatin1String(cfg::prf::Satisfaction), satisfaction},
                           {QLatin1String(cfg::prf::Speed), contractedSpeed},
                           {QLatin1String(cfg::prf::ConnectionId), QString::number(connectionTypeId)}});
    // Makes this profile the one StartUp loads next time.
    config.Write(cfg::LastProfile, name);
    return id;
}

int UserProfiles::storeInput(const QString &name, int profileId, const ProfileInput &input)
{
    // The time zone comes from the session, not from the dialog input.
    return StoreProfile(name, profileId, input.macAddress, input.ipAddress, input.ispId, input.zipCode, input.state,
                        input.country, m_session.FTimeZoneBias, input.satisfaction, input.contractedSpeed,
                        input.connectionTypeId);
}

QString UserProfiles::ChooseProfileForAddress(const QString &address)
{
    // Both names at once, and without freezing the window while the resolver answers (a test
    // may answer in its place).
    QString oldName;
    QString newName;
    // The set lookup resolves the two addresses one at a time; otherwise HostNamesOfAddresses
    // resolves both and returns them in request order, old address first.
    if (m_hostNameOf) {
        oldName = m_hostNameOf(m_session.FProfileAddress);
        newName = m_hostNameOf(address);
    } else {
        const QStringList names = HostNamesOfAddresses({m_session.FProfileAddress, address});
        oldName = names.at(0);
        newName = names.at(1);
    }

    const QStringList marked = ProfilesInNetwork(ConfigFile(m_configFileName), address);

    const QString heading = QStringLiteral("Your external machine name has changed from ") + oldName
                            + QStringLiteral(" to ") + newName;
    if (marked.isEmpty()) {
        // No candidate: the user is told, and the empty result sends CheckProfile to the
        // new-profile dialog.
        m_prompts.information(heading + QStringLiteral("\rThere was not found an existing profile for your current IP")
                              + QStringLiteral("\r\nA new one will be created"));
        return QString();
    }

    const SelectProfileResult chosen = m_dialogs.SelectProfile(heading, marked);
    switch (chosen.choice) {
    case SelectProfileResult::Select:
        return chosen.name;
    case SelectProfileResult::CreateNew:
        return QString();
    case SelectProfileResult::Cancel:
        break;
    }
    // Cancel, or any result not handled above, returns the cancel marker.
    return QLatin1String(kCancelProfile);
}

bool UserProfiles::CheckProfile()
{
    m_failure = Failure::None;
    try {
        m_session.FExternalAddress = m_service.GetIPAddress();
        // Same network as the active profile's address: nothing changes and no dialog opens.
        if (SameNetwork(m_session.FProfileAddress, m_session.FExternalAddress))
            return true;

        QString name = ChooseProfileForAddress(m_session.FExternalAddress);
        if (name == QLatin1String(kCancelProfile)) {
            m_prompts.error(QStringLiteral("Veloqua cannot continue without a valid profile\r\n"
                                           "The application will be terminated"));
            // Set before terminating, so StartUp can read LastFailure and skip its own connection
            // message.
            m_failure = Failure::ProfileRefused;
            terminate();
            return false;
        }

        if (!name.isEmpty()) {
            const ConfigFile config(m_configFileName);
            // A picked profile takes its stored address and id; an id missing from the Profiles
            // section reads as cfg::NoProfileId.
            m_session.FProfileAddress = profileAddress(config, name);
            m_session.FProfileId = config.ReadInteger(profilesSection(), name, cfg::NoProfileId);
        } else {
            const ProfileInput input = m_dialogs.NewProfile(facts(), ProfileNames(ConfigFile(m_configFileName)));
            // Profile id 0 is what both new-profile paths pass; the id the service returns becomes
            // the active one.
            m_session.FProfileId = storeInput(input.name, 0, input);
            name = input.name;
            m_session.FProfileAddress = m_session.FExternalAddress;
        }
        // StoreProfile has already written LastProfile for a new profile; this write matters for
        // the picked one.
        ConfigFile(m_configFileName).Write(cfg::LastProfile, name);
        return true;
    } catch (const EServiceUnreachable &) {
        m_failure = Failure::ServiceUnreachable;
        return false;
    }
}

bool UserProfiles::registerUser()
{
    const std::optional<UserInput> input = m_dialogs.UserInfo(facts(), QLatin1String(kDefaultCountryCode));
    if (!input) {
        m_prompts.error(QStringLiteral("You must fill the data in the first run.\r\n"
                                       "Veloqua cannot run until you fill the data.\r\n"
                                       "Veloqua will terminate"));
        m_failure = Failure::RegistrationRefused;
        terminate();
        return false;
    }

    // The user id goes into the session before the profile is stored, since StoreProfile sends
    // FUserId with the profile.
    m_session.FUserId = m_service.SaveUser(input->processorName, input->processorSpeed, input->os, input->osVersion,
                                     input->manufacturer, input->model);
    ConfigFile(m_configFileName).Write(cfg::UserId, m_session.FUserId);
    m_session.FProfileId = storeInput(QLatin1String(kDefaultProfile), 0, input->profile);
    m_session.FProfileAddress = input->profile.ipAddress;
    return true;
}

bool UserProfiles::StartUp()
{
    m_failure = Failure::None;
    const ConfigFile config(m_configFileName);
    // Starts with no profile; it is replaced only when a last profile name is recorded and listed
    // under Profiles.
    m_session.FProfileId = cfg::NoProfileId;
    const QString last = config.Read(cfg::LastProfile);
    if (!last.isEmpty())
        m_session.FProfileId = config.ReadInteger(profilesSection(), last, cfg::NoProfileId);
    m_session.FUserId = config.Read(cfg::UserId);

    try {
        // A negative user or profile id means no complete registration is on file, so the
        // first-run form is shown.
        if (m_session.FUserId < 0 || m_session.FProfileId < 0)
            return registerUser(); // a refusal has been announced already
        // This stored address is what CheckProfile compares against the external address.
        m_session.FProfileAddress = profileAddress(config, last);
        if (CheckProfile())
            return true;
        // The user who refused to pick a profile has been told; no connection message follows.
        if (m_failure == Failure::ProfileRefused)
            return false;
    } catch (const EServiceUnreachable &) {
        // Reached when a service call made during registration fails; CheckProfile catches its own
        // unreachable service and returns false instead.
        m_failure = Failure::ServiceUnreachable;
    }
    // Shown both for an unreachable service and for a CheckProfile failure that is not a refusal.
    m_prompts.error(QStringLiteral("Error connecting to the server\r\n"
                                   "Please, verify if you have an internet connection\r\n"
                                   "Veloqua will terminate"));
    terminate();
    return false;
}

bool UserProfiles::EditProfile()
{
    const ConfigFile config(m_configFileName);
    // Read from the UserInfo section's LastProfile key, falling back to the default profile when
    // the key is absent or empty.
    QString name = config.ReadString(QLatin1String(cfg::section::UserInfo), QLatin1String(cfg::LastProfile.name),
                                     QLatin1String(kDefaultProfile));
    if (name.isEmpty())
        name = QLatin1String(kDefaultProfile);
    const std::optional<ProfileInput> input = m_dialogs.EditProfile(name, facts(), ReadProfile(config, name));
    if (!input)
        return false;
    try {
        // The active profile id is passed with the edited values, and the id the service returns
        // becomes the active one.
        m_session.FProfileId = storeInput(name, m_session.FProfileId, *input);
        return true;
    } catch (const EServiceUnreachable &) {
        // Unlike at start-up, an unreachable service here only warns and terminates nothing.
        m_prompts.error(QStringLiteral("Error connecting to the server."));
        return false;
    }
}

} // namespace vq
