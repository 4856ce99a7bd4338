// The main of each library's test program. The program holds every test file of its library (built
// together, in batches); CTest runs it once per file with `--tovik_test_file=<name>`, which runs only
// the tests defined in <name>.cpp. Without that option it runs what GoogleTest's own flags select.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view FILE_OPTION = "--tovik_test_file=";

// A test name defined in two files would run with both of them: the first such name, if any.
std::string name_in_two_files() {
    std::map<std::string, std::string> file_of;
    const auto& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const auto& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const auto& test = *suite.GetTestInfo(j);
            const std::string name = std::string(suite.name()) + '.' + test.name();
            const auto [at, added] = file_of.emplace(name, test.file());
            if (!added && at->second != test.file())
                return name + " (" + at->second + ", " + test.file() + ")";
        }
    }
    return {};
}

// The filter naming every test whose definition is in `name`.cpp; empty when there is none.
std::string filter_for(std::string_view name) {
    std::string filter;
    const auto& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const auto& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const auto& test = *suite.GetTestInfo(j);
            if (std::filesystem::path(test.file()).stem() != name) continue;
            if (!filter.empty()) filter += ':';
            filter += suite.name();
            filter += '.';
            filter += test.name();
        }
    }
    return filter;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    std::string_view file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(FILE_OPTION)) {
            file = arg.substr(FILE_OPTION.size());
        } else {
            std::fprintf(stderr, "unknown option: %s\n", argv[i]);
            return 2;
        }
    }
    if (const std::string twice = name_in_two_files(); !twice.empty()) {
        std::fprintf(stderr, "one test name in two files: %s\n", twice.c_str());
        return 2;
    }
    if (!file.empty()) {
        const std::string filter = filter_for(file);
        if (filter.empty()) {
            std::fprintf(stderr, "no tests are defined in %.*s.cpp\n", static_cast<int>(file.size()),
                         file.data());
            return 2;
        }
        GTEST_FLAG_SET(filter, filter);
    }
    return RUN_ALL_TESTS();
}
