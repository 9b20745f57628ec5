// Names for the cases of a parameterized table whose cases carry no name of
// their own, made from a text of the case (a key, a path). A case's name may
// hold only letters, digits and '_'.
//
//   INSTANTIATE_TEST_SUITE_P(Paths, ShortSourcePath, ::testing::Values(...),
//                            [](const auto& i) { return testnames::fromText(i.param.in); });
//   // "C:\\build\\src\\DSEngine.cpp" is named C_build_src_DSEngine_cpp
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace testnames {

// The letters and digits of the text, each run of other characters between
// them made one '_'.
inline std::string fromText(std::string_view text)
{
    std::string name;
    bool gap = false;
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            gap = true;
            continue;
        }
        if (gap && !name.empty())
            name += '_';
        name += c;
        gap = false;
    }
    return name;
}

}  // namespace testnames
