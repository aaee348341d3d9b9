/*
 * Implements the blocking SOAP 1.1 client of the central service: each operation builds its
 * request as XML, posts it with libcurl, then checks and unwraps the answer. A Service1Soap
 * operation goes through EncodeRequest and call into THTTPRIO::Execute. Execute uses post for the
 * HTTP exchange and DecodeSoapResponse for the envelope. A typed helper then reads the
 * `<method>Result` child as a whole number, text, date-time or table schema. The shared
 * transport's URL, time limits, ResponseLimits and hooks are read afresh on every call. Failures
 * leave as ESOAPHTTPException or ERemotableException, and OnExecuteFailed runs before they do.
 */
#include "wsVeloqua.h"
#include "CurlGlobal.h"

#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <curl/curl.h>


namespace vq {

namespace {

// A function-local static is built on first use, so it does not depend on the order in which
// namespace-scope globals are initialized.
const QString &Ns()
{
    static const QString ns = QString::fromLatin1(kServiceNamespace);
    return ns;
}

// The envelope namespace, used both when writing requests and when checking answers; the same
// build-on-first-use pattern applies.
const QString &SoapNs()
{
    static const QString ns = QString::fromLatin1(kSoapEnvelopeNamespace);
    return ns;
}


// Collects the response body for WriteBody. limit is the most bytes accepted in total. overflow
// records that a chunk was refused, so post can tell a size refusal from other transfer errors.
struct Sink {
    QByteArray body;
    qint64 limit = 0;
    bool overflow = false;
};

// A libcurl write callback: each chunk is size*count bytes and is kept only while the total stays
// within the limit. For example, with limit 1000 and 900 bytes held, a 200-byte chunk makes 1100
// and is refused, while a 100-byte chunk reaches exactly 1000 and is kept.
size_t WriteBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const size_t n = size * count;
    if (sink->body.size() + qint64(n) > sink->limit) {
        sink->overflow = true;
        return 0; // makes libcurl stop with CURLE_WRITE_ERROR
    }
    sink->body.append(data, qsizetype(n));
    return n;
}

// Used for the exception message of a SOAP fault; the faultstring child is looked up without a
// namespace.
QString FaultText(const XmlElement &fault)
{
    const XmlElement *s = fault.child(QStringLiteral("faultstring"));
    return s ? s->text.trimmed() : QStringLiteral("The service reported a fault without a text.");
}

QString IntText(int value)
{
    return QString::number(value);
}

} // namespace

QString DefaultServiceEndpoint()
{
    return QStringLiteral("http://%1:%2%3")
        .arg(QLatin1String(kDefaultServiceHost))
        .arg(kDefaultServicePort)
        .arg(QLatin1String(kServicePath));
}

// Accepts what Qt::ISODateWithMs reads, after fraction digits beyond three are cut; returns an
// invalid QDateTime on failure so callers test isValid() instead of catching.
QDateTime ParseXsDateTime(const QString &text)
{
    QString t = text.trimmed();
    // Qt reads at most milliseconds; other services send up to seven fraction digits.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    // Keeps the first three fraction digits and drops the rest, so ".1234567" becomes ".123"; a
    // fraction of three digits or fewer does not match and stays as it is.
    t.replace(fraction, QStringLiteral("\\1"));
    QDateTime value = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!value.isValid())
        return {};
    // The zone or offset in the text decides the instant; the result is shown in local time.
    return value.toLocalTime();
}

XmlElement DecodeSoapResponse(const QByteArray &response, const XmlLimits &limits)
{
    XmlElement root;
    try {
        // A refusal by the safe parser becomes an ESOAPHTTPException, so callers see one exception
        // type for any unusable answer.
        root = ParseXmlSafely(response, limits);
    } catch (const EXmlRefused &e) {
        throw ESOAPHTTPException(QStringLiteral("The service's answer was refused: %1").arg(e.message()));
    }
    if (root.ns != SoapNs() || root.name != QLatin1String("Envelope"))
        throw ESOAPHTTPException(QStringLiteral("The service's answer is not a SOAP 1.1 envelope."));
    const XmlElement *body = root.child(QStringLiteral("Body"), &SoapNs());
    if (!body || body->children.empty())
        throw ESOAPHTTPException(QStringLiteral("The service's answer has an empty SOAP body."));
    // Only the first child of Body is examined. It is copied because root is destroyed when the
    // function returns.
    XmlElement operation = body->children.front();
    // A fault is reported as ERemotableException, not ESOAPHTTPException, so Execute's inner catch
    // lets it pass whatever the HTTP status is.
    if (operation.ns == SoapNs() && operation.name == QLatin1String("Fault")) {
        const XmlElement *code = operation.child(QStringLiteral("faultcode"));
        throw ERemotableException(FaultText(operation), code ? code->text.trimmed() : QString());
    }
    return operation;
}

// ---------------------------------------------------------------------------------------------

THTTPRIO::THTTPRIO()
{
    // The global libcurl setup must come before any easy handle is made. If curl_easy_init fails,
    // m_curl stays null and every post throws.
    platform::EnsureCurlGlobalInit();
    m_curl = curl_easy_init();
}

THTTPRIO::~THTTPRIO()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

// Performs one blocking HTTP POST and returns the raw body. The status is written only when the
// transfer itself succeeded; a transport failure, a timeout or an oversized body throws instead.
QByteArray THTTPRIO::post(const QString &methodName, const QByteArray &request, long *status)
{
    auto *curl = static_cast<CURL *>(m_curl);
    if (!curl)
        throw ESOAPHTTPException(QStringLiteral("The HTTP client could not be set up."));
    const QByteArray url = URL.toUtf8();
    // The SOAPAction header value is the service namespace, a slash and the method name, wrapped
    // in double quotes.
    const QByteArray action = "SOAPAction: \"" + QByteArray(kServiceNamespace) + '/' + methodName.toUtf8() + '"';

    curl_slist *headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, action.constData());
    headers = curl_slist_append(headers, "Expect:"); // no 100-continue round trip
    Sink sink;
    sink.limit = ResponseLimits.maxBytes;

    // The service is usually on this computer; a proxy from the environment must not catch it.
    QByteArray noProxy = qgetenv("no_proxy");
    if (noProxy.isEmpty())
        noProxy = qgetenv("NO_PROXY");
    if (noProxy != "*")
        noProxy = noProxy.isEmpty() ? QByteArray("localhost,127.0.0.1,::1") : noProxy + ",localhost,127.0.0.1,::1";

    // Zeroed so that an empty first character means libcurl wrote no detail; the message then
    // falls back to curl_easy_strerror.
    char errorText[CURL_ERROR_SIZE] = {0};
    // The handle is reused across calls, so options left over from the previous request are
    // cleared before the new ones are set.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy POSTFIELDS, so request must stay alive until perform returns, which
    // the caller's reference guarantees. The explicit size means the body is not measured as a C
    // string.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Veloqua/1.0");
    // Keeps libcurl from using signals for its timeouts, which matters when calls run outside the
    // main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeout));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(ResponseTimeout));
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.constData());
    // Only HTTP and HTTPS are allowed, whatever scheme the URL names.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode rc = curl_easy_perform(curl);
    // The header list must live through perform and is freed only after it. The error buffer is
    // then detached because it is a stack array that dies with this frame.
    curl_slist_free_all(headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    // Checked before rc because a refused chunk surfaces from libcurl as CURLE_WRITE_ERROR, which
    // would otherwise be reported as an unreachable service.
    if (sink.overflow)
        throw ESOAPHTTPException(QStringLiteral("The answer of the service at %1 is larger than %2 bytes and was refused.")
                                     .arg(URL)
                                     .arg(ResponseLimits.maxBytes));
    if (rc != CURLE_OK) {
        const QString why = errorText[0] ? QString::fromLocal8Bit(errorText) : QString::fromLatin1(curl_easy_strerror(rc));
        if (rc == CURLE_OPERATION_TIMEDOUT)
            throw ESOAPHTTPException(QStringLiteral("The service at %1 did not answer in time (%2).").arg(URL, why));
        throw ESOAPHTTPException(QStringLiteral("Could not reach the service at %1: %2").arg(URL, why));
    }
    // This reads the last HTTP status; Execute treats anything but 200 as a failure.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
    return sink.body;
}

// Runs the before-hook, posts, decodes and validates. The after-hook receives the raw response
// only when the answer is a non-fault envelope with status 200 and the expected operation element.
XmlElement THTTPRIO::Execute(const QString &methodName, const QByteArray &request)
{
    try {
        if (OnBeforeExecute)
            OnBeforeExecute(methodName, request);
        long status = 0;
        const QByteArray response = post(methodName, request, &status);
        const auto statusError = [&] {
            return ESOAPHTTPException(QStringLiteral("The service at %1 answered with HTTP status %2.").arg(URL).arg(status),
                                      int(status));
        };
        XmlElement operation;
        try {
            operation = DecodeSoapResponse(response, ResponseLimits);
        } catch (const ESOAPHTTPException &e) {
            if (status != 200)
                throw statusError();
            throw ESOAPHTTPException(e.message(), int(status));
        }
        // A well-formed, non-fault envelope still fails when it came with a status other than 200.
        if (status != 200)
            throw statusError();
        // The operation element must be in the service namespace and named after the method plus
        // "Response"; for example, GetISPs expects GetISPsResponse.
        if (operation.ns != Ns() || operation.name != methodName + QLatin1String("Response"))
            throw ESOAPHTTPException(QStringLiteral("The service answered %1 with an unexpected element <%2>.")
                                         .arg(methodName, operation.name));
        // Table rows reach the program only through this hook, because tableResult keeps nothing
        // but the schema id.
        if (OnAfterExecute)
            OnAfterExecute(methodName, response);
        return operation;
    } catch (...) {
        if (OnExecuteFailed)
            OnExecuteFailed(methodName);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------

Service1Soap::Service1Soap(std::shared_ptr<THTTPRIO> rio)
    : m_rio(std::move(rio))
{
}

// Namespaces declared before the first start element are placed on Envelope. QXmlStreamWriter
// escapes the parameter values, so the text needs no preparation.
QByteArray Service1Soap::EncodeRequest(const QString &methodName, const Params &params)
{
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    w.writeNamespace(SoapNs(), QStringLiteral("soap"));
    w.writeNamespace(QStringLiteral("http://www.w3.org/2001/XMLSchema"), QStringLiteral("xsd"));
    w.writeNamespace(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"), QStringLiteral("xsi"));
    w.writeStartElement(SoapNs(), QStringLiteral("Envelope"));
    w.writeStartElement(SoapNs(), QStringLiteral("Body"));
    // The method element has no prefix, and its default-namespace declaration puts it and every
    // parameter child in the service namespace.
    w.writeStartElement(methodName);
    w.writeDefaultNamespace(Ns());
    for (const auto &[name, value] : params)
        w.writeTextElement(name, value);
    // These three calls close the method element, Body and Envelope, in that order.
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return body;
}

XmlElement Service1Soap::call(const QString &methodName, const Params &params)
{
    return m_rio->Execute(methodName, EncodeRequest(methodName, params));
}

namespace {
// Looks up the `<method>Result` child without a namespace argument. present tells an absent
// element apart from an empty one, since both return empty text.
QString ResultText(const XmlElement &operation, const QString &methodName, bool *present)
{
    const XmlElement *result = operation.child(methodName + QLatin1String("Result"));
    *present = result != nullptr;
    return result ? result->text : QString();
}
} // namespace

// The result text is trimmed before conversion, so " 42 " gives 42, while "4.2" or an absent
// element fails. The failure hook is called here because this throw happens after Execute has
// returned and left its catch.
int Service1Soap::intResult(const QString &methodName, const Params &params)
{
    const XmlElement operation = call(methodName, params);
    bool present = false;
    bool ok = false;
    const int value = ResultText(operation, methodName, &present).trimmed().toInt(&ok);
    if (!present || !ok) {
        if (m_rio->OnExecuteFailed)
            m_rio->OnExecuteFailed(methodName);
        throw ESOAPHTTPException(QStringLiteral("The service's answer to %1 holds no whole number.").arg(methodName));
    }
    return value;
}

// Apart from Execute's checks, any text is accepted as it stands, including an empty one.
QString Service1Soap::textResult(const QString &methodName, const Params &params)
{
    bool present = false;
    return ResultText(call(methodName, params), methodName, &present); // absent: a null string
}

// An absent Result element gives empty text, which fails to parse, so it is reported the same way
// as a malformed date.
QDateTime Service1Soap::dateTimeResult(const QString &methodName)
{
    const XmlElement operation = call(methodName, {});
    bool present = false;
    const QDateTime value = ParseXsDateTime(ResultText(operation, methodName, &present));
    if (!value.isValid()) {
        if (m_rio->OnExecuteFailed)
            m_rio->OnExecuteFailed(methodName);
        throw ESOAPHTTPException(QStringLiteral("The service's answer to %1 holds no date and time.").arg(methodName));
    }
    return value;
}

// Reads only the id attribute of a schema child under the Result element. The returned object
// always exists, and its schema stays empty when either element is absent.
template <class T>
std::unique_ptr<T> Service1Soap::tableResult(const QString &methodName, const Params &params)
{
    const XmlElement operation = call(methodName, params);
    auto result = std::make_unique<T>();
    if (const XmlElement *r = operation.child(methodName + QLatin1String("Result"))) {
        if (const XmlElement *schema = r->child(QStringLiteral("schema")))
            result->schema = schema->attribute(QStringLiteral("id"));
    }
    return result;
}

QString Service1Soap::GetIPAddress()
{
    return textResult(QStringLiteral("GetIPAddress"), {});
}

std::unique_ptr<GetISPsResult> Service1Soap::GetISPs()
{
    return tableResult<GetISPsResult>(QStringLiteral("GetISPs"), {});
}

QDateTime Service1Soap::GetLastUpdatedISPs()
{
    return dateTimeResult(QStringLiteral("GetLastUpdatedISPs"));
}

std::unique_ptr<GetConnectionTypesResult> Service1Soap::GetConnectionTypes()
{
    return tableResult<GetConnectionTypesResult>(QStringLiteral("GetConnectionTypes"), {});
}

QDateTime Service1Soap::GetLastUpdatedConnectionTypes()
{
    return dateTimeResult(QStringLiteral("GetLastUpdatedConnectionTypes"));
}

QDateTime Service1Soap::GetLastUpdatedSites()
{
    return dateTimeResult(QStringLiteral("GetLastUpdatedSites"));
}

std::unique_ptr<GetSitesResult> Service1Soap::GetSites()
{
    return tableResult<GetSitesResult>(QStringLiteral("GetSites"), {});
}

// The parameter children are written in exactly the order of this list.
int Service1Soap::SaveUser(const QString &ProcessorType, const QString &ProcessorSpeed, const QString &OS,
                           const QString &OSVersion, const QString &SysManufacturer, const QString &SysModel)
{
    return intResult(QStringLiteral("SaveUser"), {{QStringLiteral("ProcessorType"), ProcessorType},
                                                  {QStringLiteral("ProcessorSpeed"), ProcessorSpeed},
                                                  {QStringLiteral("OS"), OS},
                                                  {QStringLiteral("OSVersion"), OSVersion},
                                                  {QStringLiteral("SysManufacturer"), SysManufacturer},
                                                  {QStringLiteral("SysModel"), SysModel}});
}

int Service1Soap::SaveProfile(int ProfileId, int UserId, const QString &MacAddress, const QString &Name_,
                              const QString &IPAddress, int ISPId, const QString &ZipCode, const QString &State,
                              const QString &Country, int TimeZone, const QString &SatisfactionLevel,
                              const QString &ContractSpeed, int ConnectionTypeId)
{
    // Name_ travels as "Name".
    return intResult(QStringLiteral("SaveProfile"), {{QStringLiteral("ProfileId"), IntText(ProfileId)},
                                                     {QStringLiteral("UserId"), IntText(UserId)},
                                                     {QStringLiteral("MacAddress"), MacAddress},
                                                     {QStringLiteral("Name"), Name_},
                                                     {QStringLiteral("IPAddress"), IPAddress},
                                                     {QStringLiteral("ISPId"), IntText(ISPId)},
                                                     {QStringLiteral("ZipCode"), ZipCode},
                                                     {QStringLiteral("State"), State},
                                                     {QStringLiteral("Country"), Country},
                                                     {QStringLiteral("TimeZone"), IntText(TimeZone)},
                                                     {QStringLiteral("SatisfactionLevel"), SatisfactionLevel},
                                                     {QStringLiteral("ContractSpeed"), ContractSpeed},
                                                     {QStringLiteral("ConnectionTypeId"), IntText(ConnectionTypeId)}});
}

int Service1Soap::InsertVeloqua(int ProfileId, int Veloqua, const QString &RAM, const QString &RAMAvailable,
                                const QString &HDFreeSpace)
{
    return intResult(QStringLiteral("InsertVeloqua"), {{QStringLiteral("ProfileId"), IntText(ProfileId)},
                                                       {QStringLiteral("Veloqua"), IntText(Veloqua)},
                                                       {QStringLiteral("RAM"), RAM},
                                                       {QStringLiteral("RAMAvailable"), RAMAvailable},
                                                       {QStringLiteral("HDFreeSpace"), HDFreeSpace}});
}

int Service1Soap::InsertTestResults(int VeloquaId, int DownloadTimeMS, int PageSize, int SiteId)
{
    return intResult(QStringLiteral("InsertTestResults"), {{QStringLiteral("VeloquaId"), IntText(VeloquaId)},
                                                           {QStringLiteral("DownloadTimeMS"), IntText(DownloadTimeMS)},
                                                           {QStringLiteral("PageSize"), IntText(PageSize)},
                                                           {QStringLiteral("SiteId"), IntText(SiteId)}});
}

std::unique_ptr<GetVeloquaByISPDateResult> Service1Soap::GetVeloquaByISPDate(int ProfileId, const QString &Period,
                                                                             const QString &Area)
{
    return tableResult<GetVeloquaByISPDateResult>(
        QStringLiteral("GetVeloquaByISPDate"),
        {{QStringLiteral("ProfileId"), IntText(ProfileId)}, {QStringLiteral("Period"), Period}, {QStringLiteral("Area"), Area}});
}

std::unique_ptr<GetVeloquaByConnDateResult> Service1Soap::GetVeloquaByConnDate(int ProfileId, const QString &Period,
                                                                               const QString &Area)
{
    return tableResult<GetVeloquaByConnDateResult>(
        QStringLiteral("GetVeloquaByConnDate"),
        {{QStringLiteral("ProfileId"), IntText(ProfileId)}, {QStringLiteral("Period"), Period}, {QStringLiteral("Area"), Area}});
}

std::unique_ptr<GetAvgVeloquaByStateResult> Service1Soap::GetAvgVeloquaByState(int ProfileId, const QString &Area)
{
    return tableResult<GetAvgVeloquaByStateResult>(
        QStringLiteral("GetAvgVeloquaByState"), {{QStringLiteral("ProfileId"), IntText(ProfileId)}, {QStringLiteral("Area"), Area}});
}

std::unique_ptr<GetAvgVeloquaByISPResult> Service1Soap::GetAvgVeloquaByISP(int ProfileId, const QString &Area)
{
    return tableResult<GetAvgVeloquaByISPResult>(
        QStringLiteral("GetAvgVeloquaByISP"), {{QStringLiteral("ProfileId"), IntText(ProfileId)}, {QStringLiteral("Area"), Area}});
}

int Service1Soap::GetMyAvgVeloqua(int ProfileId, const QString &Period)
{
    return intResult(QStringLiteral("GetMyAvgVeloqua"),
                     {{QStringLiteral("ProfileId"), IntText(ProfileId)}, {QStringLiteral("Period"), Period}});
}

std::unique_ptr<GetMyVeloquaByDateResult> Service1Soap::GetMyVeloquaByDate(int ProfileId, const QString &Period)
{
    return tableResult<GetMyVeloquaByDateResult>(
        QStringLiteral("GetMyVeloquaByDate"), {{QStringLiteral("ProfileId"), IntText(ProfileId)}, {QStringLiteral("Period"), Period}});
}

int Service1Soap::GetAvgVeloqua(int ProfileId, const QString &Area, const QString &Period)
{
    return intResult(QStringLiteral("GetAvgVeloqua"), {{QStringLiteral("ProfileId"), IntText(ProfileId)},
                                                       {QStringLiteral("Area"), Area},
                                                       {QStringLiteral("Period"), Period}});
}

// The address is written into the transport's URL even when a shared transport is passed in, so
// every other holder of that transport is redirected too.
std::unique_ptr<Service1Soap> GetServiceProxy(const QString &address, std::shared_ptr<THTTPRIO> rio)
{
    if (!rio)
        rio = std::make_shared<THTTPRIO>();
    rio->URL = address.isEmpty() ? DefaultServiceEndpoint() : address;
    return std::make_unique<Service1Soap>(std::move(rio));
}

} // namespace vq
