/*
 * Holds the program's datasets: three reference tables and three comparison tables filled from
 * service answers, plus country and US state lookup tables built from constant arrays. Each
 * service table pairs a client dataset with its own XML transform provider. binding maps a pending
 * table to that dataset, its provider, its transformation file and its cache file name.
 * TransformResponse checks a transformed answer, loads it through the provider and saves the
 * cache. LoadCache reloads a cache, checks its fields against the transformation's fields, and
 * leaves an empty dataset of the right shape when it fails.
 */
#include "MainModule.h"

#include "AppPaths.h"
#include "wsVeloqua.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace vq {

namespace {

// Appended in array order; the Country index set afterwards decides the order seen.
struct CountryRow {
    const char *country;
    const char *code;
};
// ISO 3166-1 names and alpha-2 codes as profiles store them (some names are shortened).
constexpr CountryRow kCountries[] = {
    {"AFGHANISTAN", "AF"},
    {"ALAND ISLANDS", "AX"},
    {"ALBANIA", "AL"},
    {"ALGERIA", "DZ"},
    {"AMERICAN SAMOA", "AS"},
    {"ANDORRA", "AD"},
    {"ANGOLA", "AO"},
    {"ANGUILLA", "AI"},
    {"ANTARCTICA", "AQ"},
    {"ANTIGUA AND BARBUDA", "AG"},
    {"ARGENTINA", "AR"},
    {"ARMENIA", "AM"},
    {"ARUBA", "AW"},
    {"AUSTRALIA", "AU"},
    {"AUSTRIA", "AT"},
    {"AZERBAIJAN", "AZ"},
    {"BAHAMAS", "BS"},
    {"BAHRAIN", "BH"},
    {"BANGLADESH", "BD"},
    {"BARBADOS", "BB"},
    {"BELARUS", "BY"},
    {"BELGIUM", "BE"},
    {"BELIZE", "BZ"},
    {"BENIN", "BJ"},
    {"BERMUDA", "BM"},
    {"BHUTAN", "BT"},
    {"BOLIVIA", "BO"},
    {"BOSNIA AND HERZEGOVINA", "BA"},
    {"BOTSWANA", "BW"},
    {"BOUVET ISLAND", "BV"},
    {"BRAZIL", "BR"},
    {"BRITISH INDIAN OCEAN TERRITORY", "IO"},
    {"BRUNEI DARUSSALAM", "BN"},
    {"BULGARIA", "BG"},
    {"BURKINA FASO", "BF"},
    {"BURUNDI", "BI"},
    {"CAMBODIA", "KH"},
    {"CAMEROON", "CM"},
    {"CANADA", "CA"},
    {"CAPE VERDE", "CV"},
    {"CAYMAN ISLANDS", "KY"},
    {"CENTRAL AFRICAN REPUBLIC", "CF"},
    {"CHAD", "TD"},
    {"CHILE", "CL"},
    {"CHINA", "CN"},
    {"CHRISTMAS ISLAND", "CX"},
    {"COCOS (KEELING) ISLANDS", "CC"},
    {"COLOMBIA", "CO"},
    {"COMOROS", "KM"},
    {"CONGO", "CG"},
    {"CONGO, THE DEMOCRATIC REPUBLIC OF THE", "CD"},
    {"COOK ISLANDS", "CK"},
    {"COSTA RICA", "CR"},
    {"COTE D'IVOIRE", "CI"},
    {"CROATIA", "HR"},
    {"CUBA", "CU"},
    {"CYPRUS", "CY"},
    {"CZECH REPUBLIC", "CZ"},
    {"DENMARK", "DK"},
    {"DJIBOUTI", "DJ"},
    {"DOMINICA", "DM"},
    {"DOMINICAN REPUBLIC", "DO"},
    {"ECUADOR", "EC"},
    {"EGYPT", "EG"},
    {"EL SALVADOR", "SV"},
    {"EQUATORIAL GUINEA", "GQ"},
    {"ERITREA", "ER"},
    {"ESTONIA", "EE"},
    {"ETHIOPIA", "ET"},
    {"FALKLAND ISLANDS (MALVINAS)", "FK"},
    {"FAROE ISLANDS", "FO"},
    {"FIJI", "FJ"},
    {"FINLAND", "FI"},
    {"FRANCE", "FR"},
    {"FRENCH GUIANA", "GF"},
    {"FRENCH POLYNESIA", "PF"},
    {"FRENCH SOUTHERN TERRITORIES", "TF"},
    {"GABON", "GA"},
    {"GAMBIA", "GM"},
    {"GEORGIA", "GE"},
    {"GERMANY", "DE"},
    {"GHANA", "GH"},
    {"GIBRALTAR", "GI"},
    {"GREECE", "GR"},
    {"GREENLAND", "GL"},
    {"GRENADA", "GD"},
    {"GUADELOUPE", "GP"},
    {"GUAM", "GU"},
    {"GUATEMALA", "GT"},
    {"GUINEA", "GN"},
    {"GUINEA-BISSAU", "GW"},
    {"GUYANA", "GY"},
    {"HAITI", "HT"},
    {"HEARD ISLAND AND MCDONALD ISLANDS", "HM"},
    {"HONDURAS", "HN"},
    {"HONG KONG", "HK"},
    {"HUNGARY", "HU"},
    {"ICELAND", "IS"},
    {"INDIA", "IN"},
    {"INDONESIA", "ID"},
    {"IRAN", "IR"},
    {"IRAQ", "IQ"},
    {"IRELAND", "IE"},
    {"ISRAEL", "IL"},
    {"ITALY", "IT"},
    {"JAMAICA", "JM"},
    {"JAPAN", "JP"},
    {"JORDAN", "JO"},
    {"KAZAKHSTAN", "KZ"},
    {"KENYA", "KE"},
    {"KIRIBATI", "KI"},
    {"KOREA, DEMOCRATIC PEOPLE'S REPUBLIC OF", "KP"},
    {"KOREA, REPUBLIC OF", "KR"},
    {"KUWAIT", "KW"},
    {"KYRGYZSTAN", "KG"},
    {"LAO PEOPLE'S DEMOCRATIC REPUBLIC", "LA"},
    {"LATVIA", "LV"},
    {"LEBANON", "LB"},
    {"LESOTHO", "LS"},
    {"LIBERIA", "LR"},
    {"LIBYAN ARAB JAMAHIRIYA", "LY"},
    {"LIECHTENSTEIN", "LI"},
    {"LITHUANIA", "LT"},
    {"LUXEMBOURG", "LU"},
    {"MACA", "MO"},
    {"MACEDONIA", "MK"},
    {"MADAGASCAR", "MG"},
    {"MALAWI", "MW"},
    {"MALAYSIA", "MY"},
    {"MALDIVES", "MV"},
    {"MALI", "ML"},
    {"MALTA", "MT"},
    {"MARSHALL ISLANDS", "MH"},
    {"MARTINIQUE", "MQ"},
    {"MAURITANIA", "MR"},
    {"MAURITIUS", "MU"},
    {"MAYOTTE", "YT"},
    {"MEXICO", "MX"},
    {"MICRONESIA", "FM"},
    {"MOLDOVA", "MD"},
    {"MONACO", "MC"},
    {"MONGOLIA", "MN"},
    {"MONTSERRAT", "MS"},
    {"MOROCCO", "MA"},
    {"MOZAMBIQUE", "MZ"},
    {"MYANMAR", "MM"},
    {"NAMIBIA", "NA"},
    {"NAURU", "NR"},
    {"NEPAL", "NP"},
    {"NETHERLANDS", "NL"},
    {"NETHERLANDS ANTILLES", "AN"},
    {"NEW CALEDONIA", "NC"},
    {"NEW ZEALAND", "NZ"},
    {"NICARAGUA", "NI"},
    {"NIGER", "NE"},
    {"NIGERIA", "NG"},
    {"NIUE", "NU"},
    {"NORFOLK ISLAND", "NF"},
    {"NORTHERN MARIANA ISLANDS", "MP"},
    {"NORWAY", "NO"},
    {"OMAN", "OM"},
    {"PAKISTAN", "PK"},
    {"PALAU", "PW"},
    {"PALESTINIAN TERRITORY", "PS"},
    {"PANAMA", "PA"},
    {"PAPUA NEW GUINEA", "PG"},
    {"PARAGUAY", "PY"},
    {"PERU", "PE"},
    {"PHILIPPINES", "PH"},
    {"PITCAIRN", "PN"},
    {"POLAND", "PL"},
    {"PORTUGAL", "PT"},
    {"PUERTO RICO", "PR"},
    {"QATAR", "QA"},
    {"REUNION", "RE"},
    {"ROMANIA", "RO"},
    {"RUSSIAN FEDERATION", "RU"},
    {"RWANDA", "RW"},
    {"SAINT HELENA", "SH"},
    {"SAINT KITTS AND NEVIS", "KN"},
    {"SAINT LUCIA", "LC"},
    {"SAINT PIERRE AND MIQUELON", "PM"},
    {"SAINT VINCENT AND THE GRENADINES", "VC"},
    {"SAMOA", "WS"},
    {"SAN MARINO", "SM"},
    {"SAO TOME AND PRINCIPE", "ST"},
    {"SAUDI ARABIA", "SA"},
    {"SENEGAL", "SN"},
    {"SERBIA AND MONTENEGR", "CS"},
    {"SEYCHELLES", "SC"},
    {"SIERRA LEONE", "SL"},
    {"SINGAPORE", "SG"},
    {"SLOVAKIA", "SK"},
    {"SLOVENIA", "SI"},
    {"SOLOMON ISLANDS", "SB"},
    {"SOMALIA", "SO"},
    {"SOUTH AFRICA", "ZA"},
    {"SOUTH GEORGIA AND THE SOUTH SANDWICH ISLANDS", "GS"},
    {"SPAIN", "ES"},
    {"SRI LANKA", "LK"},
    {"SUDAN", "SD"},
    {"SURINAME", "SR"},
    {"SVALBARD AND JAN MAYEN", "SJ"},
    {"SWAZILAND", "SZ"},
    {"SWEDEN", "SE"},
    {"SWITZERLAND", "CH"},
    {"SYRIAN ARAB REPUBLIC", "SY"},
    {"TAIWAN", "TW"},
    {"TAJIKISTAN", "TJ"},
    {"TANZANIA", "TZ"},
    {"THAILAND", "TH"},
    {"TIMOR-LEST", "TL"},
    {"TOGO", "TG"},
    {"TOKELAU", "TK"},
    {"TONGA", "TO"},
    {"TRINIDAD AND TOBAGO", "TT"},
    {"TUNISIA", "TN"},
    {"TURKEY", "TR"},
    {"TURKMENISTAN", "TM"},
    {"TURKS AND CAICOS ISLANDS", "TC"},
    {"TUVALU", "TV"},
    {"UGANDA", "UG"},
    {"UKRAINE", "UA"},
    {"UNITED ARAB EMIRATES", "AE"},
    {"UNITED KINGDOM", "GB"},
    {"UNITED STATES", "US"},
    {"UNITED STATES MINOR OUTLYING ISLANDS", "UM"},
    {"URUGUAY", "UY"},
    {"UZBEKISTAN", "UZ"},
    {"VANUATU", "VU"},
    {"VATICAN CITY STATE", "VA"},
    {"VENEZUELA", "VE"},
    {"VIETNAM", "VN"},
    {"VIRGIN ISLANDS, BRITISH", "VG"},
    {"VIRGIN ISLANDS, U.S.", "VI"},
    {"WALLIS AND FUTUNA", "WF"},
    {"WESTERN SAHARA", "EH"},
    {"YEMEN", "YE"},
    {"ZAMBIA", "ZM"},
    {"ZIMBABWE", "ZW"},
};

// The code comes first here, unlike CountryRow; state names use underscores for spaces.
struct StateRow {
    const char *code;
    const char *state;
};
// "--" stands for any place outside these states.
constexpr StateRow kStates[] = {
    {"--", "Other"},
    {"AK", "Alaska"},
    {"AL", "Alabama"},
    {"AR", "Arkansas"},
    {"AZ", "Arizona"},
    {"CA", "California"},
    {"CO", "Colorado"},
    {"CT", "Connecticut"},
    {"DE", "Delaware"},
    {"FL", "Florida"},
    {"GA", "Georgia"},
    {"HI", "Hawaii"},
    {"IA", "Iowa"},
    {"ID", "Idaho"},
    {"IL", "Illinois"},
    {"IN", "Indiana"},
    {"KS", "Kansas"},
    {"KY", "Kentucky"},
    {"LA", "Louisiana"},
    {"MA", "Massachusetts"},
    {"MD", "Maryland"},
    {"ME", "Maine"},
    {"MI", "Michigan"},
    {"MN", "Minnesota"},
    {"MO", "Missouri"},
    {"MS", "Mississippi"},
    {"MT", "Montana"},
    {"NC", "North_Carolina"},
    {"ND", "North_Dakota"},
    {"NE", "Nebraska"},
    {"NH", "New_Hampshire"},
    {"NJ", "New_Jersey"},
    {"NM", "New_Mexico"},
    {"NV", "Nevada"},
    {"NY", "New_York"},
    {"OH", "Ohio"},
    {"OK", "Oklahoma"},
    {"OR", "Oregon"},
    {"PA", "Pennsylvania"},
    {"RI", "Rhode_Island"},
    {"SC", "South_Carolina"},
    {"SD", "South_Dakota"},
    {"TN", "Tennessee"},
    {"TX", "Texas"},
    {"UT", "Utah"},
    {"VA", "Virginia"},
    {"VT", "Vermont"},
    {"WA", "Washington"},
    {"WI", "Wisconsin"},
    {"WV", "West_Virginia"},
    {"WY", "Wyoming"},
};

} // namespace

// The datasets are children of this object; the providers are members that the datasets reach by
// pointer.
TdmMain::TdmMain(const QString &programFolder, QObject *parent)
    : QObject(parent)
    , cdsSites(new TClientDataSet(QStringLiteral("cdsSites"), this))
    , cdsConnectionTypes(new TClientDataSet(QStringLiteral("cdsConnectionTypes"), this))
    , cdsIsps(new TClientDataSet(QStringLiteral("cdsIsps"), this))
    , cdsVeloqua(new TClientDataSet(QStringLiteral("cdsVeloqua"), this))
    , cdsMyVeloqua(new TClientDataSet(QStringLiteral("cdsMyVeloqua"), this))
    , cdsCurrent(new TClientDataSet(QStringLiteral("cdsCurrent"), this))
    , cdsCountries(new TClientDataSet(QStringLiteral("cdsCountries"), this))
    , cdsStates(new TClientDataSet(QStringLiteral("cdsStates"), this))
    , m_programFolder(programFolder)
{
    setObjectName(QStringLiteral("dmMain"));
    // Only the six service tables get a provider; countries and states are built in memory.
    cdsSites->SetProvider(&xtpSites);
    cdsConnectionTypes->SetProvider(&xtpConnectionTypes);
    cdsIsps->SetProvider(&xtpIsps);
    cdsVeloqua->SetProvider(&xtpVeloqua);
    cdsMyVeloqua->SetProvider(&xtpMyVeloqua);
    cdsCurrent->SetProvider(&xtpCurrent);
    fillCountries();
    fillStates();
}

TdmMain::~TdmMain() = default;

void TdmMain::fillCountries()
{
    // The longest name, "SOUTH GEORGIA AND THE SOUTH SANDWICH ISLANDS", has 44 characters, within
    // the 50 given.
    cdsCountries->SetFieldDefs({{QStringLiteral("Country"), TFieldType::String, 50},
                                {QStringLiteral("Code"), TFieldType::String, 2}});
    cdsCountries->CreateDataSet();
    for (const CountryRow &r : kCountries)
        cdsCountries->AppendRecord({QString::fromLatin1(r.country), QString::fromLatin1(r.code)});
    // The index is set after all rows are appended, so the rows are ordered by country name.
    cdsCountries->SetIndexFieldNames(QStringLiteral("Country"));
}

void TdmMain::fillStates()
{
    cdsStates->SetFieldDefs({{QStringLiteral("Code"), TFieldType::String, 2},
                             {QStringLiteral("State"), TFieldType::String, 20}});
    cdsStates->CreateDataSet();
    // No index is set, so the states keep array order with "--" first.
    for (const StateRow &r : kStates)
        cdsStates->AppendRecord({QString::fromLatin1(r.code), QString::fromLatin1(r.state)});
}

// The flags only pick between two transformations for Veloqua and Current; both variants share one
// cache file name.
TdmMain::Binding TdmMain::binding(TPendingTable table, bool periodByConnectionType, bool currentByIsp)
{
    switch (table) {
    case TPendingTable::Sites:
        return {cdsSites, &xtpSites, QStringLiteral("Sites.xtr"), QStringLiteral("sites.xml")};
    case TPendingTable::ConnectionTypes:
        return {cdsConnectionTypes, &xtpConnectionTypes, QStringLiteral("ConnectionTypes.xtr"),
                QStringLiteral("connectiontypes.xml")};
    case TPendingTable::Isps:
        return {cdsIsps, &xtpIsps, QStringLiteral("ISPs.xtr"), QStringLiteral("isps.xml")};
    case TPendingTable::Veloqua:
        return {cdsVeloqua, &xtpVeloqua,
                periodByConnectionType ? QStringLiteral("GetVeloquabyConnDate.xtr") : QStringLiteral("GetVeloquabyISPDate.xtr"),
                QStringLiteral("Veloqua.xml")};
    case TPendingTable::MyVeloqua:
        return {cdsMyVeloqua, &xtpMyVeloqua, QStringLiteral("GetMyVeloquabyDate.xtr"), QStringLiteral("MyVeloqua.xml")};
    case TPendingTable::Current:
        return {cdsCurrent, &xtpCurrent,
                currentByIsp ? QStringLiteral("GetAvgVeloquabyISP.xtr") : QStringLiteral("GetAvgVeloquabyState.xtr"),
                QStringLiteral("Current.xml")};
    // None falls through to a default Binding; AfterExecute returns before it asks for that case.
    case TPendingTable::None:
        break;
    }
    return {};
}

QString TdmMain::transformationFile(const Binding &b) const
{
    // With no program folder the name is resolved by platform::DataFile; otherwise "/opt/vq" and
    // "Sites.xtr" give "/opt/vq/Sites.xtr".
    if (m_programFolder.isEmpty())
        return platform::DataFile(b.transformationFile);
    return m_programFolder + QLatin1Char('/') + b.transformationFile;
}

void TdmMain::TransformResponse(const Binding &b, const QByteArray &response, const QString &dataFolder)
{
    // The table is checked whole before the dataset or its cache file is touched: an answer
    // that is refused leaves both as they were.
    const QString rulesFile = transformationFile(b);
    // This transformation only serves the checks below; the provider transforms the same answer
    // again when the dataset opens.
    const XMLTransformResult table = ApplyTransformation(TransformationRules::Load(rulesFile), response);
    const bool sites = b.dataset == cdsSites;
    // Sites get kMaxSites, ISPs and connection types share kMaxReferenceRows, and every comparison
    // table gets kMaxComparisonRows.
    const qsizetype maxRows = sites ? kMaxSites : (b.dataset == cdsIsps || b.dataset == cdsConnectionTypes) ? kMaxReferenceRows
                                                                                                               : kMaxComparisonRows;
    const QString title = sites ? TableTitle(TPendingTable::Sites)
                          : b.dataset == cdsIsps ? TableTitle(TPendingTable::Isps)
                          : b.dataset == cdsConnectionTypes ? TableTitle(TPendingTable::ConnectionTypes)
                                                            : TableTitle(TPendingTable::None);
    // Exactly maxRows rows pass. The exception is a transport exception, so RefreshReferenceData
    // treats a refused table like a lost service and falls back to the caches.
    if (table.rows.size() > maxRows)
        throw ESOAPHTTPException(QStringLiteral("The service sent a %1 of %2 rows; more than %3 are not accepted, and the saved copy is kept.")
                                     .arg(title)
                                     .arg(table.rows.size())
                                     .arg(maxRows));
    if (sites) {
        qsizetype urlField = -1;
        // If several fields are named vcUrl the last one is used; with none, every row tests an
        // empty text and is refused, so only an empty site list passes.
        for (qsizetype i = 0; i < table.fields.size(); ++i) {
            if (table.fields.at(i).name == QLatin1String("vcUrl"))
                urlField = i;
        }
        // An address without a scheme is tested as http (as the engine reads it); any other
        // scheme, or none with no host, is refused.
        static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
        for (const QVariantList &row : table.rows) {
            // A row shorter than urlField gives an empty QVariant, so its text is empty.
            const QString text = urlField >= 0 ? row.value(urlField).toString().trimmed() : QString();
            const QUrl url(scheme.match(text).hasMatch() ? text : QStringLiteral("http://") + text, QUrl::TolerantMode);
            const QString s = url.scheme().toLower();
            if (!url.isValid() || (s != QLatin1String("http") && s != QLatin1String("https")) || url.host().isEmpty())
                throw ESOAPHTTPException(QStringLiteral("The service sent a site that is not an http or https address (\"%1\"); "
                                                        "the site list is not taken, and the saved copy is kept.")
                                             .arg(text.left(80)));
        }
    }
    // Order matters: the rules and the document go to the provider before Open pulls the rows, and
    // the document is cleared once the dataset holds them.
    b.provider->TransformationFile = rulesFile;
    b.dataset->Close();
    b.dataset->SetIndexFieldNames(QString());
    b.provider->SetSourceDocument(response);
    b.dataset->Open();
    b.provider->SetSourceDocument(QByteArray());
    // The cache is written only after the dataset has opened, so an Open that throws leaves the
    // old file.
    b.dataset->SaveToFile(dataFolder + QLatin1Char('/') + b.cacheFile);
}

QString TdmMain::TableTitle(TPendingTable table)
{
    switch (table) {
    case TPendingTable::Sites:
        return QStringLiteral("site list");
    case TPendingTable::ConnectionTypes:
        return QStringLiteral("connection types");
    case TPendingTable::Isps:
        return QStringLiteral("Internet service providers");
    default:
        break;
    }
    // Veloqua, MyVeloqua, Current and None all share this title.
    return QStringLiteral("comparison");
}

void TdmMain::LoadCache(TPendingTable table, const QString &dataFolder)
{
    // The cache file name does not depend on the choice flags, so the one-argument call finds the
    // file for either variant.
    const Binding b = binding(table);
    const QString path = dataFolder + QLatin1Char('/') + b.cacheFile;
    // The fields a cache must have are those of the table's transformation.
    const QList<TFieldDef> expected =
        TransformationRules::Load(transformationFile(b)).fieldDefs();
    // From here on, every path drops the previous rows and index.
    b.dataset->Close();
    b.dataset->SetIndexFieldNames(QString());
    if (!QFile::exists(path)) {
        // An empty dataset with the expected fields lets its views still open; damaged is false,
        // so RefreshReferenceData fetches the table without a warning.
        b.dataset->SetFieldDefs(expected);
        b.dataset->CreateDataSet();
        throw ECacheFileError(QStringLiteral("There is no saved copy of the %1 (%2).").arg(TableTitle(table), path), false);
    }
    try {
        b.dataset->LoadFromFile(path, &expected);
    } catch (const EDataPacketError &e) {
        // The damaged file is removed, so the next start sees a missing copy instead of the same
        // damage.
        QFile::remove(path);
        b.dataset->SetFieldDefs(expected);
        b.dataset->CreateDataSet();
        // The reason is a sentence of its own; wrapping it in brackets left ".).)." behind.
        QString why = e.message().trimmed();
        // A reason such as "bad header" becomes "bad header." before it ends the message.
        if (!why.endsWith(u'.'))
            why += u'.';
        // damaged is true, so RefreshReferenceData warns the user before it fetches the table
        // again.
        throw ECacheFileError(
            QStringLiteral("The saved copy of the %1 was damaged and has been discarded: %2").arg(TableTitle(table), why),
            true);
    }
}

} // namespace vq
