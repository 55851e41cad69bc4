/*
 * Pins the module that holds this code, finding it by one of its own function addresses.
 */
#include "controller/ModulePin.h"

#include <windows.h>

void pinThisModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinThisModule), &self);
}
