// Function tables of the host's action suites: action control, descriptor, reference and
// list. Entries sit at the positions the host gives them (counted from 0); slots the
// plug-in never calls only hold their place.
#pragma once

#include "host_api/HostTypes.h"

// Fails the build when a member does not sit at the given slot. Every member is a function pointer
// or an array of void*, so slot n lies n pointer sizes in: PutString at 12 is at byte 96 with
// 8-byte pointers, or 48 with 4-byte ones. The message names the table and the member.
#define HOST_ENTRY_AT(Table, member, index)                                                        \
    static_assert(offsetof(Table, member) == (index) * sizeof(void*), #Table "::" #member)

// One identifier string per table below, in the order the tables are declared.
constexpr const char* kPSActionControlSuite = "bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee";
constexpr const char* kPSActionDescriptorSuite = "df135115-c769-11d0-8079-00c04fd7ec47";
constexpr const char* kPSActionReferenceSuite = "df135117-c769-11d0-8079-00c04fd7ec47";
constexpr const char* kPSActionListSuite = "df135116-c769-11d0-8079-00c04fd7ec47";

// Six entries, 0 to 5, with no gaps: the check on the last one catches an entry added, dropped or
// moved before it.
struct PSActionControlProcs {
    OSErr (*Play)(PIActionDescriptor* result, DescriptorEventID event,
                  PIActionDescriptor descriptor, int32_t dialogMode);
    OSErr (*Get)(PIActionDescriptor* result, PIActionReference reference);
    OSErr (*StringIDToTypeID)(const char* stringID, DescriptorTypeID* typeID);
    OSErr (*TypeIDToStringID)(DescriptorTypeID typeID, char* buffer, int32_t bufferLength);
    // The plug-in reference goes to both AddNotify and RemoveNotify; RemoveNotify takes the event
    // only, not the callback or its data.
    OSErr (*AddNotify)(SPPluginRef plugin, DescriptorEventID event, HostEventNotifierProc proc,
                       void* data);
    OSErr (*RemoveNotify)(SPPluginRef plugin, DescriptorEventID event);
};
HOST_ENTRY_AT(PSActionControlProcs, RemoveNotify, 5);

// Named entries carry their slot in a trailing comment, and each unusedN array fills the slots
// from N up to the next named entry, so its length is the gap: unused6[6] covers 6 to 11 and
// brings PutString to 12. Changing one array's length shifts every entry after it.
struct PSActionDescriptorProcs {
    OSErr (*Make)(PIActionDescriptor* descriptor);                                    // 0
    OSErr (*Free)(PIActionDescriptor descriptor);                                     // 1
    OSErr (*GetType)(PIActionDescriptor d, DescriptorKeyID key, DescriptorTypeID* t); // 2
    OSErr (*GetKey)(PIActionDescriptor d, uint32_t index, DescriptorKeyID* key);      // 3
    OSErr (*HasKey)(PIActionDescriptor d, DescriptorKeyID key, HostBoolean* has);     // 4
    OSErr (*GetCount)(PIActionDescriptor d, uint32_t* count);                         // 5
    void* unused6[6];                                                                 // 6-11
    OSErr (*PutString)(PIActionDescriptor d, DescriptorKeyID key, const char* text);  // 12
    void* unused13[5];                                                                // 13-17
    OSErr (*PutReference)(PIActionDescriptor d, DescriptorKeyID key,
                          PIActionReference reference);                             // 18
    void* unused19[3];                                                              // 19-21
    // Slots 22 to 33 run without a gap, and both ends are checked, so a member added or removed
    // between them moves GetClass and fails the build.
    OSErr (*GetInteger)(PIActionDescriptor d, DescriptorKeyID key, int32_t* value); // 22
    OSErr (*GetFloat)(PIActionDescriptor d, DescriptorKeyID key, double* value);    // 23
    OSErr (*GetUnitFloat)(PIActionDescriptor d, DescriptorKeyID key, DescriptorUnitID* unit,
                          double* value);                                                  // 24
    OSErr (*GetStringLength)(PIActionDescriptor d, DescriptorKeyID key, uint32_t* length); // 25
    OSErr (*GetString)(PIActionDescriptor d, DescriptorKeyID key, char* buffer,
                       uint32_t bufferLength);                                          // 26
    OSErr (*GetBoolean)(PIActionDescriptor d, DescriptorKeyID key, HostBoolean* value); // 27
    OSErr (*GetList)(PIActionDescriptor d, DescriptorKeyID key, PIActionList* list);    // 28
    OSErr (*GetObject)(PIActionDescriptor d, DescriptorKeyID key, DescriptorClassID* type,
                       PIActionDescriptor* value); // 29
    OSErr (*GetGlobalObject)(PIActionDescriptor d, DescriptorKeyID key, DescriptorClassID* type,
                             PIActionDescriptor* value); // 30
    OSErr (*GetEnumerated)(PIActionDescriptor d, DescriptorKeyID key, DescriptorEnumTypeID* type,
                           DescriptorEnumID* value);                                          // 31
    OSErr (*GetReference)(PIActionDescriptor d, DescriptorKeyID key, PIActionReference* ref); // 32
    OSErr (*GetClass)(PIActionDescriptor d, DescriptorKeyID key, DescriptorClassID* type);    // 33
    // A single pointer, not an array, keeps slot 34 so GetAlias stays at 35.
    void* unused34;                                                                           // 34
    OSErr (*GetAlias)(PIActionDescriptor d, DescriptorKeyID key, HostHandle* alias);          // 35
    void* unused36[6];                                                                  // 36-41
    // GetZString and GetDataLength sit at 42 and 44 here, but at 37 and 34 in the list table: the
    // two tables do not share an order, so positions cannot be copied from one to the other.
    OSErr (*GetZString)(PIActionDescriptor d, DescriptorKeyID key, ASZString* text);    // 42
    void* unused43;                                                                     // 43
    OSErr (*GetDataLength)(PIActionDescriptor d, DescriptorKeyID key, int32_t* length); // 44
    void* unused45[2];                                                                  // 45-46
    OSErr (*GetInteger64)(PIActionDescriptor d, DescriptorKeyID key, int64_t* value);   // 47
};
// Every member is one pointer wide, so a check on a later entry also catches any entry added or
// removed before it; the checks sit after the gaps, where a miscounted unused array would show
// first.
HOST_ENTRY_AT(PSActionDescriptorProcs, PutString, 12);
HOST_ENTRY_AT(PSActionDescriptorProcs, PutReference, 18);
HOST_ENTRY_AT(PSActionDescriptorProcs, GetInteger, 22);
HOST_ENTRY_AT(PSActionDescriptorProcs, GetClass, 33);
HOST_ENTRY_AT(PSActionDescriptorProcs, GetAlias, 35);
HOST_ENTRY_AT(PSActionDescriptorProcs, GetZString, 42);
HOST_ENTRY_AT(PSActionDescriptorProcs, GetDataLength, 44);
HOST_ENTRY_AT(PSActionDescriptorProcs, GetInteger64, 47);

// Ten entries 0 to 9, one placeholder at 10, then 11 to 18; the two checks below cover the last
// entry of each run.
struct PSActionReferenceProcs {
    OSErr (*Make)(PIActionReference* reference);                                             // 0
    OSErr (*Free)(PIActionReference reference);                                              // 1
    OSErr (*GetForm)(PIActionReference r, DescriptorFormID* form);                           // 2
    OSErr (*GetDesiredClass)(PIActionReference r, DescriptorClassID* desiredClass);          // 3
    // PutName through PutProperty each take the class of the element the reference points to, then
    // the value of its form: a name, index, identifier, offset, enumeration or property key.
    OSErr (*PutName)(PIActionReference r, DescriptorClassID desiredClass, const char* name); // 4
    OSErr (*PutIndex)(PIActionReference r, DescriptorClassID desiredClass, uint32_t index);  // 5
    OSErr (*PutIdentifier)(PIActionReference r, DescriptorClassID desiredClass,
                           uint32_t identifier);                                             // 6
    OSErr (*PutOffset)(PIActionReference r, DescriptorClassID desiredClass, int32_t offset); // 7
    OSErr (*PutEnumerated)(PIActionReference r, DescriptorClassID desiredClass,
                           DescriptorEnumTypeID type, DescriptorEnumID value); // 8
    OSErr (*PutProperty)(PIActionReference r, DescriptorClassID desiredClass,
                         DescriptorKeyID key);                                  // 9
    void* unused10;                                                             // 10
    // The getters from 11 to 18 read back one form each, in the same order as the Put entries 4 to
    // 9, with GetNameLength before GetName and GetContainer last.
    OSErr (*GetNameLength)(PIActionReference r, uint32_t* length);              // 11
    OSErr (*GetName)(PIActionReference r, char* buffer, uint32_t bufferLength); // 12
    OSErr (*GetIndex)(PIActionReference r, uint32_t* index);                    // 13
    OSErr (*GetIdentifier)(PIActionReference r, uint32_t* identifier);          // 14
    OSErr (*GetOffset)(PIActionReference r, int32_t* offset);                   // 15
    OSErr (*GetEnumerated)(PIActionReference r, DescriptorEnumTypeID* type,
                           DescriptorEnumID* value);                          // 16
    OSErr (*GetProperty)(PIActionReference r, DescriptorKeyID* key);          // 17
    OSErr (*GetContainer)(PIActionReference r, PIActionReference* container); // 18
};
HOST_ENTRY_AT(PSActionReferenceProcs, PutProperty, 9);
HOST_ENTRY_AT(PSActionReferenceProcs, GetContainer, 18);

// Unlike the descriptor table it starts with two unused slots, so its getters sit at other
// positions: GetCount is at 3 here against 5 there.
struct PSActionListProcs {
    void* unused0[2];                                                         // 0-1
    OSErr (*GetType)(PIActionList l, uint32_t index, DescriptorTypeID* type); // 2
    OSErr (*GetCount)(PIActionList l, uint32_t* count);                       // 3
    // Thirteen slots, 4 to 16, bring GetInteger to 17.
    void* unused4[13];                                                        // 4-16
    // Getters here take an element index where the descriptor ones take a key; from GetInteger to
    // GetClass (17 to 28) they run in the same order as the descriptor's 22 to 33, and GetAlias
    // follows one placeholder later in both.
    OSErr (*GetInteger)(PIActionList l, uint32_t index, int32_t* value);      // 17
    OSErr (*GetFloat)(PIActionList l, uint32_t index, double* value);         // 18
    OSErr (*GetUnitFloat)(PIActionList l, uint32_t index, DescriptorUnitID* unit,
                          double* value);                                                    // 19
    OSErr (*GetStringLength)(PIActionList l, uint32_t index, uint32_t* length);              // 20
    OSErr (*GetString)(PIActionList l, uint32_t index, char* buffer, uint32_t bufferLength); // 21
    OSErr (*GetBoolean)(PIActionList l, uint32_t index, HostBoolean* value);                 // 22
    OSErr (*GetList)(PIActionList l, uint32_t index, PIActionList* list);                    // 23
    OSErr (*GetObject)(PIActionList l, uint32_t index, DescriptorClassID* type,
                       PIActionDescriptor* value); // 24
    OSErr (*GetGlobalObject)(PIActionList l, uint32_t index, DescriptorClassID* type,
                             PIActionDescriptor* value); // 25
    OSErr (*GetEnumerated)(PIActionList l, uint32_t index, DescriptorEnumTypeID* type,
                           DescriptorEnumID* value);                               // 26
    OSErr (*GetReference)(PIActionList l, uint32_t index, PIActionReference* ref); // 27
    OSErr (*GetClass)(PIActionList l, uint32_t index, DescriptorClassID* type);    // 28
    void* unused29;                                                                // 29
    OSErr (*GetAlias)(PIActionList l, uint32_t index, HostHandle* alias);          // 30
    void* unused31[3];                                                             // 31-33
    // After GetAlias the order parts from the descriptor table: GetDataLength comes before
    // GetZString, with gaps of three, two and one slots.
    OSErr (*GetDataLength)(PIActionList l, uint32_t index, int32_t* length);       // 34
    void* unused35[2];                                                             // 35-36
    OSErr (*GetZString)(PIActionList l, uint32_t index, ASZString* text);          // 37
    void* unused38;                                                                // 38
    OSErr (*GetInteger64)(PIActionList l, uint32_t index, int64_t* value);         // 39
};
// Five checks cover this table: GetInteger after the thirteen-slot gap and each entry that follows
// a later gap; GetType and GetCount are held in place by the check on slot 17.
HOST_ENTRY_AT(PSActionListProcs, GetInteger, 17);
HOST_ENTRY_AT(PSActionListProcs, GetAlias, 30);
HOST_ENTRY_AT(PSActionListProcs, GetDataLength, 34);
HOST_ENTRY_AT(PSActionListProcs, GetZString, 37);
HOST_ENTRY_AT(PSActionListProcs, GetInteger64, 39);
