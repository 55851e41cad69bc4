/*
 * Keeps the Windows instance handle of the plug-in's module: DllMain caches the handle the loader
 * passes, and GetModuleInstance, given a plug-in reference, replaces it with the resource module
 * the SP Access suite reports, or with the default module when that is null.
 */
#include "host_sdk/ModuleInstance.h"

#include "host_sdk/SuiteHolder.h"

HINSTANCE g_moduleInstance = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    g_moduleInstance = instance;
    return TRUE;
}

HINSTANCE GetModuleInstance(SPPluginRef plugin) {
    if (plugin == nullptr)
        return g_moduleInstance;
    SPAccessRef access = nullptr;
    SPErr status = sSPAccess->GetPluginAccess(plugin, &access);
    if (status != 0 || access == nullptr)
        return g_moduleInstance;
    SPPlatformAccessInfo info = {nullptr, nullptr};
    status = sSPAccess->GetAccessInfo(access, &info);
    // A failed information query keeps the handle we already know.
    if (status == 0)
        g_moduleInstance =
            static_cast<HINSTANCE>(info.resourceModule ? info.resourceModule : info.defaultModule);
    return g_moduleInstance;
}
