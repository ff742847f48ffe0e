/*
 * Checks the quality preset table's shape and how source specs compare, classify and describe
 * themselves.
 */
#include <gtest/gtest.h>

#include "quality_presets.hpp"
#include "source_spec.hpp"

namespace kestrune {
namespace {

TEST(QualityPresets, FiveRowsAutomaticFirstAllFixedStereo) {
    const auto rows = quality_presets();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_FALSE(rows[0].key.has_value());
    EXPECT_FALSE(rows[0].format.has_value());
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_TRUE(rows[i].format.has_value());
        EXPECT_EQ(rows[i].format->channels, 2);
    }
    // Only the byte lengths of these two labels are pinned here; the layout tests check one
    // label's full text, which contains a multi-byte dash.
    EXPECT_EQ(rows[1].label.size(), 34u);
    EXPECT_EQ(rows[4].label.size(), 42u);
}

TEST(SourceSpec, EqualityAndClassification) {
    // Input device names compare case-sensitively, while two system audio specs are equal whatever
    // names they carry.
    EXPECT_NE(SourceSpec::input_device("Mic"), SourceSpec::input_device("mic"));
    EXPECT_EQ((SourceSpec{SourceKind::SystemAudio, "a"}),
              (SourceSpec{SourceKind::SystemAudio, "b"}));
    // The bare prefix alone is not a loopback entry; a name must follow it.
    EXPECT_FALSE(is_loopback_entry("[Loopback]"));
    EXPECT_TRUE(is_loopback_entry("[Loopback] Speakers"));
    EXPECT_EQ(SourceSpec::loopback_device("[Loopback] Speakers").describe(),
              "loopback \"[Loopback] Speakers\"");
}

}  // namespace
}  // namespace kestrune
