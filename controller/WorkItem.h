// A piece of work queued for Photoshop's main thread.
#pragma once

#include <string>

struct WorkItem {
    std::string action;  // "jsx", "kavelo" or "update_float_stat"
    std::string payload; // script text, nothing, or {"stat":...,"temp_path":...}
    // "update_float_stat" only: whether the state is also stored as the configuration's
    // "float_info". Clear for a state assumed because the file could not be read: the
    // stored one stays until a client or the ball changes it.
    bool storeFloatInfo = true;
};
