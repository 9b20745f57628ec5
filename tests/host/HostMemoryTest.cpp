// Host memory, memory streams and matrix arithmetic.
#include "support/host/HostFixture.h"

#include <cstring>
#include <ostream>
#include <string>

namespace {

class HostMemory : public HostFixture {
protected:
    // Casts the installed support table so that tests can call its entries with pointers the
    // host:: helpers never pass.
    const HostAcroSupportTable& table() {
        return *static_cast<const HostAcroSupportTable*>(host::installedTable(HOST_TABLE_ACROSUPPORT));
    }
};

TEST_F(HostMemory, AllocationsAreZeroedAndFreedOnce) {
    auto* p = static_cast<unsigned char*>(host::allocHostMemory(16000));
    ASSERT_NE(p, nullptr);
    // Every byte of the new block must be zero, not just the first.
    for (std::size_t i = 0; i < 16000; ++i) ASSERT_EQ(p[i], 0);
    host::freeHostMemory(p);
    host::freeHostMemory(p);          // a second free is ignored
    int local = 0;
    table().memFree(&local);          // so is memory the host did not allocate
    // A zero-byte request gives null, not a usable pointer.
    EXPECT_EQ(host::allocHostMemory(0), nullptr);
    // Exactly five bytes are copied with no terminator added, so the comparison covers those five
    // bytes only.
    host::UniqueMemory copy(host::copyToHostMemory("value", 5));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy.get(), "value", 5), 0);
    EXPECT_EQ(host::copyToHostMemory(nullptr, 5), nullptr);
}

TEST_F(HostMemory, StreamsReadTheirBytesOnce) {
    const std::string bytes(3000, '\x5A');
    host::UniqueStream stream(host::openMemoryStream(bytes.data(), bytes.size()));
    ASSERT_NE(stream, nullptr);
    char chunk[1024];
    // The stream keeps one read position. One 1024-byte read leaves 3000 − 1024 = 1976 bytes for
    // readAll, and a read after that returns 0.
    EXPECT_EQ(host::readStream(stream.get(), chunk, sizeof chunk), 1024u);
    const std::vector<unsigned char> rest = host::readAll(stream.get());
    EXPECT_EQ(rest.size(), 3000u - 1024u);
    EXPECT_EQ(host::readStream(stream.get(), chunk, sizeof chunk), 0u);

    // A null source with length 0 opens an empty stream. A null source with a nonzero length
    // fails, as a later line shows.
    host::UniqueStream empty(host::openMemoryStream(nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(host::readAll(empty.get()).empty());

    HostStream closed = host::openMemoryStream("x", 1);
    host::closeStream(closed);
    // Reading a closed stream returns 0, and closing it again is ignored.
    EXPECT_EQ(table().streamRead(closed, chunk, 1), 0u);
    host::closeStream(closed);
    EXPECT_EQ(host::openMemoryStream(nullptr, 4), nullptr);
    EXPECT_EQ(table().streamRead(nullptr, chunk, 1), 0u);
}

struct MatrixCase {
    const char* name;
    HostFixedMatrix m1, m2, expected;
};

void PrintTo(const MatrixCase& c, std::ostream* os)
{
    *os << c.name;
}

// Turns an integer into the fixed-point value the matrix fields hold.
constexpr HostFixed F(int v) { return HOST_FIXED_FROM_INT(v); }

class MatrixConcat : public HostFixture, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(MatrixConcat, AppliesTheFirstThenTheSecond) {
    const MatrixCase& c = GetParam();
    HostFixedMatrix r{};
    // The result applies m1 first and then m2. The six fields are compared one by one.
    ASSERT_TRUE(host::concatMatrix(r, c.m1, c.m2));
    EXPECT_EQ(r.a, c.expected.a);
    EXPECT_EQ(r.b, c.expected.b);
    EXPECT_EQ(r.c, c.expected.c);
    EXPECT_EQ(r.d, c.expected.d);
    EXPECT_EQ(r.h, c.expected.h);
    EXPECT_EQ(r.v, c.expected.v);
}

// Translating by (10,20) and then scaling by 2 moves the offset to (20,40). Scaling first leaves
// the offset at (10,20). Applying (0,1,−1,0) twice gives (−1,0,0,−1), a half turn.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixConcat,
    ::testing::Values(
        MatrixCase{"Identity", {F(1), 0, 0, F(1), 0, 0}, {F(2), 0, 0, F(3), F(4), F(5)}, {F(2), 0, 0, F(3), F(4), F(5)}},
        MatrixCase{"TranslateThenScale", {F(1), 0, 0, F(1), F(10), F(20)}, {F(2), 0, 0, F(2), 0, 0},
                   {F(2), 0, 0, F(2), F(20), F(40)}},
        MatrixCase{"ScaleThenTranslate", {F(2), 0, 0, F(2), 0, 0}, {F(1), 0, 0, F(1), F(10), F(20)},
                   {F(2), 0, 0, F(2), F(10), F(20)}},
        MatrixCase{"Rotate90Twice", {0, F(1), F(-1), 0, 0, 0}, {0, F(1), F(-1), 0, 0, 0}, {F(-1), 0, 0, F(-1), 0, 0}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
