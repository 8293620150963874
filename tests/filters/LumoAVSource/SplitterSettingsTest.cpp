// The two setting interfaces on the splitter plug-in and its source form: the
// setting word, and an info query that fails without writing on files that
// are not JRF files.
#include <gtest/gtest.h>

#include <cstring>

#include "ILumoSplitterSettings.h"
#include "PluginGraph.h"
#include "tests/common/ClipTable.h"

using namespace lumo::test;

namespace {

// The steps trace the masked update from a word of 0: setting 0x0F under mask 0x05 gives 0x05,
// clearing under mask 0x01 gives 0x04, all ones under mask 0x80000000 adds only the top bit for
// 0x80000004, a zero mask is refused and leaves the word as it was, and mask -1 replaces the whole
// word with 0.
TEST(SplitterSettings, TheSettingWordTakesTheMaskedBits) {
    auto splitter = CreateFrom<IBaseFilter>(Plugin(), CLSID_LumoAVSplitter);
    ASSERT_TRUE(splitter);
    auto setting = splitter.As<ILumoSplitterSetting>();
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->GetFilterSetting(nullptr), E_POINTER);
    struct Step {
        int32_t setting, mask;
        HRESULT result;
        int32_t after;
    };
    const Step steps[] = {
        {0, 0, S_OK, 0},  // the starting word (no call)
        {0x0F, 0x05, S_OK, 0x05},
        {0x00, 0x01, S_OK, 0x04},
        {int32_t(0xFFFFFFFF), int32_t(0x80000000), S_OK, int32_t(0x80000004)},
        {0x7F, 0, E_INVALIDARG, int32_t(0x80000004)},
        {0, -1, S_OK, 0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // Step 0 makes no call, so the first read checks the word a fresh splitter starts with.
        if (i > 0) { EXPECT_EQ(setting->SetFilterSetting(steps[i].setting, steps[i].mask), steps[i].result); }
        // 12345 matches none of the expected words, so a getter that returned S_OK without writing
        // fails the check below.
        int32_t now = 12345;
        ASSERT_EQ(setting->GetFilterSetting(&now), S_OK);
        EXPECT_EQ(now, steps[i].after);
    }
}

TEST(SplitterSettings, TheInfoQueryFailsWithoutWritingOnOtherFiles) {
    const ClipCase c = Clips()[0];
    const auto file = MakeClip(c.name, c.args);
    for (Form form : {Form::Splitter, Form::Source}) {
        SCOPED_TRACE(int(form));
        PluginGraph g(file, form);
        ASSERT_EQ(g.connected, S_OK);
        auto info = g.splitter.As<ILumoSplitterInfo>();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->GetFilterInfo(nullptr), E_POINTER);
        LumoFilmInfo record;
        // Every byte is 0xAB so that the loop below catches a write to any part of the record, not
        // only its leading fields.
        std::memset(&record, 0xAB, sizeof record);
        EXPECT_EQ(info->GetFilterInfo(&record), E_FAIL);
        for (size_t i = 0; i < sizeof record; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&record)[i], 0xAB) << i;
        uint32_t count = 7;
        EXPECT_EQ(info->GetTagCount(&count), S_OK);
        EXPECT_EQ(count, 0u);
        JRF_VideoTag tag;
        EXPECT_EQ(info->GetTag(0, &tag), E_INVALIDARG);
        EXPECT_EQ(info->GetTag(0, nullptr), E_POINTER);
    }
}

}  // namespace
