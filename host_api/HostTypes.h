// Basic types of the host's plug-in interface: the message record Photoshop passes to
// the entry point, the basic suite, and the value types the action suites trade in.
#pragma once

#include <cstddef>
#include <cstdint>

// Four-character codes: the first character lands in the most significant byte.
constexpr uint32_t FourCC(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

using SPErr = int32_t; // basic suite, SP Access and JavaScript statuses
using OSErr = int16_t; // action, descriptor, reference, list and property statuses
using HostBoolean = uint8_t;

using DescriptorEventID = uint32_t;
using DescriptorClassID = uint32_t;
using DescriptorKeyID = uint32_t;
using DescriptorTypeID = uint32_t;
using DescriptorUnitID = uint32_t;
using DescriptorEnumID = uint32_t;
using DescriptorEnumTypeID = uint32_t;
using DescriptorFormID = uint32_t;

struct HostActionDescriptorObj;
struct HostActionReferenceObj;
struct HostActionListObj;
struct HostZStringObj;
struct HostPluginObj;
struct HostAccessObj;
struct HostHandleObj;
struct HostScriptContextObj;

using PIActionDescriptor = HostActionDescriptorObj*;
using PIActionReference = HostActionReferenceObj*;
using PIActionList = HostActionListObj*;
using ASZString = HostZStringObj*;
using SPPluginRef = HostPluginObj*;
using SPAccessRef = HostAccessObj*;
using HostHandle = HostHandleObj*; // a host memory handle (pointer to a data pointer)
using ScriptContext = HostScriptContextObj*;

// Event notifier callback: event id, descriptor, dialog options, callback data.
using HostEventNotifierProc = void (*)(DescriptorEventID event, PIActionDescriptor descriptor,
                                       int32_t dialogOptions, void* data);

// Entries counted from 0: acquire, release, string equality.
struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
    int32_t (*IsEqual)(const char* token1, const char* token2);
    void* reserved[4];
};

// What Photoshop passes to AutoPluginMain.
struct SPMessageData {
    int32_t checkWord;
    SPPluginRef self;
    void* globals;
    const SPBasicSuite* basic;
};

// Record of two module handles filled in by the SP Access platform query.
struct SPPlatformAccessInfo {
    void* defaultModule;
    void* resourceModule;
};

// Dialog modes of Play.
constexpr int32_t plugInDialogDontDisplay = 0;
constexpr int32_t plugInDialogDisplay = 1;
constexpr int32_t plugInDialogSilent = 2;
