#pragma once

#include "Comparisons.h"
#include "Storage.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <mutex>

namespace vq::server {

struct SoapReply {
    int status = 200;
    QByteArray body;
    QString operation; // for the log; empty when the request named none
};

// The SOAP side of the service: reads a request envelope, runs the operation on the storage,
// writes the answer or a fault. Safe to call from several threads at once.
class ServiceHandler
{
public:
    explicit ServiceHandler(Storage &storage);

    // caller: the client's address (the answer of GetIPAddress); soapAction: the SOAPAction
    // header as sent (empty when there was none).
    SoapReply handle(const QByteArray &request, const QString &caller, const QString &soapAction = QString());

    // At most perSecond writes (a burst of up to `burst`) per caller address (an IPv6 caller's
    // /64, see ClientKey); 0: no limit.
    void setWriteLimit(double perSecond, int burst);

    // The service description for an endpoint address.
    static QByteArray Wsdl(const QString &endpoint);
    // A SOAP 1.1 fault; client: the request was at fault (else the service).
    static QByteArray Fault(const QString &text, bool client);

    // The clock of the comparisons and inserts (UTC seconds); replaceable for tests.
    std::function<qint64()> now = [] { return Storage::NowUtc(); };

private:
    bool admitWrite(const QString &caller);

    Storage &m_storage;
    Comparisons m_comparisons;

    struct Bucket {
        double tokens = 0;
        qint64 lastMs = 0;
    };
    double m_writesPerSecond = 0;
    int m_writeBurst = 0;
    std::mutex m_bucketsMutex;
    std::map<QString, Bucket> m_buckets;
};

// The caller's address as GetIPAddress reports it: an IPv4 address mapped into IPv6 is written
// as plain IPv4.
QString CallerAddress(const QString &peer);

} // namespace vq::server
