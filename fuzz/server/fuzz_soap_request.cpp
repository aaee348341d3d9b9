// The reference service's request reader: any bytes from the network, as a SOAP request.
#include "SoapRequest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const vq::server::SoapCall call = vq::server::ParseSoapRequest(bytes);
        for (const auto &[name, value] : call.values) {
            if (value.size() > vq::server::RequestLimits().maxValueChars)
                __builtin_trap(); // a value beyond the bound got through
        }
    } catch (const vq::Error &) {
        // refused: what a hostile request must get
    }
    return 0;
}
