// Host dates and spans through the module's bridge.
#include "support/host/HostFixture.h"

#include <ostream>
#include <string>

namespace {

class HostDates : public HostFixture {
protected:
    // Builds a fresh date and reads the text into it with the given form. A failed read is
    // reported together with its text, but the test goes on and the caller gets the date as it was
    // before the read.
    host::UniqueDate date(const std::string& text, std::int32_t form) {
        host::UniqueDate d(host::newDate());
        EXPECT_TRUE(host::dateFromText(d.get(), text, form)) << text;
        return d;
    }
};

// One row of the round-trip table. The text is read with readForm and then written with writeForm.
// A row whose two forms differ checks a conversion, and a row whose forms match checks that the
// text comes back unchanged.
struct RoundTrip {
    const char* name;
    std::int32_t readForm;
    const char* text;
    std::int32_t writeForm;
    const char* expected;
};

// Lets gtest name a failing row by its name field instead of dumping the struct's bytes.
void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class DateTextForms : public HostFixture, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(DateTextForms, ReadsAndWritesTheForm) {
    const RoundTrip& c = GetParam();
    // A fresh date for each row keeps the rows independent of one another.
    host::UniqueDate d(host::newDate());
    ASSERT_TRUE(host::dateFromText(d.get(), c.text, c.readForm));
    EXPECT_EQ(host::dateToText(d.get(), c.writeForm), c.expected);
}

// The expected texts show what each bare form number writes: 5 writes fourteen digits and a Z, 4
// writes twelve digits and a Z, and 2 writes the spaced text ending in UTC. Two-digit years pivot
// at 50, so 49 reads as 2049 and 50 as 1950. Form 4 also reads fourteen-digit text. When form 4
// writes a year outside 1950 to 2049, it falls back to fourteen digits. A fraction is dropped,
// second 60 is kept, and years past 2038 pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTextForms,
    ::testing::Values(
        RoundTrip{"GeneralizedSame", 5, "20240229123456Z", 5, "20240229123456Z"},
        RoundTrip{"UtcSame", 4, "240229123456Z", 4, "240229123456Z"},
        RoundTrip{"DisplaySame", 2, "2024-02-29 12:34:56 UTC", 2, "2024-02-29 12:34:56 UTC"},
        RoundTrip{"GeneralizedToDisplay", 5, "20240229123456Z", 2, "2024-02-29 12:34:56 UTC"},
        RoundTrip{"DisplayToGeneralized", 2, "1999-12-31 23:59:59 UTC", 5, "19991231235959Z"},
        RoundTrip{"GeneralizedReadAsForm4", 4, "20240229123456Z", 5, "20240229123456Z"},
        RoundTrip{"GeneralizedReadAsForm4WrittenUtc", 4, "20240229123456Z", 4, "240229123456Z"},
        RoundTrip{"FractionDropped", 5, "20240101000000.123Z", 5, "20240101000000Z"},
        RoundTrip{"Utc49Is2049", 4, "491231235959Z", 5, "20491231235959Z"},
        RoundTrip{"Utc50Is1950", 4, "500101000000Z", 5, "19500101000000Z"},
        RoundTrip{"Year2049WrittenUtc", 5, "20491231235959Z", 4, "491231235959Z"},
        RoundTrip{"Year2050WrittenGeneralized", 5, "20500101000000Z", 4, "20500101000000Z"},
        RoundTrip{"Notafter2050ReadAsForm4", 4, "20501231235959Z", 2, "2050-12-31 23:59:59 UTC"},
        RoundTrip{"Year1949WrittenGeneralized", 5, "19491231235959Z", 4, "19491231235959Z"},
        RoundTrip{"Past2038", 5, "20380119031408Z", 2, "2038-01-19 03:14:08 UTC"},
        RoundTrip{"LeapSecondKept", 5, "20161231235960Z", 5, "20161231235960Z"}),
    [](const auto& i) { return std::string(i.param.name); });

// One text that must not read in the given form.
struct BadText {
    const char* name;
    std::int32_t form;
    const char* text;
};

void PrintTo(const BadText& c, std::ostream* os)
{
    *os << c.name;
}

class DateBadText : public HostFixture, public ::testing::WithParamInterface<BadText> {};

TEST_P(DateBadText, FailsAndLeavesTheDate) {
    const BadText& c = GetParam();
    host::UniqueDate d(host::newDate());
    // The date is first set to a value other than the epoch. That way the last check shows that a
    // failed read leaves the date as it was, and does not reset or partly change it.
    ASSERT_TRUE(host::dateFromText(d.get(), "20200102030405Z", HOST_DATE_FORM_GENTIME));
    EXPECT_FALSE(host::dateFromText(d.get(), c.text, c.form));
    EXPECT_EQ(host::dateToText(d.get(), HOST_DATE_FORM_GENTIME), "20200102030405Z");
}

// Form 5 needs a four-digit year, all fields and a Z. It takes no offset and rejects an empty
// fraction. The calendar is checked: month 13, 30 February, 29 February in the non-leap 2023, hour
// 24 and second 61 all fail. Form 4 rejects twelve digits without a Z, form 5 rejects twelve-digit
// text, the display form needs its UTC, and form 3 is refused outright.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateBadText,
    ::testing::Values(BadText{"Empty", 5, ""}, BadText{"Short", 5, "2024"},
                      BadText{"NoZone", 5, "20240101000000"}, BadText{"Month13", 5, "20241301000000Z"},
                      BadText{"Feb30", 5, "20240230000000Z"}, BadText{"Feb29NotLeap", 5, "20230229000000Z"},
                      BadText{"Hour24", 5, "20240101240000Z"}, BadText{"Second61", 5, "20240101000061Z"},
                      BadText{"Letters", 5, "2024O101000000Z"}, BadText{"EmptyFraction", 5, "20240101000000.Z"},
                      BadText{"Offset", 5, "20240101000000+0100"}, BadText{"UtcNoZone", 4, "2401010000000"},
                      BadText{"UtcInForm5", 5, "240101000000Z"}, BadText{"DisplayNoUtc", 2, "2024-01-01 00:00:00"},
                      BadText{"UnknownForm", 3, "20240101000000Z"}),
    [](const auto& i) { return std::string(i.param.name); });

// Here seconds is later minus earlier when that fits in a 32-bit int. When overflow is set, the
// expected seconds are 0.
struct SpanCase {
    const char* name;
    const char* later;
    const char* earlier;
    std::int32_t seconds;
    bool overflow;
};

void PrintTo(const SpanCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpanSeconds : public HostFixture, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(SpanSeconds, FitsOrOverflows) {
    const SpanCase& c = GetParam();
    host::UniqueDate a(host::newDate()), b(host::newDate());
    ASSERT_TRUE(host::dateFromText(a.get(), c.later, HOST_DATE_FORM_GENTIME));
    ASSERT_TRUE(host::dateFromText(b.get(), c.earlier, HOST_DATE_FORM_GENTIME));
    host::UniqueSpan span(host::newSpan());
    ASSERT_TRUE(host::dateDifference(a.get(), b.get(), span.get()));
    // The flag starts true so that the rows without overflow prove spanSeconds clears it; a call
    // that never wrote the flag would fail them.
    bool overflow = true;
    EXPECT_EQ(host::spanSeconds(span.get(), overflow), c.seconds);
    EXPECT_EQ(overflow, c.overflow);
}

// One day is 24 × 3600 = 86400 seconds. 2038-01-19 03:14:07 lies 2147483647 seconds after the
// epoch, the largest int32, so one second later overflows. 1901-12-13 20:45:52 lies −2147483648
// seconds before it, the smallest int32, which still fits, so one second earlier overflows. Second
// 60 counts as the first second of the next minute, which makes that span 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpanSeconds,
    ::testing::Values(SpanCase{"Zero", "19700101000000Z", "19700101000000Z", 0, false},
                      SpanCase{"OneDay", "19700102000000Z", "19700101000000Z", 86400, false},
                      SpanCase{"Last32BitSecond", "20380119031407Z", "19700101000000Z", 2147483647, false},
                      SpanCase{"First2038Overflow", "20380119031408Z", "19700101000000Z", 0, true},
                      SpanCase{"Negative", "19011213204552Z", "19700101000000Z", -2147483647 - 1, false},
                      SpanCase{"NegativeOverflow", "19011213204551Z", "19700101000000Z", 0, true},
                      SpanCase{"Year2050", "20500101000000Z", "19700101000000Z", 0, true},
                      SpanCase{"LeapSecondCountsAsNextMinute", "20170101000000Z", "20161231235960Z", 0, false}),
    [](const auto& i) { return std::string(i.param.name); });

// expected is the sign of the comparison of a against b: −1, 0 or 1.
struct CompareCase {
    const char* name;
    const char* a;
    const char* b;
    std::int32_t expected;
};

void PrintTo(const CompareCase& c, std::ostream* os)
{
    *os << c.name;
}

class DateCompare : public HostFixture, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(DateCompare, OrdersByTime) {
    const CompareCase& c = GetParam();
    host::UniqueDate a(host::newDate()), b(host::newDate());
    // Both dates are read with the UTC form, which the rows show also takes fourteen-digit text.
    // Comparing in both orders checks that swapping the arguments negates the answer.
    ASSERT_TRUE(host::dateFromText(a.get(), c.a, HOST_DATE_FORM_UTCTIME));
    ASSERT_TRUE(host::dateFromText(b.get(), c.b, HOST_DATE_FORM_UTCTIME));
    EXPECT_EQ(host::compareDates(a.get(), b.get()), c.expected);
    EXPECT_EQ(host::compareDates(b.get(), a.get()), -c.expected);
}

// 99 reads as 1999 and 00 as 2000, so the first date is earlier. The fourteen-digit 2050 date is
// later than 49, which reads as 2049.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateCompare,
    ::testing::Values(CompareCase{"Equal", "240101000000Z", "20240101000000Z", 0},
                      CompareCase{"OneSecondBefore", "231231235959Z", "240101000000Z", -1},
                      CompareCase{"UtcCenturyAcross2000", "991231235959Z", "000101000000Z", -1},
                      CompareCase{"NotAfter2050VersusNow", "20500101000000Z", "491231235959Z", 1},
                      CompareCase{"LeapSecondEqualsNextMinute", "20161231235960Z", "170101000000Z", 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(HostDates, NewDateIsTheEpochAndNowComesFromTheClock) {
    host::UniqueDate d(host::newDate());
    EXPECT_EQ(host::dateToText(d.get(), HOST_DATE_FORM_GENTIME), "19700101000000Z");
    EXPECT_EQ(host::dateToText(d.get(), HOST_DATE_FORM_DISPLAY), "1970-01-01 00:00:00 UTC");
    ASSERT_TRUE(host::setDateNow(d.get()));
    EXPECT_EQ(host::dateToText(d.get(), HOST_DATE_FORM_GENTIME), "20231114221320Z");
    setNow(2524607999);   // 2049-12-31T23:59:59Z
    ASSERT_TRUE(host::setDateNow(d.get()));
    EXPECT_EQ(host::dateToText(d.get(), HOST_DATE_FORM_UTCTIME), "491231235959Z");
}

TEST_F(HostDates, NormaliseFoldsALeapSecond) {
    host::UniqueDate d = date("20161231235960Z", HOST_DATE_FORM_GENTIME);
    // Normalising turns second 60 into the next minute and carries through day, month and year:
    // 2016-12-31 23:59:60 becomes 2017-01-01 00:00:00.
    ASSERT_TRUE(host::normalizeDate(d.get()));
    EXPECT_EQ(host::dateToText(d.get(), HOST_DATE_FORM_GENTIME), "20170101000000Z");
    // An already normal date stays as it is.
    host::UniqueDate n = date("20240229123456Z", HOST_DATE_FORM_GENTIME);
    ASSERT_TRUE(host::normalizeDate(n.get()));
    EXPECT_EQ(host::dateToText(n.get(), HOST_DATE_FORM_GENTIME), "20240229123456Z");
}

TEST_F(HostDates, NullAndDeadHandlesAnswerFailureValues) {
    // The handle is destroyed at once, so the loop runs every call on both a null handle and a
    // dead one. Each call must return its failure value: false, empty text, or 0 for the
    // comparison.
    HostDate dead = host::newDate();
    host::destroyDate(dead);
    for (HostDate d : {static_cast<HostDate>(nullptr), dead}) {
        EXPECT_FALSE(host::setDateNow(d));
        EXPECT_FALSE(host::dateFromText(d, "20240101000000Z", HOST_DATE_FORM_GENTIME));
        EXPECT_EQ(host::dateToText(d, HOST_DATE_FORM_GENTIME), "");
        EXPECT_FALSE(host::normalizeDate(d));
        EXPECT_EQ(host::compareDates(d, d), 0);
        host::destroyDate(d);   // a second destroy is ignored
    }
    host::UniqueDate live(host::newDate());
    // A null span makes the difference fail even though both dates are live.
    EXPECT_FALSE(host::dateDifference(live.get(), live.get(), nullptr));
    // The flag starts true to show that a null span also clears it.
    bool overflow = true;
    EXPECT_EQ(host::spanSeconds(nullptr, overflow), 0);
    EXPECT_FALSE(overflow);
    // The C entry itself takes a null text and a null overflow flag.
    const auto* t = static_cast<const HostASExtraTable*>(host::installedTable(HOST_TABLE_ASEXTRA));
    // The raw table entries are called here so that a null text and a null overflow flag reach the
    // host.
    EXPECT_EQ(t->dateFromText(live.get(), nullptr, HOST_DATE_FORM_GENTIME), HOST_FALSE);
    host::UniqueSpan span(host::newSpan());
    EXPECT_EQ(t->spanSeconds(span.get(), nullptr), 0);
    char small[4];
    // With a four-byte buffer, the entry writes the first three characters and a terminator. It
    // returns 15, the length of the whole text 19700101000000Z without its terminator, which tells
    // how large the buffer must be.
    EXPECT_EQ(t->dateToText(live.get(), HOST_DATE_FORM_GENTIME, small, sizeof small), 15u);
    EXPECT_STREQ(small, "197");
}

}  // namespace
