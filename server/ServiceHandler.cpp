/*
 * Answers SOAP calls and describes them. handle() parses the body, finds the operation in the
 * contract table, checks SOAPAction, limits writes per caller, reads and range-checks the
 * parameters through Args, and runs the operation against Storage or Comparisons. The result is
 * wrapped in an envelope, either as one Result value or as a table with an inline schema and a
 * diffgram. Any Error becomes a SOAP fault with status 500: a client fault for a bad request, a
 * server fault otherwise. The write-limit buckets are shared by all calls and guarded by a mutex.
 * Wsdl() describes the same contract table, so the description and the dispatch stay in step.
 */
#include "ServiceHandler.h"

#include "ClientAddress.h"

#include "ServiceContract.h"
#include "SoapRequest.h"

#include <QDateTime>
#include <QHostAddress>
#include <QXmlStreamWriter>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vq::server {

namespace {

using contract::Op;
using contract::Result;

// Built once. kNs is compared with the request's namespace, and it forms the expected SOAPAction
// and the default namespace of every reply.
const QString kSoapNs = QString::fromLatin1(contract::kSoapEnvelopeNamespace);
const QString kNs = QString::fromLatin1(contract::kNamespace);
const QString kXsNs = QStringLiteral("http://www.w3.org/2001/XMLSchema");
const QString kMsdataNs = QStringLiteral("urn:schemas-microsoft-com:xml-msdata");
const QString kDiffgrNs = QStringLiteral("urn:schemas-microsoft-com:xml-diffgram-v1");

// Linear, exact and case-sensitive match on the name. Returns a pointer into the static table, or
// null when nothing matches. The caller checks the namespace first.
const contract::Operation *FindOperation(const QString &name)
{
    for (const contract::Operation &op : contract::kOperations) {
        if (name == QLatin1String(op.name))
            return &op;
    }
    return nullptr;
}

// The parameters of a request, checked against the operation's list. Every fault names the
// parameter it is about.
class Args
{
public:
    // Only integer parameters are required here, so a missing text parameter later reads as an
    // empty string rather than a fault. Values whose names are not in the list are copied but
    // never asked for.
    Args(const contract::Operation &op, const SoapCall &call)
        : m_values(call.values)
    {
        for (const contract::Param &p : op.params) {
            const QString name = QLatin1String(p.name);
            if (p.isInt && !m_values.count(name))
                throw EBadRequest(QStringLiteral("%1 is missing.").arg(name));
        }
    }
    // A missing name gives a null QString, which operations receive as empty text.
    QString text(const char *name) const
    {
        const auto it = m_values.find(QLatin1String(name));
        return it == m_values.end() ? QString() : it->second;
    }
    // Surrounding whitespace is trimmed, then the text is read in base 10. Empty text, letters or
    // a value outside int all fail, and the fault quotes at most 40 characters. For example,
    // integer("ISPId", 1) on "0" throws "ISPId must be at least 1, not 0."; with both bounds the
    // message reads "from -840 to 720". With the default bounds the range check can never fire.
    int integer(const char *name, int min = std::numeric_limits<int>::min(), int max = std::numeric_limits<int>::max()) const
    {
        bool ok = false;
        const int v = text(name).trimmed().toInt(&ok);
        if (!ok)
            throw EBadRequest(QStringLiteral("%1 is not a whole number: \"%2\".").arg(QLatin1String(name), text(name).left(40)));
        if (v < min || v > max) {
            const QString range = max == std::numeric_limits<int>::max() ? QStringLiteral("at least %1").arg(min)
                                                                         : QStringLiteral("from %1 to %2").arg(min).arg(max);
            throw EBadRequest(QStringLiteral("%1 must be %2, not %3.").arg(QLatin1String(name), range).arg(v));
        }
        return v;
    }

private:
    // An own copy of the call's values. Lookups by name are exact.
    std::map<QString, QString> m_values;
};

// A time-zone bias in minutes (UTC = local time + bias): from UTC+14 to UTC-12.
constexpr int kMinBias = -14 * 60;
// These are the bounds of SaveProfile's TimeZone. For example, UTC-5 is a bias of +300, which lies
// inside -840..720.
constexpr int kMaxBias = 12 * 60;

// The namespace declarations land on Envelope, the next element started. Body is left open, and
// every reply writer must close whatever it opens itself before calling EndEnvelope.
void StartEnvelope(QXmlStreamWriter &w)
{
    w.writeStartDocument();
    w.writeNamespace(kSoapNs, QStringLiteral("soap"));
    w.writeNamespace(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"), QStringLiteral("xsi"));
    w.writeNamespace(kXsNs, QStringLiteral("xsd"));
    w.writeStartElement(kSoapNs, QStringLiteral("Envelope"));
    w.writeStartElement(kSoapNs, QStringLiteral("Body"));
}

// Closes exactly two elements, Body and Envelope. If a caller left an element open, the wrong
// elements would be closed.
void EndEnvelope(QXmlStreamWriter &w)
{
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
}

// The writer escapes the value. The default namespace is declared on the Response element, so the
// Result child inherits it.
QByteArray ScalarReply(const QString &operation, const QString &value)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    StartEnvelope(w);
    w.writeStartElement(operation + QLatin1String("Response"));
    w.writeDefaultNamespace(kNs);
    w.writeTextElement(operation + QLatin1String("Result"), value);
    w.writeEndElement();
    EndEnvelope(w);
    return out;
}

// The slower path, used when TableRows gives up. diffgr:id counts from 1 and rowOrder from 0, so
// the first row is Table1 with rowOrder 0. Null cells are left out, as the schema's minOccurs 0
// allows. Each row must hold a value for every column. The prefixed attribute names are literal
// text, valid only because the enclosing diffgram declares the prefixes.
void WriteTableRows(QXmlStreamWriter &w, const ResultTable &table)
{
    int n = 0;
    for (const QVariantList &row : table.rows) {
        w.writeStartElement(QStringLiteral("Table"));
        w.writeAttribute(QStringLiteral("diffgr:id"), QStringLiteral("Table%1").arg(n + 1));
        w.writeAttribute(QStringLiteral("msdata:rowOrder"), QString::number(n));
        for (int c = 0; c < table.columns.size(); ++c) {
            if (!row.at(c).isNull())
                w.writeTextElement(table.columns.at(c).name, row.at(c).toString());
        }
        w.writeEndElement();
        ++n;
    }
}

// Digits are written backwards from the end of the buffer. 24 bytes hold 19 digits and a sign. The
// magnitude is taken as unsigned (0 - quint64(v)), so even the smallest qint64 converts. For
// example, -305 gives '5', '0', '3', then '-', which reads "-305". The do-while writes "0" for
// zero.
void AppendNumber(std::string &out, qint64 v)
{
    char digits[24];
    char *end = digits + sizeof digits;
    char *p = end;
    const bool negative = v < 0;
    quint64 u = negative ? 0 - quint64(v) : quint64(v);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative)
        *--p = '-';
    out.append(p, size_t(end - p));
}

// The rows of a table as WriteTableRows writes them, built directly; null when a text holds a
// control character (left to the XML writer).
QByteArray TableRows(const ResultTable &table)
{
    std::string out;
    // A guess of 128 bytes per row. Growth beyond it is handled by std::string.
    out.reserve(size_t(table.rows.size()) * 128);
    // The tags are built once per column. Column names go in as they stand, with no escaping.
    std::vector<std::string> open, close;
    for (const ResultTable::Column &c : table.columns) {
        const std::string name = c.name.toStdString();
        open.push_back('<' + name + '>');
        close.push_back("</" + name + '>');
    }
    qint64 n = 0;
    for (const QVariantList &row : table.rows) {
        // The same attributes and numbering as WriteTableRows, so both paths give the same markup.
        out += "<Table diffgr:id=\"Table";
        AppendNumber(out, n + 1);
        out += "\" msdata:rowOrder=\"";
        AppendNumber(out, n);
        out += "\">";
        for (int c = 0; c < table.columns.size(); ++c) {
            const QVariant &v = row.at(c);
            if (v.isNull())
                continue;
            out += open[size_t(c)];
            // Int cells skip the QString round trip. Every other type goes through toString().
            if (v.typeId() == QMetaType::Int) {
                AppendNumber(out, v.toInt());
            } else {
                const QString text = v.toString();
                // Any UTF-16 unit below 0x20, tab and newline included, abandons the whole table
                // and returns a null array, so that TableReply falls back to the writer.
                for (const QChar ch : text) {
                    if (ch.unicode() < 0x20)
                        return QByteArray();
                }
                // Only &, < and > need escaping in element text. Bytes of multi-byte UTF-8
                // sequences are all 0x80 or above, so they pass through unchanged.
                for (const char ch : text.toUtf8()) {
                    switch (ch) {
                    case '&':
                        out += "&amp;";
                        break;
                    case '<':
                        out += "&lt;";
                        break;
                    case '>':
                        out += "&gt;";
                        break;
                    default:
                        out += ch;
                    }
                }
            }
            out += close[size_t(c)];
        }
        out += "</Table>";
        ++n;
    }
    return QByteArray(out.data(), qsizetype(out.size()));
}

// A table as a .NET DataSet writes it: an inline schema that declares its own prefixes and no
// default namespace, then a diffgram with one Table element per row.
QByteArray TableReply(const QString &operation, const ResultTable &table)
{
    // The writer's namespace handling covers only the envelope and the Response element.
    // Everything inside Result is written with literal prefixes and explicit xmlns attributes.
    QByteArray out;
    QXmlStreamWriter w(&out);
    StartEnvelope(w);
    w.writeStartElement(operation + QLatin1String("Response"));
    w.writeDefaultNamespace(kNs);
    w.writeStartElement(operation + QLatin1String("Result"));

    // xmlns="" undeclares the default namespace inherited from Response, and xs and msdata are
    // declared by plain attributes that the writer does not track.
    w.writeStartElement(QStringLiteral("xs:schema"));
    w.writeAttribute(QStringLiteral("id"), QStringLiteral("NewDataSet"));
    w.writeAttribute(QStringLiteral("xmlns"), QString());
    w.writeAttribute(QStringLiteral("xmlns:xs"), kXsNs);
    w.writeAttribute(QStringLiteral("xmlns:msdata"), kMsdataNs);
    w.writeStartElement(QStringLiteral("xs:element"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("NewDataSet"));
    w.writeAttribute(QStringLiteral("msdata:IsDataSet"), QStringLiteral("true"));
    w.writeAttribute(QStringLiteral("msdata:UseCurrentLocale"), QStringLiteral("true"));
    w.writeStartElement(QStringLiteral("xs:complexType"));
    w.writeStartElement(QStringLiteral("xs:choice"));
    w.writeAttribute(QStringLiteral("minOccurs"), QStringLiteral("0"));
    w.writeAttribute(QStringLiteral("maxOccurs"), QStringLiteral("unbounded"));
    w.writeStartElement(QStringLiteral("xs:element"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("Table"));
    w.writeStartElement(QStringLiteral("xs:complexType"));
    w.writeStartElement(QStringLiteral("xs:sequence"));
    // One optional element per column. Int columns are typed xs:int and any other type xs:string,
    // matching how the rows print them.
    for (const ResultTable::Column &c : table.columns) {
        w.writeEmptyElement(QStringLiteral("xs:element"));
        w.writeAttribute(QStringLiteral("name"), c.name);
        w.writeAttribute(QStringLiteral("type"), c.type == QMetaType::Int ? QStringLiteral("xs:int") : QStringLiteral("xs:string"));
        w.writeAttribute(QStringLiteral("minOccurs"), QStringLiteral("0"));
    }
    // These six closes pair with the six starts from the NewDataSet xs:element down to
    // xs:sequence. Adding or removing a level means changing the count.
    for (int i = 0; i < 6; ++i)
        w.writeEndElement(); // sequence, complexType, element, choice, complexType, element
    w.writeEndElement();     // schema

    // The diffgram declares both prefixes itself, because the row attributes use diffgr and
    // msdata.
    w.writeStartElement(QStringLiteral("diffgr:diffgram"));
    w.writeAttribute(QStringLiteral("xmlns:msdata"), kMsdataNs);
    w.writeAttribute(QStringLiteral("xmlns:diffgr"), kDiffgrNs);
    // With no rows the diffgram stays empty, without a NewDataSet element.
    if (!table.rows.isEmpty()) {
        w.writeStartElement(QStringLiteral("NewDataSet"));
        // Keeps the rows out of the service namespace that the Response element set as default.
        w.writeAttribute(QStringLiteral("xmlns"), QString());
        const QByteArray rows = TableRows(table);
        if (rows.isNull()) {
            WriteTableRows(w, table);
        } else {
            // The rows (up to a few thousand) go in as the writer would write them, only faster.
            w.writeComment(QStringLiteral("rows"));
            w.writeEndElement();
            w.writeEndElement(); // diffgram
            w.writeEndElement(); // Result
            w.writeEndElement(); // Response
            EndEnvelope(w);
            const QByteArray marker = QByteArrayLiteral("<!--rows-->");
            // Searching from the end finds the placeholder just written and not any earlier text.
            // Only end tags follow it, so the search stops almost at once.
            const qsizetype at = out.lastIndexOf(marker); // only end tags follow it: found at once
            QByteArray whole;
            whole.reserve(out.size() + rows.size());
            // The result is the bytes before the marker, then the rows, then the closing tags
            // after the marker.
            whole.append(out.constData(), at).append(rows).append(out.constData() + at + marker.size(), out.size() - at - marker.size());
            return whole;
        }
        // Closes NewDataSet on the fallback path only. The fast path has already returned.
        w.writeEndElement();
    }
    w.writeEndElement(); // diffgram
    w.writeEndElement(); // Result
    w.writeEndElement(); // Response
    EndEnvelope(w);
    return out;
}

// Each reference table becomes two columns, an Int id and a String text, under the names clients
// read. Rows keep the order storage.list returns.
ResultTable RefTableResult(Storage &storage, RefTable table)
{
    ResultTable t;
    switch (table) {
    case RefTable::Sites:
        t.columns = {{QStringLiteral("iSiteId"), QMetaType::Int}, {QStringLiteral("vcUrl"), QMetaType::QString}};
        break;
    case RefTable::ConnectionTypes:
        t.columns = {{QStringLiteral("iConnectionTypeId"), QMetaType::Int}, {QStringLiteral("vcConnectionType"), QMetaType::QString}};
        break;
    case RefTable::Isps:
        t.columns = {{QStringLiteral("iISPId"), QMetaType::Int}, {QStringLiteral("vcISPName"), QMetaType::QString}};
        break;
    }
    for (const RefRow &r : storage.list(table))
        t.rows.append({r.id, r.text});
    return t;
}

QString XsDateTime(const QDateTime &utc)
{
    // The time is converted to UTC and written with a literal T and Z, to the second, with no
    // fraction.
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

} // namespace

// toIPv4Address succeeds for an IPv4 address and also for an IPv4-mapped IPv6 one, which therefore
// comes back in dotted IPv4 form. Other IPv6 addresses and text that does not parse are returned
// unchanged.
QString CallerAddress(const QString &peer)
{
    QHostAddress a(peer);
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    if (ok)
        return QHostAddress(v4).toString();
    return peer;
}

// Only a reference to storage is kept. Storage must outlive the handler, and Comparisons works on
// the same instance.
ServiceHandler::ServiceHandler(Storage &storage)
    : m_storage(storage)
    , m_comparisons(storage)
{
}

// faultcode is soap:Client when the request itself was at fault and soap:Server otherwise. The
// writer escapes the text, and detail is always empty.
QByteArray ServiceHandler::Fault(const QString &text, bool client)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    StartEnvelope(w);
    w.writeStartElement(kSoapNs, QStringLiteral("Fault"));
    w.writeTextElement(QStringLiteral("faultcode"), client ? QStringLiteral("soap:Client") : QStringLiteral("soap:Server"));
    w.writeTextElement(QStringLiteral("faultstring"), text);
    w.writeEmptyElement(QStringLiteral("detail"));
    w.writeEndElement();
    EndEnvelope(w);
    return out;
}

// A burst below 1 is raised to 1. Clearing the buckets makes every caller start full under the new
// settings. A rate of zero or less turns the limit off, as admitWrite shows.
void ServiceHandler::setWriteLimit(double perSecond, int burst)
{
    std::lock_guard<std::mutex> lock(m_bucketsMutex);
    m_writesPerSecond = perSecond;
    m_writeBurst = std::max(1, burst);
    m_buckets.clear();
}

// A token bucket per client key. For example, at 2 per second with a burst of 5, a new caller
// starts with 5 tokens, five quick writes leave 0, and a sixth is refused. After 500 ms, 500 × 2 /
// 1000 = 1 token has returned, so one more write passes.
bool ServiceHandler::admitWrite(const QString &caller)
{
    std::lock_guard<std::mutex> lock(m_bucketsMutex);
    if (m_writesPerSecond <= 0)
        return true;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // Buckets that would have refilled to the burst are dropped, since a new bucket starts full
    // anyway and forgetting them changes no answer. The sweep repeats on every call while the map
    // stays above the threshold.
    if (m_buckets.size() > 100000) {
        // Addresses whose buckets are full again are forgotten.
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            if ((nowMs - it->second.lastMs) * m_writesPerSecond / 1000.0 >= m_writeBurst)
                it = m_buckets.erase(it);
            else
                ++it;
        }
    }
    // Keyed like the cap on connections: one IPv6 client holds a whole /64.
    auto [it, fresh] = m_buckets.try_emplace(QString::fromStdString(ClientKey(caller.toStdString())));
    // try_emplace inserts a default Bucket only when the key is new. fresh tells the two cases
    // apart.
    Bucket &b = it->second;
    if (fresh)
        b.tokens = m_writeBurst;
    else
        b.tokens = std::min<double>(m_writeBurst, b.tokens + (nowMs - b.lastMs) * m_writesPerSecond / 1000.0);
    // Updated on every call, refused ones included, so the next refill is counted from this
    // moment.
    b.lastMs = nowMs;
    // A refused call spends nothing.
    if (b.tokens < 1)
        return false;
    b.tokens -= 1;
    return true;
}

// reply.status becomes 200 only when perform() completes. Each Error handled below gives 500 and a
// fault, and exceptions of any other type leave handle() unhandled.
SoapReply ServiceHandler::handle(const QByteArray &request, const QString &caller, const QString &soapAction)
{
    SoapReply reply;
    try {
        SoapCall call;
        try {
            call = ParseSoapRequest(request);
        } catch (const ERequestRefused &e) {
            // Parser refusals are turned into EBadRequest, so that they become client faults.
            throw EBadRequest(QStringLiteral("The request was refused: %1").arg(e.message()));
        }
        // Set as soon as the body parses, so a fault raised later still carries the operation
        // name.
        reply.operation = call.operation;
        // A matching name in any other namespace counts as unknown. Both parts are cut to 80
        // characters in the fault.
        const contract::Operation *op = call.ns == kNs ? FindOperation(call.operation) : nullptr;
        if (!op)
            throw EBadRequest(QStringLiteral("Unknown operation {%1}%2.").arg(call.ns.left(80), call.operation.left(80)));
        // SOAPAction, when given, must name the operation the body calls.
        QString action = soapAction.trimmed();
        // One pair of surrounding quotes is removed. A lone `"` has size 1 and is left as it is.
        if (action.size() >= 2 && action.startsWith(u'"') && action.endsWith(u'"'))
            action = action.mid(1, action.size() - 2);
        const QString expected = kNs + QLatin1Char('/') + QLatin1String(op->name);
        // An empty or absent header is accepted. Only a wrong name is refused.
        if (!action.isEmpty() && action != expected)
            throw EBadRequest(QStringLiteral("The SOAPAction header names \"%1\", but the body calls %2.").arg(action.left(120), QLatin1String(op->name)));
        // The limit is checked before the arguments are read, and only for operations marked as
        // writes.
        if (op->writes && !admitWrite(caller))
            throw EBadRequest(QStringLiteral("Too many writes from %1; try again in a moment.").arg(caller));

        // Throws for a missing integer parameter before any operation runs.
        const Args a(*op, call);
        const QString name = QLatin1String(op->name);
        // One time for the whole call, so a retry uses the same moment as the first attempt.
        const qint64 t = now();
        // A connection broken by a restart of the database is opened anew and the operation
        // runs once more, unless a write of it may have committed.
        auto perform = [&] {
            switch (op->op) {
            case Op::GetIPAddress:
                reply.body = ScalarReply(name, CallerAddress(caller));
                break;
            case Op::GetISPs:
                reply.body = TableReply(name, RefTableResult(m_storage, RefTable::Isps));
                break;
            case Op::GetConnectionTypes:
                reply.body = TableReply(name, RefTableResult(m_storage, RefTable::ConnectionTypes));
                break;
            case Op::GetSites:
                reply.body = TableReply(name, RefTableResult(m_storage, RefTable::Sites));
                break;
            case Op::GetLastUpdatedISPs:
                reply.body = ScalarReply(name, XsDateTime(m_storage.lastChanged(RefTable::Isps)));
                break;
            case Op::GetLastUpdatedConnectionTypes:
                reply.body = ScalarReply(name, XsDateTime(m_storage.lastChanged(RefTable::ConnectionTypes)));
                break;
            case Op::GetLastUpdatedSites:
                reply.body = ScalarReply(name, XsDateTime(m_storage.lastChanged(RefTable::Sites)));
                break;
            case Op::SaveUser:
                reply.body = ScalarReply(name, QString::number(m_storage.saveUser(a.text("ProcessorType"), a.text("ProcessorSpeed"),
                                                                                  a.text("OS"), a.text("OSVersion"),
                                                                                  a.text("SysManufacturer"), a.text("SysModel"))));
                break;
            case Op::SaveProfile: {
                ProfileRecord p;
                // Unlike the other ids, ProfileId may be 0 here.
                p.profileId = a.integer("ProfileId", 0);
                p.userId = a.integer("UserId");
                // Who asks comes first, then what they send.
                if (!m_storage.userExists(p.userId))
                    throw EBadRequest(QStringLiteral("Unknown user %1.").arg(p.userId));
                // This is reached only after the user check, so an unknown user is reported before
                // any format fault in the later integers.
                p.macAddress = a.text("MacAddress");
                p.name = a.text("Name");
                p.ipAddress = a.text("IPAddress");
                p.ispId = a.integer("ISPId", 1);
                p.zipCode = a.text("ZipCode");
                p.state = a.text("State");
                p.country = a.text("Country");
                // Bounded to -840..720 minutes by the constants above.
                p.timeZone = a.integer("TimeZone", kMinBias, kMaxBias);
                p.satisfactionLevel = a.text("SatisfactionLevel");
                p.contractSpeed = a.text("ContractSpeed");
                p.connectionTypeId = a.integer("ConnectionTypeId", 1);
                // The reference ids are checked only after every parameter has parsed.
                if (!m_storage.exists(RefTable::Isps, p.ispId))
                    throw EBadRequest(QStringLiteral("ISPId %1 is not in the ISP table.").arg(p.ispId));
                if (!m_storage.exists(RefTable::ConnectionTypes, p.connectionTypeId))
                    throw EBadRequest(QStringLiteral("ConnectionTypeId %1 is not in the connection type table.").arg(p.connectionTypeId));
                reply.body = ScalarReply(name, QString::number(m_storage.saveProfile(p)));
                break;
            }
            case Op::InsertVeloqua: {
                // Neither the profile's existence nor the other parameters are checked here. Only
                // the two ranges are enforced.
                const int profile = a.integer("ProfileId", 1);
                const int speed = a.integer("Veloqua", 0);
                reply.body = ScalarReply(name, QString::number(m_storage.insertVeloqua(profile, speed, a.text("RAM"), a.text("RAMAvailable"),
                                                                                       a.text("HDFreeSpace"), t)));
                break;
            }
            case Op::InsertTestResults: {
                const int run = a.integer("VeloquaId", 1);
                const int ms = a.integer("DownloadTimeMS", 0);
                const int size = a.integer("PageSize", 0);
                const int site = a.integer("SiteId", 1);
                // The site must exist. VeloquaId is only range-checked.
                if (!m_storage.exists(RefTable::Sites, site))
                    throw EBadRequest(QStringLiteral("SiteId %1 is not in the site table.").arg(site));
                reply.body = ScalarReply(name, QString::number(m_storage.insertTestResult(run, ms, size, site)));
                break;
            }
            case Op::GetVeloquaByISPDate:
            case Op::GetVeloquaByConnDate: {
                // The two operations differ only in how rows are grouped.
                const auto by = op->op == Op::GetVeloquaByISPDate ? Comparisons::GroupBy::Isp : Comparisons::GroupBy::ConnectionType;
                reply.body = TableReply(name, m_comparisons.veloquaByDate(by, a.integer("ProfileId"), a.text("Period"), a.text("Area"), t));
                break;
            }
            case Op::GetAvgVeloquaByState:
                reply.body = TableReply(name, m_comparisons.avgByState(a.integer("ProfileId"), a.text("Area"), t));
                break;
            case Op::GetAvgVeloquaByISP:
                reply.body = TableReply(name, m_comparisons.avgByIsp(a.integer("ProfileId"), a.text("Area"), t));
                break;
            case Op::GetMyAvgVeloqua:
                reply.body = ScalarReply(name, QString::number(m_comparisons.myAvg(a.integer("ProfileId"), a.text("Period"), t)));
                break;
            case Op::GetMyVeloquaByDate:
                reply.body = TableReply(name, m_comparisons.myVeloquaByDate(a.integer("ProfileId"), a.text("Period"), t));
                break;
            case Op::GetAvgVeloqua:
                reply.body = ScalarReply(name, QString::number(m_comparisons.avg(a.integer("ProfileId"), a.text("Area"), a.text("Period"), t)));
                break;
            }
        };
        // There is exactly one retry. A failure in the second attempt propagates, and a
        // non-retryable loss is rethrown at once.
        try {
            perform();
        } catch (const EConnectionLost &e) {
            if (!e.retryable())
                throw;
            m_storage.reconnect();
            perform();
        }
        reply.status = 200;
    } catch (const EBadRequest &e) {
        reply.status = 500;
        reply.body = Fault(e.message(), true);
    } catch (const EQueryTimeout &e) {
        // A timeout is the server's fault, and the message adds advice before the original text.
        reply.status = 500;
        reply.body = Fault(QStringLiteral("The comparison took too long and was stopped; try a smaller area or period. (%1)")
                               .arg(e.message()),
                           false);
    } catch (const Error &e) {
        reply.status = 500;
        reply.body = Fault(e.message(), false);
    }
    return reply;
}

// Built from the same kOperations table that handle() dispatches on. Unlike the replies, it is
// auto-formatted. The order of sections is types, messages, portType, binding, then service.
QByteArray ServiceHandler::Wsdl(const QString &endpoint)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    const QString wsdlNs = QStringLiteral("http://schemas.xmlsoap.org/wsdl/");
    const QString soapBindNs = QStringLiteral("http://schemas.xmlsoap.org/wsdl/soap/");
    w.writeStartDocument();
    w.writeNamespace(wsdlNs, QStringLiteral("wsdl"));
    w.writeNamespace(soapBindNs, QStringLiteral("soap"));
    w.writeNamespace(kXsNs, QStringLiteral("s"));
    w.writeNamespace(kNs, QStringLiteral("tns"));
    w.writeStartElement(wsdlNs, QStringLiteral("definitions"));
    w.writeAttribute(QStringLiteral("targetNamespace"), kNs);

    // Types: a request and a response element per operation.
    w.writeStartElement(wsdlNs, QStringLiteral("types"));
    w.writeStartElement(kXsNs, QStringLiteral("schema"));
    w.writeAttribute(QStringLiteral("elementFormDefault"), QStringLiteral("qualified"));
    w.writeAttribute(QStringLiteral("targetNamespace"), kNs);
    // For each operation there is a request element and a Response element.
    for (const contract::Operation &op : contract::kOperations) {
        const QString name = QLatin1String(op.name);
        w.writeStartElement(kXsNs, QStringLiteral("element"));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeStartElement(kXsNs, QStringLiteral("complexType"));
        w.writeStartElement(kXsNs, QStringLiteral("sequence"));
        for (const contract::Param &p : op.params) {
            w.writeEmptyElement(kXsNs, QStringLiteral("element"));
            // Integer parameters are required, matching what Args enforces. Text parameters are
            // optional.
            w.writeAttribute(QStringLiteral("minOccurs"), p.isInt ? QStringLiteral("1") : QStringLiteral("0"));
            w.writeAttribute(QStringLiteral("maxOccurs"), QStringLiteral("1"));
            w.writeAttribute(QStringLiteral("name"), QLatin1String(p.name));
            w.writeAttribute(QStringLiteral("type"), p.isInt ? QStringLiteral("s:int") : QStringLiteral("s:string"));
        }
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndElement();

        w.writeStartElement(kXsNs, QStringLiteral("element"));
        w.writeAttribute(QStringLiteral("name"), name + QLatin1String("Response"));
        w.writeStartElement(kXsNs, QStringLiteral("complexType"));
        w.writeStartElement(kXsNs, QStringLiteral("sequence"));
        // A table result is declared as an inline schema followed by any content, the shape
        // TableReply writes.
        if (op.result == Result::Table) {
            w.writeStartElement(kXsNs, QStringLiteral("element"));
            w.writeAttribute(QStringLiteral("minOccurs"), QStringLiteral("0"));
            w.writeAttribute(QStringLiteral("maxOccurs"), QStringLiteral("1"));
            w.writeAttribute(QStringLiteral("name"), name + QLatin1String("Result"));
            w.writeStartElement(kXsNs, QStringLiteral("complexType"));
            w.writeStartElement(kXsNs, QStringLiteral("sequence"));
            w.writeEmptyElement(kXsNs, QStringLiteral("element"));
            w.writeAttribute(QStringLiteral("ref"), QStringLiteral("s:schema"));
            w.writeEmptyElement(kXsNs, QStringLiteral("any"));
            w.writeEndElement();
            w.writeEndElement();
            w.writeEndElement();
        } else {
            w.writeEmptyElement(kXsNs, QStringLiteral("element"));
            // Int and DateTime results are required. A string result is optional.
            const bool isInt = op.result == Result::Int;
            w.writeAttribute(QStringLiteral("minOccurs"), isInt || op.result == Result::DateTime ? QStringLiteral("1")
                                                                                                : QStringLiteral("0"));
            w.writeAttribute(QStringLiteral("maxOccurs"), QStringLiteral("1"));
            w.writeAttribute(QStringLiteral("name"), name + QLatin1String("Result"));
            w.writeAttribute(QStringLiteral("type"), isInt ? QStringLiteral("s:int")
                                                           : (op.result == Result::DateTime ? QStringLiteral("s:dateTime")
                                                                                          : QStringLiteral("s:string")));
        }
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeEndElement(); // schema
    w.writeEndElement(); // types

    for (const contract::Operation &op : contract::kOperations) {
        const QString name = QLatin1String(op.name);
        // SoapIn refers to the request element and SoapOut to its Response element.
        for (const char *suffix : {"SoapIn", "SoapOut"}) {
            w.writeStartElement(wsdlNs, QStringLiteral("message"));
            w.writeAttribute(QStringLiteral("name"), name + QLatin1String(suffix));
            w.writeEmptyElement(wsdlNs, QStringLiteral("part"));
            w.writeAttribute(QStringLiteral("name"), QStringLiteral("parameters"));
            w.writeAttribute(QStringLiteral("element"),
                             QStringLiteral("tns:") + name + (qstrcmp(suffix, "SoapOut") == 0 ? QStringLiteral("Response") : QString()));
            w.writeEndElement();
        }
    }

    w.writeStartElement(wsdlNs, QStringLiteral("portType"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("Service1Soap"));
    for (const contract::Operation &op : contract::kOperations) {
        const QString name = QLatin1String(op.name);
        w.writeStartElement(wsdlNs, QStringLiteral("operation"));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeEmptyElement(wsdlNs, QStringLiteral("input"));
        w.writeAttribute(QStringLiteral("message"), QStringLiteral("tns:") + name + QStringLiteral("SoapIn"));
        w.writeEmptyElement(wsdlNs, QStringLiteral("output"));
        w.writeAttribute(QStringLiteral("message"), QStringLiteral("tns:") + name + QStringLiteral("SoapOut"));
        w.writeEndElement();
    }
    w.writeEndElement();

    w.writeStartElement(wsdlNs, QStringLiteral("binding"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("Service1Soap"));
    w.writeAttribute(QStringLiteral("type"), QStringLiteral("tns:Service1Soap"));
    w.writeEmptyElement(soapBindNs, QStringLiteral("binding"));
    w.writeAttribute(QStringLiteral("transport"), QStringLiteral("http://schemas.xmlsoap.org/soap/http"));
    for (const contract::Operation &op : contract::kOperations) {
        const QString name = QLatin1String(op.name);
        w.writeStartElement(wsdlNs, QStringLiteral("operation"));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeEmptyElement(soapBindNs, QStringLiteral("operation"));
        // This is the same value handle() builds as expected when checking the SOAPAction header.
        w.writeAttribute(QStringLiteral("soapAction"), kNs + QLatin1Char('/') + name);
        w.writeAttribute(QStringLiteral("style"), QStringLiteral("document"));
        for (const char *dir : {"input", "output"}) {
            w.writeStartElement(wsdlNs, QLatin1String(dir));
            w.writeEmptyElement(soapBindNs, QStringLiteral("body"));
            w.writeAttribute(QStringLiteral("use"), QStringLiteral("literal"));
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();

    w.writeStartElement(wsdlNs, QStringLiteral("service"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("Service1"));
    w.writeStartElement(wsdlNs, QStringLiteral("port"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("Service1Soap"));
    w.writeAttribute(QStringLiteral("binding"), QStringLiteral("tns:Service1Soap"));
    w.writeEmptyElement(soapBindNs, QStringLiteral("address"));
    // The endpoint is written as given.
    w.writeAttribute(QStringLiteral("location"), endpoint);
    w.writeEndElement();
    w.writeEndElement();

    w.writeEndElement(); // definitions
    w.writeEndDocument();
    return out;
}

} // namespace vq::server
