/*
 * Checks the host's callback tables against fixed rules: each TableRule gives the one accepted
 * version, the least entry count and the last entry that must be non-null. The Available forms
 * only answer, raising *newer when the table's version is higher than the rule's. The Require
 * forms call them and, on failure, alert with the needed host version or say the host is too new.
 * Single entry points and the color services procedure are checked only for being non-null.
 */
#include "sdk_samples/HostCallbackChecks.h"

#include "sdk_samples/DialogUtils.h"
#include "sdk_samples/PString.h"

namespace {

struct TableRule {
    int16_t version;
    int16_t minCount;
    int lastRequired; // entries 0..lastRequired must be set
};

// E.g. the buffer rule accepts version 2 only, with at least 8 entries and all of 0 to 7 set.
constexpr TableRule kBufferRule{2, 8, 7};
constexpr TableRule kResourceRule{3, 4, 3};
constexpr TableRule kHandleRule{1, 8, 3};
constexpr TableRule kTwoEntryRule{1, 2, 1};
constexpr TableRule kThreeEntryRule{1, 3, 2};
constexpr int16_t kParamRecordVersion = 0;
constexpr TableRule kParamLongRule{0, 18, 17};
constexpr TableRule kParamShortRule{0, 16, 15};

// Version and count of a table; raises *newer for a table newer than we know.
bool HeaderFits(const HostCallbackTable* table, const TableRule& rule, bool& newer) {
    if (table == nullptr)
        return false;
    // An older table fails without raising newer, so the alert names the required host rather than
    // calling this one incompatible.
    if (table->version < rule.version)
        return false;
    if (table->version > rule.version) {
        newer = true;
        return false;
    }
    return table->count >= rule.minCount;
}

bool EntriesSet(const HostCallbackTable* table, int lastRequired) {
    for (int i = 0; i <= lastRequired; i++)
        if (CallbackEntry(table, i) == nullptr)
            return false;
    return true;
}

bool Check(const HostCallbackTable* table, const TableRule& rule, bool* newer) {
    // newer is only ever set, never cleared, and a null newer is allowed.
    bool raised = false;
    const bool ok = HeaderFits(table, rule, raised) && EntriesSet(table, rule.lastRequired);
    if (raised && newer != nullptr)
        *newer = true;
    return ok;
}

// Shows which host version is needed, or that this host is too new.
void AlertRequiredVersion(double version, int16_t decimals, bool dottedFix, bool newer) {
    PString text;
    FormatDouble(text, version, decimals);
    if (dottedFix && text[0] >= 2)
        text[text[0] - 1] = '.'; // "2.502" reads "2.5.2"
    AlertFromStringResource(nullptr, kIntegerRangeStringId,
                            newer ? kIncompatibleHostStringId : kRequiresHostStringId, text,
                            nullptr);
}

template <class Table, class CheckFn>
bool RequireTable(const Table* table, CheckFn check, double version) {
    bool newer = false;
    // A local flag lets the alert choose between the required and incompatible texts; the version
    // is formatted with 1 decimal.
    if (check(table, &newer))
        return true;
    AlertRequiredVersion(version, 1, false, newer);
    return false;
}

bool RequirePointer(const void* entry, double version, int16_t decimals, bool dottedFix) {
    if (entry != nullptr)
        return true;
    // A lone pointer carries no version, so a missing one always reports the required host, never
    // an incompatible one.
    AlertRequiredVersion(version, decimals, dottedFix, false);
    return false;
}

} // namespace

bool BufferProcsAvailable(const HostCallbackTable* table, bool* newer) {
    return Check(table, kBufferRule, newer);
}
bool RequireBufferProcs(const HostCallbackTable* table) {
    return RequireTable(table, BufferProcsAvailable, 2.5);
}

bool EntryPresentV30(const void* entry) {
    return entry != nullptr;
}
bool RequireEntryV30(const void* entry) {
    return RequirePointer(entry, 3.0, 1, false);
}

bool ResourceProcsAvailable(const HostCallbackTable* table, bool* newer) {
    return Check(table, kResourceRule, newer);
}
bool RequireResourceProcs(const HostCallbackTable* table) {
    return RequireTable(table, ResourceProcsAvailable, 3.0);
}

bool HandleProcsAvailable(const HostCallbackTable* table, bool* newer) {
    return Check(table, kHandleRule, newer);
}
bool RequireHandleProcs(const HostCallbackTable* table) {
    return RequireTable(table, HandleProcsAvailable, 3.0);
}

bool EntryPresentV252(const void* entry) {
    return entry != nullptr;
}
bool RequireEntryV252(const void* entry) {
    return RequirePointer(entry, 2.502, 3, true);
}

bool TwoEntryTableAvailable(const HostCallbackTable* table, bool* newer) {
    return Check(table, kTwoEntryRule, newer);
}
bool RequireTwoEntryTable(const HostCallbackTable* table) {
    return RequireTable(table, TwoEntryTableAvailable, 2.5);
}

bool ThreeEntryTableAvailable(const HostCallbackTable* table, bool* newer) {
    return Check(table, kThreeEntryRule, newer);
}
bool RequireThreeEntryTable(const HostCallbackTable* table) {
    return RequireTable(table, ThreeEntryTableAvailable, 4.0);
}

bool ParamTablesAvailable(const ParamRecord* record, bool* newer) {
    bool raised = false;
    bool ok = false;
    if (record != nullptr) {
        // A record version above kParamRecordVersion raises newer without looking at the tables.
        // The short table's header is checked only when the long one fits, so it raises newer only
        // then, and entries are checked only after both headers pass.
        if (record->version > kParamRecordVersion)
            raised = true;
        else if (record->version == kParamRecordVersion)
            ok = record->longTable != nullptr && record->shortTable != nullptr &&
                 HeaderFits(record->longTable, kParamLongRule, raised) &&
                 HeaderFits(record->shortTable, kParamShortRule, raised) &&
                 EntriesSet(record->longTable, kParamLongRule.lastRequired) &&
                 EntriesSet(record->shortTable, kParamShortRule.lastRequired);
    }
    if (raised && newer != nullptr)
        *newer = true;
    return ok;
}
bool RequireParamTables(const ParamRecord* record) {
    return RequireTable(record, ParamTablesAvailable, 4.0);
}

bool ColorServicesAvailable(ColorServicesProc proc) {
    return proc != nullptr;
}
bool RequireColorServices(ColorServicesProc proc) {
    return RequirePointer(reinterpret_cast<const void*>(proc), 2.5, 1, false);
}

bool AlwaysTrue() {
    return true;
}
