#include "support/fixtures.h"

#include <sys/stat.h>

namespace m5test {

std::vector<hy::LogRecord> moduleRecords() {
    std::vector<hy::LogRecord> out;
    for (auto &r : hy::logRecords())
        if (r.category == "hylog_mill5") out.push_back(r);
    return out;
}

std::string sharedDataDir() {
    struct stat st;
    std::string dir = MILL5_SHARED_DATA_DIR;
    if (stat((dir + "/stl").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    return "";
}

} // namespace m5test
