/*
 * Holds, as compile-time data, the SOAP service's namespace, path, host and port defaults, and a
 * table that describes each operation: its name, the kind of result, its ordered parameters and
 * whether it stores a row. Op lists the operations, and kOperations holds one Operation per Op in
 * the same order. OperationOf finds a row by using the enumerator's value as the index. The
 * parameter lists are static arrays in params, and several operations point at the same one
 * through a span.
 */
#pragma once

// The wire contract of the central service "Service1" (SOAP 1.1, document/literal): its names
// and its 18 operations with their parameters, in declaration order. The reference service
// takes its dispatch and its description from this table; it needs nothing else of the client.

#include <span>

namespace vq::contract {

inline constexpr char kNamespace[] = "http://tavistel.invalid/Veloqua/Service1";
inline constexpr char kServicePath[] = "/Veloqua/wsVeloqua.asmx";
inline constexpr char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kDefaultHost[] = "127.0.0.1";
inline constexpr int kDefaultPort = 8177;

// The kind of value an operation returns: text, an integer, a date and time, or a table of rows.
enum class Result { Text, Int, DateTime, Table };

struct Param {
    const char *name;
    bool isInt; // xs:int, required; else xs:string, optional
};

// The enumerator order is also the row order of kOperations. Adding or moving an enumerator needs
// the same change there, or OperationOf returns another operation's row.
enum class Op {
    GetIPAddress,
    GetISPs,
    GetLastUpdatedISPs,
    GetConnectionTypes,
    GetLastUpdatedConnectionTypes,
    GetLastUpdatedSites,
    GetSites,
    SaveUser,
    SaveProfile,
    InsertVeloqua,
    InsertTestResults,
    GetVeloquaByISPDate,
    GetVeloquaByConnDate,
    GetAvgVeloquaByState,
    GetAvgVeloquaByISP,
    GetMyAvgVeloqua,
    GetMyVeloquaByDate,
    GetAvgVeloqua,
};

struct Operation {
    Op op;
    const char *name;
    Result result;
    // Does not own its elements; it points into one of the constexpr arrays in params, which live
    // for the whole program. It is empty for operations without parameters.
    std::span<const Param> params;
    bool writes; // stores a row
};

namespace params {
// The order of each array is the order of the operation's parameters; all six here are optional
// text.
inline constexpr Param kSaveUser[] = {{"ProcessorType", false}, {"ProcessorSpeed", false}, {"OS", false},
                                      {"OSVersion", false},     {"SysManufacturer", false}, {"SysModel", false}};
inline constexpr Param kSaveProfile[] = {{"ProfileId", true},          {"UserId", true},       {"MacAddress", false},
                                         {"Name", false},              {"IPAddress", false},   {"ISPId", true},
                                         {"ZipCode", false},           {"State", false},       {"Country", false},
                                         {"TimeZone", true},           {"SatisfactionLevel", false},
                                         {"ContractSpeed", false},     {"ConnectionTypeId", true}};
inline constexpr Param kInsertVeloqua[] = {{"ProfileId", true}, {"Veloqua", true}, {"RAM", false}, {"RAMAvailable", false},
                                           {"HDFreeSpace", false}};
inline constexpr Param kInsertTestResults[] = {{"VeloquaId", true}, {"DownloadTimeMS", true}, {"PageSize", true}, {"SiteId", true}};
// kByDate, kByArea and kMine are each shared by two operations. kAvg, used once, lists Area before
// Period, which is the reverse of kByDate.
inline constexpr Param kByDate[] = {{"ProfileId", true}, {"Period", false}, {"Area", false}};
inline constexpr Param kByArea[] = {{"ProfileId", true}, {"Area", false}};
inline constexpr Param kMine[] = {{"ProfileId", true}, {"Period", false}};
inline constexpr Param kAvg[] = {{"ProfileId", true}, {"Area", false}, {"Period", false}};
} // namespace params

// There is one row per Op, in enum order. With 18 rows, int(op) for every enumerator falls inside
// the array.
inline constexpr Operation kOperations[] = {
    {Op::GetIPAddress, "GetIPAddress", Result::Text, {}, false},
    {Op::GetISPs, "GetISPs", Result::Table, {}, false},
    {Op::GetLastUpdatedISPs, "GetLastUpdatedISPs", Result::DateTime, {}, false},
    {Op::GetConnectionTypes, "GetConnectionTypes", Result::Table, {}, false},
    {Op::GetLastUpdatedConnectionTypes, "GetLastUpdatedConnectionTypes", Result::DateTime, {}, false},
    {Op::GetLastUpdatedSites, "GetLastUpdatedSites", Result::DateTime, {}, false},
    {Op::GetSites, "GetSites", Result::Table, {}, false},
    {Op::SaveUser, "SaveUser", Result::Int, params::kSaveUser, true},
    {Op::SaveProfile, "SaveProfile", Result::Int, params::kSaveProfile, true},
    {Op::InsertVeloqua, "InsertVeloqua", Result::Int, params::kInsertVeloqua, true},
    {Op::InsertTestResults, "InsertTestResults", Result::Int, params::kInsertTestResults, true},
    {Op::GetVeloquaByISPDate, "GetVeloquaByISPDate", Result::Table, params::kByDate, false},
    {Op::GetVeloquaByConnDate, "GetVeloquaByConnDate", Result::Table, params::kByDate, false},
    {Op::GetAvgVeloquaByState, "GetAvgVeloquaByState", Result::Table, params::kByArea, false},
    {Op::GetAvgVeloquaByISP, "GetAvgVeloquaByISP", Result::Table, params::kByArea, false},
    {Op::GetMyAvgVeloqua, "GetMyAvgVeloqua", Result::Int, params::kMine, false},
    {Op::GetMyVeloquaByDate, "GetMyVeloquaByDate", Result::Table, params::kMine, false},
    {Op::GetAvgVeloqua, "GetAvgVeloqua", Result::Int, params::kAvg, false},
};

// Constant-time lookup that needs no search, e.g. Op::SaveUser has the value 7 and selects the
// eighth row. It works only while the table keeps the enum order.
constexpr const Operation &OperationOf(Op op)
{
    return kOperations[int(op)];
}

} // namespace vq::contract
