/*
 * Wraps the host's Property suite, under one fixed signature, in typed getters and setters: each
 * public accessor names a property by a four-character key and routes through a few helpers chosen
 * by the kind of value it carries. Simple values travel as an intptr_t and are cut down to ints,
 * flags, bit fields or 16.16 fixed pairs. Complex values come back as host handles that are passed
 * to the caller as they are, turned into text by the converters, or copied into a fixed-size
 * record. Handles read for conversion or made for a text are disposed here once used; handles
 * returned to or passed in by the caller are not.
 */
#include "sdk_samples/PropertyAccessors.h"

#include <cstring>

#include "host_sdk/SuiteHolder.h"
#include "sdk_samples/PropertyConverters.h"

namespace {

// Takes exactly four characters plus the literal's NUL, so a key literal of any other length does
// not compile; the value itself comes from FourCC.
constexpr uint32_t Key(const char (&t)[5]) {
    return FourCC(t);
}
// Every get and set in this file goes to the suite with this one signature.
const uint32_t kSignature = FourCC("8BIM");

// Asks only for the simple slot at the given index; the handle slot is passed null.
int16_t GetSimple(uint32_t key, int32_t index, intptr_t* value) {
    return sPSProperty->GetProperty(kSignature, key, index, value, nullptr);
}

// The mirror of GetSimple: the simple slot is null and the property comes back as a handle.
int16_t GetComplex(uint32_t key, int32_t index, HostHandle* value) {
    return sPSProperty->GetProperty(kSignature, key, index, nullptr, value);
}

// Always writes index 0 with no handle; every simple setter in this file goes through here.
int16_t SetSimple(uint32_t key, intptr_t value) {
    return sPSProperty->SetProperty(kSignature, key, 0, value, nullptr);
}

// The intptr_t is narrowed to 32 bits, and the output is written only when the suite returns 0, so
// on failure *value keeps what the caller had.
int16_t GetNumber(uint32_t key, int32_t* value) {
    intptr_t simple = 0;
    const int16_t status = GetSimple(key, 0, &simple);
    if (status == 0)
        *value = int32_t(simple);
    return status;
}

// Any nonzero value counts as true, so 4 reads as true just as 1 does.
int16_t GetFlag(uint32_t key, bool* value) {
    intptr_t simple = 0;
    const int16_t status = GetSimple(key, 0, &simple);
    if (status == 0)
        *value = simple != 0;
    return status;
}

// Reads a complex property and hands its handle to a converter; the handle is freed
// whatever the converter says.
template <class Out, class Convert>
int16_t GetConverted(uint32_t key, int32_t index, Out& out, Convert convert) {
    HostHandle h = nullptr;
    const int16_t status = GetComplex(key, index, &h);
    // A failed suite call returns its own status, with no handle to free.
    if (status != 0)
        return status;
    // A null handle with status 0 counts as success: 0 comes back and out is left as it was, with
    // nothing to convert or dispose.
    if (h == nullptr)
        return 0;
    const int16_t converted = convert(h, out);
    // Safe to free here because each converter used copies the bytes into out rather than keeping
    // the handle's memory.
    sPSHandle->Dispose(h);
    return converted;
}

int16_t GetText(uint32_t key, int32_t index, std::string& out) {
    return GetConverted(key, index, out, HandleToString);
}

int16_t GetWideText(uint32_t key, int32_t index, std::wstring& out) {
    return GetConverted(key, index, out, HandleToWString);
}

// Returns the handle as the suite gave it; unlike the text getters, nothing here disposes it, so
// it stays with the caller.
int16_t GetHandle(uint32_t key, int32_t index, HostHandle* out) {
    return GetComplex(key, index, out);
}

int16_t SetNumber(uint32_t key, int32_t value) {
    return SetSimple(key, intptr_t(value));
}

int16_t SetFlag(uint32_t key, bool value) {
    return SetSimple(key, value ? 1 : 0);
}

// The handle goes to the suite with 0 in the simple slot and is not disposed by this function.
int16_t SetHandle(uint32_t key, HostHandle value) {
    return sPSProperty->SetProperty(kSignature, key, 0, 0, value);
}

int16_t SetText(uint32_t key, std::string value) {
    HostHandle h = nullptr;
    // StringToHandle refuses an empty text (size 0), so SetText with an empty string returns
    // kPropertyHandleError without calling the suite.
    if (StringToHandle(std::move(value), &h) != 0 || h == nullptr)
        return kPropertyHandleError;
    const int16_t status = SetHandle(key, h);
    // The temporary handle is freed whatever status the suite returned.
    sPSHandle->Dispose(h);
    return status;
}

// Reads the two properties in order, so if the second read fails *a has already been written. With
// secondInteger, the second value's upper 16 bits become *integer and b is not touched, e.g.
// 0x00050000 gives 5; otherwise both read as unsigned 16.16, e.g. 0x00018000 gives 1.5.
int16_t GetFixedPair(uint32_t first, uint32_t second, double* a, double* b, bool secondInteger,
                     int32_t* integer) {
    intptr_t simple = 0;
    int16_t status = GetSimple(first, 0, &simple);
    if (status != 0)
        return status;
    *a = FixedToDouble(int32_t(simple));
    status = GetSimple(second, 0, &simple);
    if (status != 0)
        return status;
    if (secondInteger)
        *integer = int32_t(uint32_t(simple) >> 16);
    else
        *b = FixedToDouble(int32_t(simple));
    return 0;
}

// Only the first value is turned to 16.16 here, so it is clamped by DoubleToFixed (negative or NaN
// gives 0); the second is written as given. A failed first write stops before the second.
int16_t SetFixedPair(uint32_t first, uint32_t second, double a, intptr_t secondValue) {
    const int16_t status = SetSimple(first, intptr_t(DoubleToFixed(a)));
    if (status != 0)
        return status;
    return SetSimple(second, secondValue);
}

// Copies the first bytes of a complex property's data; a property shorter than the
// record is refused rather than read past its end.
int16_t CopyLeadingBytes(HostHandle h, void* record, size_t bytes) {
    // For 'iclr' the record is 8 bytes, so a handle of 6 bytes is refused here before any lock or
    // copy.
    if (sPSHandle->GetSize(h) < int32_t(bytes))
        return kPropertyHandleError;
    char* data = nullptr;
    HostBoolean previous = 0;
    sPSHandle->SetLock(h, 1, &data, &previous);
    if (data == nullptr)
        return kPropertyHandleError;
    // The bytes are copied as stored, with no byte-order change; disposing the handle is left to
    // the caller.
    std::memcpy(record, data, bytes);
    sPSHandle->SetLock(h, 0, &data, &previous);
    return 0;
}

} // namespace

// Each accessor below only picks a key and the helper for its value kind; unless noted, statuses
// come back unchanged from the helpers.
int16_t GetPropertyNuch(int32_t* value) {
    return GetNumber(Key("nuch"), value);
}
int16_t GetPropertyNmch(int32_t index, std::string& out) {
    return GetText(Key("nmch"), index, out);
}
int16_t GetPropertyUnch(int32_t index, std::wstring& out) {
    return GetWideText(Key("unch"), index, out);
}
int16_t GetPropertyMode(int32_t* value) {
    return GetNumber(Key("mode"), value);
}

// Only the three low bits are read: a value of 5 gives bit0 and bit2 true and bit1 false. All
// three outputs are written only on status 0.
int16_t GetPropertyTllk(bool* bit0, bool* bit1, bool* bit2) {
    intptr_t simple = 0;
    const int16_t status = GetSimple(Key("tllk"), 0, &simple);
    if (status == 0) {
        *bit0 = (simple & 1) != 0;
        *bit1 = (simple & 2) != 0;
        *bit2 = (simple & 4) != 0;
    }
    return status;
}

int16_t GetPropertyNuly(int32_t* value) {
    return GetNumber(Key("nuly"), value);
}
int16_t GetPropertyTgly(int32_t* value) {
    return GetNumber(Key("tgly"), value);
}
int16_t GetPropertyLynm(int32_t index, std::string& out) {
    return GetText(Key("lynm"), index, out);
}
int16_t GetPropertyLynu(int32_t index, std::wstring& out) {
    return GetWideText(Key("lynu"), index, out);
}
int16_t GetPropertyNupa(int32_t* value) {
    return GetNumber(Key("nupa"), value);
}
int16_t GetPropertyNmpa(int32_t index, std::string& out) {
    return GetText(Key("nmpa"), index, out);
}
int16_t GetPropertyUnmp(int32_t index, std::wstring& out) {
    return GetWideText(Key("unmp"), index, out);
}
int16_t GetPropertyWkpa(int32_t* value) {
    return GetNumber(Key("wkpa"), value);
}
int16_t GetPropertyClpa(int32_t* value) {
    return GetNumber(Key("clpa"), value);
}
int16_t GetPropertyTgpa(int32_t* value) {
    return GetNumber(Key("tgpa"), value);
}
// Handle getters hand the suite's handle straight to the caller without disposing it.
int16_t GetPropertyPath(int32_t index, HostHandle* out) {
    return GetHandle(Key("path"), index, out);
}
int16_t GetPropertyPaAI(int32_t index, HostHandle* out) {
    return GetHandle(Key("paAI"), index, out);
}
int16_t GetPropertyCapt(HostHandle* out) {
    return GetHandle(Key("capt"), 0, out);
}
int16_t SetPropertyCapt(HostHandle value) {
    return SetHandle(Key("capt"), value);
}

int16_t GetPropertyBnd(double* horizontal, double* vertical) {
    return GetFixedPair(Key("bndH"), Key("bndV"), horizontal, vertical, false, nullptr);
}
// The vertical value is turned to 16.16 here because SetFixedPair writes its second value as
// given, so both halves are clamped the same way.
int16_t SetPropertyBnd(double horizontal, double vertical) {
    return SetFixedPair(Key("bndH"), Key("bndV"), horizontal, intptr_t(DoubleToFixed(vertical)));
}
int16_t GetPropertyIntp(int32_t* value) {
    return GetNumber(Key("intp"), value);
}
int16_t GetPropertyRulr(int32_t* value) {
    return GetNumber(Key("rulr"), value);
}
int16_t GetPropertyRor(double* horizontal, double* vertical) {
    return GetFixedPair(Key("rorH"), Key("rorV"), horizontal, vertical, false, nullptr);
}
int16_t SetPropertyRor(double horizontal, double vertical) {
    return SetFixedPair(Key("rorH"), Key("rorV"), horizontal, intptr_t(DoubleToFixed(vertical)));
}
// major reads as 16.16; minor comes from the upper 16 bits of 'grmn', and nothing is written
// through the null b pointer.
int16_t GetPropertyGrm(double* major, int32_t* minor) {
    return GetFixedPair(Key("grmj"), Key("grmn"), major, nullptr, true, minor);
}
int16_t SetPropertyGrm(double major, int32_t minor) {
    // minor goes to the suite as the plain integer, without any 16.16 conversion.
    return SetFixedPair(Key("grmj"), Key("grmn"), major, intptr_t(minor));
}
int16_t GetPropertySstR(std::string& out) {
    return GetText(Key("sstR"), 0, out);
}
int16_t GetPropertySstr(std::string& out) {
    return GetText(Key("sstr"), 0, out);
}

// Unlike the other complex getters, a failed suite call and a missing handle both give
// kPropertyHandleError rather than the suite's status. The int8_t index is widened with its sign,
// so -1 is passed as -1.
int16_t GetPropertyIclr(int8_t index, PropertyIndexedColor* out) {
    HostHandle h = nullptr;
    const int16_t status = GetComplex(Key("iclr"), int32_t(index), &h);
    if (status != 0 || h == nullptr)
        return kPropertyHandleError;
    // Filled locally and copied to out only when the copy succeeds, so *out is untouched on any
    // failure.
    PropertyIndexedColor record;
    const int16_t copied = CopyLeadingBytes(h, &record, sizeof record);
    sPSHandle->Dispose(h);
    if (copied == 0)
        *out = record;
    return copied;
}

int16_t GetPropertyWtch(int32_t* value) {
    return GetNumber(Key("wtch"), value);
}
int16_t SetPropertyWtch(int32_t value) {
    return SetNumber(Key("wtch"), value);
}
int16_t GetPropertyCpyr(bool* value) {
    return GetFlag(Key("cpyr"), value);
}
int16_t SetPropertyCpyr(bool value) {
    return SetFlag(Key("cpyr"), value);
}
// The key is 'URL ' with a trailing space, keeping the literal at four characters.
int16_t GetPropertyURL(std::string& out) {
    return GetText(Key("URL "), 0, out);
}
int16_t SetPropertyURL(std::string value) {
    return SetText(Key("URL "), std::move(value));
}
int16_t GetPropertyTitl(std::string& out) {
    return GetText(Key("titl"), 0, out);
}
int16_t GetPropertyUnnm(std::wstring& out, bool choice) {
    // choice picks the key: true reads 'unnm', false reads 'neun'.
    return GetWideText(choice ? Key("unnm") : Key("neun"), 0, out);
}
int16_t GetPropertyU25n(PString out) {
    // HandleToPString keeps at most 254 characters plus a NUL, so a longer text comes back cut.
    return GetConverted(Key("u25n"), 0, out,
                        [](HostHandle h, unsigned char* s) { return HandleToPString(h, s); });
}
int16_t GetPropertyWatr(bool* value) {
    return GetFlag(Key("watr"), value);
}
int16_t SetPropertyWatr() {
    // Always writes 1; this accessor has no way to store 0.
    return SetSimple(Key("watr"), 1);
}
int16_t GetPropertyDocH(int32_t* value) {
    return GetNumber(Key("docH"), value);
}
int16_t GetPropertyDocW(int32_t* value) {
    return GetNumber(Key("docW"), value);
}
int16_t GetPropertyTltp(bool* value) {
    return GetFlag(Key("tltp"), value);
}
int16_t GetPropertyPCrK(int32_t* value) {
    return GetNumber(Key("PCrK"), value);
}
int16_t GetPropertySlcs(HostHandle* out) {
    return GetHandle(Key("slcs"), 0, out);
}
int16_t SetPropertySlcs(HostHandle value) {
    return SetHandle(Key("slcs"), value);
}
int16_t GetPropertySlid(int32_t* value) {
    return GetNumber(Key("slid"), value);
}
int16_t SetPropertySlid(int32_t value) {
    return SetNumber(Key("slid"), value);
}
int16_t GetPropertySlin(int32_t* value) {
    return GetNumber(Key("slin"), value);
}
int16_t SetPropertySlin(int32_t value) {
    return SetNumber(Key("slin"), value);
}
int16_t GetPropertySlsh(bool* value) {
    return GetFlag(Key("slsh"), value);
}

int16_t GetPropertySllc(PropertySliceLocation* out) {
    HostHandle h = nullptr;
    // Unlike GetPropertyIclr, the suite's status passes through, and a null handle returns 0 with
    // *out unchanged.
    const int16_t status = GetComplex(Key("sllc"), 0, &h);
    if (status != 0)
        return status;
    if (h == nullptr)
        return 0;
    PropertySliceLocation record;
    const int16_t copied = CopyLeadingBytes(h, &record, sizeof record);
    sPSHandle->Dispose(h);
    if (copied == 0)
        *out = record;
    return copied;
}

int16_t GetPropertyPlip(bool* value) {
    return GetFlag(Key("plip"), value);
}
int16_t GetPropertyLiss(bool* value) {
    return GetFlag(Key("liss"), value);
}
int16_t GetPropertyEXIF(HostHandle* out) {
    return GetHandle(Key("EXIF"), 0, out);
}
int16_t SetPropertyEXIF(HostHandle value) {
    return SetHandle(Key("EXIF"), value);
}

int16_t GetPropertyVers(int32_t* major, int32_t* minor, int32_t* fix) {
    intptr_t simple = 0;
    const int16_t status = GetSimple(Key("vers"), 0, &simple);
    if (status == 0) {
        // The low 32 bits split 16/8/8: 0x00010203 gives major 1, minor 2, fix 3. Outputs are
        // written only on status 0.
        const auto v = uint32_t(simple);
        *major = int32_t(v >> 16);
        *minor = int32_t((v >> 8) & 0xFF);
        *fix = int32_t(v & 0xFF);
    }
    return status;
}

int16_t GetPropertyXmpd(std::string& out) {
    return GetText(Key("xmpd"), 0, out);
}
int16_t SetPropertyXmpd(std::string value) {
    // An empty text is refused by SetText with kPropertyHandleError before the suite is called.
    return SetText(Key("xmpd"), std::move(value));
}
int16_t GetPropertyHgam(HostHandle* out) {
    return GetHandle(Key("hgam"), 0, out);
}
