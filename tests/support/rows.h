#pragma once
// A row of a parameterised table of cases has a name: it names the test and
// stands for the row where a failure shows its parameter. A row type built
// on NamedRow prints as its name (GoogleTest finds the operator through the
// base class), and row_name gives the test its name:
//
//     struct Case : NamedRow { int value; };
//     INSTANTIATE_TEST_SUITE_P(Some, Test, testing::ValuesIn(cases), row_name);
#include <ostream>
#include <string>
#include <tuple>

struct NamedRow {
    const char *name;
};

inline std::ostream &operator<<(std::ostream &os, const NamedRow &row)
{
    return os << row.name;
}

// For any row with a name member (testing::TestParamInfo<Row>).
inline constexpr auto row_name = [](const auto &info) { return std::string(info.param.name); };

// For a row of two tables combined (testing::Combine of two NamedRow
// tables): both names, the first table's first.
inline constexpr auto pair_name = [](const auto &info) {
    return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
};
