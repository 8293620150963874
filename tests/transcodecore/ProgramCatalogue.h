#pragma once
// The filter catalogue the build scrambled into the program folder.
#include <gtest/gtest.h>

#include "platform/Module.h"
#include "transcodecore/FilterConfig.h"

namespace lumo::test {

inline const FilterConfig& ProgramCatalogue() {
    static const FilterConfig catalogue = [] {
        FilterConfig c;
        EXPECT_TRUE(c.Load(ProgramFolder() + "/Filters.xml"));
        return c;
    }();
    return catalogue;
}

}  // namespace lumo::test
