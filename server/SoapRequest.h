#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace vq::server {

// A request document the service will not work on; the text says why.
class ERequestRefused : public Error
{
public:
    using Error::Error;
};

// What a request may hold. The counts are checked on the raw bytes before the document is
// parsed, so a hostile document costs one linear pass and nothing more.
struct RequestLimits {
    int maxDepth = 32;
    int maxElements = 512;
    int maxAttributes = 32;    // on one element, namespace declarations included
    int maxValueChars = 4096;  // the text of one parameter
};

// The operation a SOAP 1.1 request calls and its parameters (the text of each child element of
// the operation in the operation's namespace; the first of a name counts).
struct SoapCall {
    QString ns;
    QString operation;
    std::map<QString, QString> values;
};

// Reads the envelope without building a tree. Refuses DTDs, processing instructions other
// than the declaration, undeclared entities, and anything beyond the limits.
SoapCall ParseSoapRequest(const QByteArray &document, const RequestLimits &limits = RequestLimits());

} // namespace vq::server
