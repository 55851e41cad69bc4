// Keeping the plug-in's module loaded after the host lets go of it.
#pragma once

// Keeps this module loaded for the rest of the process: something the host, Windows or a
// thread of ours may still call lives in it. Cannot be undone.
void pinThisModule();
