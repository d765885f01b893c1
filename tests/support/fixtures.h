// Shared test helpers.
#ifndef MILL5_TESTS_SUPPORT_FIXTURES_H
#define MILL5_TESTS_SUPPORT_FIXTURES_H

#include "kelq/testing/logging.h"

#include <string>
#include <vector>

namespace m5test {

// Log records of the module's category.
std::vector<hy::LogRecord> moduleRecords();

// Folder of the real meshes shipped beside the project, empty when absent.
std::string sharedDataDir();

} // namespace m5test

#endif
