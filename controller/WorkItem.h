// A piece of work queued for Photoshop's main thread.
#pragma once

#include <string>

struct WorkItem {
    std::string action;  // "jsx", "kavelo" or "update_float_stat"
    std::string payload; // script text, nothing, or {"stat":...,"temp_path":...}
};
