/*
 * Checks the lenient readers that turn element text into a missing marker, a name match, a boolean
 * or a number. Names compare without case. Numbers come from the leading numeric part of the text,
 * stop at the first character that doesn't fit and clamp out-of-range values to the type's limits
 * instead of failing.
 */
#include "xml/XtElement.h"
#include "xml/XtReading.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>

namespace {

TEST(XtReadingTest, MissingValues)
{
    EXPECT_TRUE(XtReading::isMissing(QString()));
    // Only the exact lowercase "(null)" counts as missing; an empty string is a present, empty
    // value.
    EXPECT_TRUE(XtReading::isMissing(u"(null)"_qs));
    EXPECT_FALSE(XtReading::isMissing(u""_qs));
    EXPECT_FALSE(XtReading::isMissing(u"(NULL)"_qs));
    EXPECT_TRUE(XtReading::isMissing(static_cast<const XtElement *>(nullptr)));
}

TEST(XtReadingTest, NamesMatchWithoutCase)
{
    // Case is ignored but length is not, so a name that is only a prefix doesn't match.
    EXPECT_TRUE(XtReading::namesEqual(std::string_view("childitems"), "ChildItems"));
    EXPECT_FALSE(XtReading::namesEqual(std::string_view("ChildItem"), "ChildItems"));
    EXPECT_TRUE(XtReading::namesEqual(u"OUTLINE"_qs, "Outline"));
}

struct BoolCase {
    const char *text;
    bool expected;
    // Lets gtest print a failing case as its quoted text.
    friend void PrintTo(const BoolCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }
};
class BoolReading : public testing::TestWithParam<BoolCase> {};
TEST_P(BoolReading, ReadsLikeTheStoredFormatsExpect)
{
    EXPECT_EQ(XtReading::boolValue(std::string_view(GetParam().text)), GetParam().expected) << GetParam().text;
}
// Going by these cases, words starting with Y or T read true, and otherwise the leading integer
// after whitespace and a sign must be nonzero: "000" and "+0" are false, "-2" is true, and "x1"
// has no leading number.
INSTANTIATE_TEST_SUITE_P(Cases, BoolReading,
                         testing::Values(BoolCase{"1", true}, BoolCase{"0", false}, BoolCase{"YES", true},
                                         BoolCase{"yes", true}, BoolCase{"true", true}, BoolCase{"T", true},
                                         BoolCase{"no", false}, BoolCase{"  007", true}, BoolCase{"-2", true},
                                         BoolCase{"+0", false}, BoolCase{"", false}, BoolCase{"000", false},
                                         BoolCase{"x1", false}, BoolCase{" \t9", true}));

TEST(XtReadingTest, IntegersReadTheLeadingNumberAndSaturate)
{
    const std::pair<const char *, int64_t> longCases[] = {
        {"42", 42}, {"  -17abc", -17}, {"+5", 5}, {"abc", 0}, {"", 0}, {"3.9", 3},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"-99999999999999999999999", INT64_MIN}, {"123456789012345678901234567890", INT64_MAX},
    };
    for (const auto &[text, expected] : longCases)
        EXPECT_EQ(XtReading::longLongValue(std::string_view(text)), expected) << text;

    // intValue clamps to int's range, 2147483647 and -2147483648, rather than truncating the
    // 64-bit result.
    EXPECT_EQ(XtReading::intValue(std::string_view("99999999999")), INT_MAX);
    EXPECT_EQ(XtReading::intValue(std::string_view("-99999999999")), INT_MIN);
    EXPECT_EQ(XtReading::intValue(std::string_view("2147483647")), INT_MAX);
}

TEST(XtReadingTest, DecimalsReadTheLeadingNumberAndSaturate)
{
    EXPECT_DOUBLE_EQ(XtReading::doubleValue(u"3.250000"_qs), 3.25);
    EXPECT_DOUBLE_EQ(XtReading::doubleValue(u" -1.5e2xyz"_qs), -150.0);
    // An e with no digits after it is not part of the number, so only 7 is read.
    EXPECT_DOUBLE_EQ(XtReading::doubleValue(u"7e"_qs), 7.0);
    EXPECT_DOUBLE_EQ(XtReading::doubleValue(u"abc"_qs), 0.0);
    EXPECT_DOUBLE_EQ(XtReading::doubleValue(u".5"_qs), 0.5);
    // Overflow gives the largest finite double rather than infinity, and underflow gives zero.
    EXPECT_EQ(XtReading::doubleValue(u"1e400"_qs), DBL_MAX);
    EXPECT_EQ(XtReading::doubleValue(u"-1e400"_qs), -DBL_MAX);
    EXPECT_EQ(XtReading::doubleValue(u"1e-400"_qs), 0.0);
    EXPECT_EQ(XtReading::floatValue(u"1e400"_qs), FLT_MAX);
    // 1e39 fits in a double but exceeds FLT_MAX, about 3.4e38, so it clamps too.
    EXPECT_EQ(XtReading::floatValue(u"1e39"_qs), FLT_MAX);
    EXPECT_EQ(XtReading::floatValue(u"-1e39"_qs), -FLT_MAX);
    EXPECT_FLOAT_EQ(XtReading::floatValue(u"2.5"_qs), 2.5f);
}

} // namespace
