// One accessor per host property key, read and written through the Property suite with
// the signature '8BIM'. Each returns 0, the suite's status, or -30900 for a handle that
// is missing, empty or cannot be locked, or an empty text to store.
#pragma once

#include <cstdint>
#include <string>

#include "host_api/HostTypes.h"
#include "sdk_samples/PString.h"

// Holds the leading 8 bytes of the 'iclr' data as stored; GetPropertyIclr refuses data shorter
// than this record.
struct PropertyIndexedColor { // 'iclr': the first 8 bytes of the property's data
    uint8_t bytes[8];
};

// Filled by a raw copy of the first sizeof bytes of the 'sllc' data, in the data's own byte order.
struct PropertySliceLocation { // 'sllc': three int16 values
    int16_t values[3];
};

int16_t GetPropertyNuch(int32_t* value);
int16_t GetPropertyNmch(int32_t index, std::string& out);
int16_t GetPropertyUnch(int32_t index, std::wstring& out);
int16_t GetPropertyMode(int32_t* value);
// bit0, bit1 and bit2 are the three lowest bits of 'tllk'; all three are written only on success.
int16_t GetPropertyTllk(bool* bit0, bool* bit1, bool* bit2);
int16_t GetPropertyNuly(int32_t* value);
int16_t GetPropertyTgly(int32_t* value);
int16_t GetPropertyLynm(int32_t index, std::string& out);
int16_t GetPropertyLynu(int32_t index, std::wstring& out);
int16_t GetPropertyNupa(int32_t* value);
int16_t GetPropertyNmpa(int32_t index, std::string& out);
int16_t GetPropertyUnmp(int32_t index, std::wstring& out);
int16_t GetPropertyWkpa(int32_t* value);
int16_t GetPropertyClpa(int32_t* value);
int16_t GetPropertyTgpa(int32_t* value);
// The handle comes back without being disposed by the accessor, as for every handle getter here.
int16_t GetPropertyPath(int32_t index, HostHandle* out);
int16_t GetPropertyPaAI(int32_t index, HostHandle* out);
int16_t GetPropertyCapt(HostHandle* out);
int16_t SetPropertyCapt(HostHandle value);
// Both values pass through unsigned 16.16, so on set a negative value becomes 0 and 65536 or more
// is clamped to the largest fixed value.
int16_t GetPropertyBnd(double* horizontal, double* vertical);
int16_t SetPropertyBnd(double horizontal, double vertical);
int16_t GetPropertyIntp(int32_t* value);
int16_t GetPropertyRulr(int32_t* value);
int16_t GetPropertyRor(double* horizontal, double* vertical);
int16_t SetPropertyRor(double horizontal, double vertical);
// major reads as 16.16, minor as the upper 16 bits of its property; on set minor is written as the
// plain integer.
int16_t GetPropertyGrm(double* major, int32_t* minor);
int16_t SetPropertyGrm(double major, int32_t minor);
int16_t GetPropertySstR(std::string& out);
int16_t GetPropertySstr(std::string& out);
// Returns kPropertyHandleError, not the suite status, when the read fails or gives no handle,
// leaving *out unchanged.
int16_t GetPropertyIclr(int8_t index, PropertyIndexedColor* out);
int16_t GetPropertyWtch(int32_t* value);
int16_t SetPropertyWtch(int32_t value);
int16_t GetPropertyCpyr(bool* value);
int16_t SetPropertyCpyr(bool value);
int16_t GetPropertyURL(std::string& out);
int16_t SetPropertyURL(std::string value);
int16_t GetPropertyTitl(std::string& out);
// choice picks between two keys, 'unnm' when true and 'neun' when false.
int16_t GetPropertyUnnm(std::wstring& out, bool choice);
int16_t GetPropertyU25n(PString out);
int16_t GetPropertyWatr(bool* value);
// Takes no argument and always stores 1.
int16_t SetPropertyWatr();
int16_t GetPropertyDocH(int32_t* value);
int16_t GetPropertyDocW(int32_t* value);
int16_t GetPropertyTltp(bool* value);
int16_t GetPropertyPCrK(int32_t* value);
int16_t GetPropertySlcs(HostHandle* out);
int16_t SetPropertySlcs(HostHandle value);
int16_t GetPropertySlid(int32_t* value);
int16_t SetPropertySlid(int32_t value);
int16_t GetPropertySlin(int32_t* value);
int16_t SetPropertySlin(int32_t value);
int16_t GetPropertySlsh(bool* value);
int16_t GetPropertySllc(PropertySliceLocation* out);
int16_t GetPropertyPlip(bool* value);
int16_t GetPropertyLiss(bool* value);
int16_t GetPropertyEXIF(HostHandle* out);
int16_t SetPropertyEXIF(HostHandle value);
// Splits one 32-bit value 16/8/8 into major, minor and fix.
int16_t GetPropertyVers(int32_t* major, int32_t* minor, int32_t* fix);
int16_t GetPropertyXmpd(std::string& out);
int16_t SetPropertyXmpd(std::string value);
int16_t GetPropertyHgam(HostHandle* out);
