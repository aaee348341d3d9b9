/*
 * Turns a service site list into run rows and sends a finished standard run to the SOAP service.
 * One InsertVeloqua call returns the run number, then one InsertTestResults call goes out per row
 * that has bytes. Every figure is clamped into 32 bits before sending, and FPendingRequest is set
 * to None before each call.
 */
#include "ResultUpload.h"

#include "ClientDataSet.h"
#include "ComputerInfo.h"
#include "SpeedUnits.h"
#include "wsVeloqua.h"

#include <limits>

namespace vq {

namespace {

// The service's numbers are 32-bit; a figure beyond that range is sent as the nearest one
// instead of wrapping round to a wrong (possibly negative) value.
int ToServiceInteger(std::int64_t value)
{
    // For example, 3,000,000,000 bytes is sent as 2,147,483,647 rather than as a wrapped, negative
    // number.
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(value);
}

} // namespace

QList<TSiteRow> StandardSiteRows(const TClientDataSet &sites)
{
    QList<TSiteRow> rows;
    for (int i = 0; i < sites.RecordCount(); ++i)
        rows.append({sites.AsString(i, QStringLiteral("vcUrl")), sites.AsInteger(i, QStringLiteral("iSiteId"))});
    return rows;
}

TUploadReceipt UploadStandardRun(Service1Soap &service, TPendingTable &FPendingRequest, int profileId,
                                 const TStandardRunResult &run, const platform::ComputerInfo &computer)
{
    const platform::MemoryStatus memory = computer.Memory();
    const std::uint64_t diskFree = computer.FixedDisksFreeBytes();

    TUploadReceipt receipt;
    FPendingRequest = TPendingTable::None; // no table answer is expected
    // The speed is rounded half to even: 1500.5 B/s is sent as 1500, and 1501.5 as 1502.
    receipt.veloquaId = service.InsertVeloqua(profileId, ToServiceInteger(RoundHalfEven(run.bytesPerSecond)),
                                              QString::number(memory.totalPhysical),
                                              QString::number(memory.availablePhysical), QString::number(diskFree));
    for (qsizetype i = 0; i < run.rows.size(); ++i) {
        // QList::value yields a default-constructed figure instead of failing when figures is
        // shorter than rows.
        const TSiteFigures figures = run.figures.value(i);
        if (figures.bytes == 0)
            continue;
        FPendingRequest = TPendingTable::None;
        service.InsertTestResults(receipt.veloquaId, ToServiceInteger(figures.milliseconds),
                                  ToServiceInteger(figures.bytes), run.rows.at(i).siteId.toInt());
        ++receipt.resultsSent;
    }
    return receipt;
}

} // namespace vq
