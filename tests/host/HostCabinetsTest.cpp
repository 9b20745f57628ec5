// Cabinets keep typed values and sub-cabinets; type mismatches answer defaults.
#include "support/host/HostFixture.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// table() gives the installed table for the tests that call its entries directly rather than
// through the host helpers.
class HostCabinets : public HostFixture {
protected:
    const HostASExtraTable& table() {
        return *static_cast<const HostASExtraTable*>(host::installedTable(HOST_TABLE_ASEXTRA));
    }
};

TEST_F(HostCabinets, KeepTypedValues) {
    host::UniqueCabinet cab(host::newCabinet());
    // One value of each of four types goes into the same cabinet, so the type queries below can
    // tell them apart.
    ASSERT_TRUE(host::cabinetPutInt(cab.get(), "digest", 7));
    ASSERT_TRUE(host::cabinetPutBool(cab.get(), "Trusted_M", false));
    // The text holds a non-ASCII character, which must come back unchanged as a string.
    ASSERT_TRUE(host::cabinetPutText(cab.get(), "ErrorText", host::newText("Não")));
    const std::vector<unsigned char> der = {0x30, 0x03, 0x02, 0x01, 0x00};
    ASSERT_TRUE(host::cabinetPutBytes(cab.get(), "0", der.data(), der.size()));

    EXPECT_EQ(host::cabinetValueType(cab.get(), "digest"), HOST_CAB_INTEGER);
    EXPECT_EQ(host::cabinetValueType(cab.get(), "Trusted_M"), HOST_CAB_BOOLEAN);
    EXPECT_EQ(host::cabinetValueType(cab.get(), "ErrorText"), HOST_CAB_TEXT);
    EXPECT_EQ(host::cabinetValueType(cab.get(), "0"), HOST_CAB_BYTES);
    EXPECT_EQ(host::cabinetValueType(cab.get(), "absent"), HOST_CAB_NONE);

    EXPECT_EQ(host::cabinetGetInt(cab.get(), "digest", -1), 7);
    EXPECT_FALSE(host::cabinetGetBool(cab.get(), "Trusted_M", true));
    EXPECT_EQ(host::cabinetGetString(cab.get(), "ErrorText"), "Não");
    EXPECT_EQ(host::cabinetGetBytes(cab.get(), "0"), der);
    // Four keys give a count of 4; index 0 answers "0" though it was put last, so keys are not
    // indexed in order of insertion, and index 4, equal to the count, answers null.
    EXPECT_EQ(table().cabinetCount(cab.get()), 4);
    EXPECT_STREQ(table().cabinetKeyAt(cab.get(), 0), "0");
    EXPECT_EQ(table().cabinetKeyAt(cab.get(), 4), nullptr);

    // A later put replaces the value, also with another type.
    ASSERT_TRUE(host::cabinetPutString(cab.get(), "digest", "sete"));
    EXPECT_EQ(host::cabinetValueType(cab.get(), "digest"), HOST_CAB_TEXT);
}

// key names the value of the sample cabinet that is read; every getter for another type must
// answer its default.
struct Mismatch {
    const char* name;
    const char* key;   // of the sample cabinet: "int", "bool", "text", "bytes", "sub"
};

void PrintTo(const Mismatch& c, std::ostream* os)
{
    *os << c.name;
}

class CabinetTypeMismatch : public HostFixture, public ::testing::WithParamInterface<Mismatch> {};

// For the absent key all five checks run; for any other key the getter of its own type is skipped,
// leaving four.
TEST_P(CabinetTypeMismatch, AnswersDefaultsForOtherTypes) {
    const std::string key = GetParam().key;
    host::UniqueCabinet cab(host::newCabinet());
    host::cabinetPutInt(cab.get(), "int", 5);
    host::cabinetPutBool(cab.get(), "bool", true);
    host::cabinetPutString(cab.get(), "text", "t");
    host::cabinetPutBytes(cab.get(), "bytes", "b", 1);
    host::cabinetPutCabinet(cab.get(), "sub", host::newCabinet());

    if (key != "int") { EXPECT_EQ(host::cabinetGetInt(cab.get(), key, -9), -9); }
    if (key != "bool") { EXPECT_TRUE(host::cabinetGetBool(cab.get(), key, true)); }
    if (key != "text") { EXPECT_EQ(host::cabinetGetString(cab.get(), key), std::nullopt); }
    if (key != "bytes") { EXPECT_EQ(host::cabinetGetBytes(cab.get(), key), std::nullopt); }
    if (key != "sub") { EXPECT_EQ(host::cabinetGetCabinet(cab.get(), key), nullptr); }
}

INSTANTIATE_TEST_SUITE_P(Cases, CabinetTypeMismatch,
                         ::testing::Values(Mismatch{"Int", "int"}, Mismatch{"Bool", "bool"},
                                           Mismatch{"Text", "text"}, Mismatch{"Bytes", "bytes"},
                                           Mismatch{"Sub", "sub"}, Mismatch{"Absent", "absent"}),
                         [](const auto& i) { return std::string(i.param.name); });

// Each put hands the child to its parent, so only root is held by a wrapper: root holds ASPKI,
// which holds provider.
TEST_F(HostCabinets, SubCabinetsBelongToTheirParent) {
    host::UniqueCabinet root(host::newCabinet());
    HostCabinet aspki = host::newCabinet();
    HostCabinet provider = host::newCabinet();
    ASSERT_TRUE(host::cabinetPutString(provider, "URL", "http://127.0.0.1:1/tsa"));
    ASSERT_TRUE(host::cabinetPutCabinet(aspki, "Adobe_TSPProvider", provider));
    ASSERT_TRUE(host::cabinetPutCabinet(root.get(), "ASPKI", aspki));

    // The lookup answers the very handle that was put, not a copy of it.
    HostCabinet sub = host::cabinetGetCabinet(host::cabinetGetCabinet(root.get(), "ASPKI"), "Adobe_TSPProvider");
    ASSERT_EQ(sub, provider);
    EXPECT_EQ(host::cabinetGetString(sub, "URL"), "http://127.0.0.1:1/tsa");

    // A sub-cabinet is changed in place but not destroyed by the module.
    ASSERT_TRUE(host::cabinetPutInt(sub, "Port", 318));
    // Destroying a sub-cabinet that a parent owns leaves it alive, so Port is still 318
    // afterwards.
    host::destroyCabinet(sub);
    EXPECT_EQ(host::cabinetGetInt(provider, "Port", 0), 318);

    // A cabinet cannot be put into itself or into its own descendant, nor owned twice.
    EXPECT_FALSE(host::cabinetPutCabinet(sub, "loop", root.get()));
    EXPECT_FALSE(host::cabinetPutCabinet(root.get(), "again", aspki));
    EXPECT_EQ(host::cabinetGetInt(provider, "Port", 0), 318);

    // A copy is deep: changing it leaves the original alone.
    host::UniqueCabinet copy(host::copyCabinet(root.get()));
    HostCabinet copiedSub =
        host::cabinetGetCabinet(host::cabinetGetCabinet(copy.get(), "ASPKI"), "Adobe_TSPProvider");
    ASSERT_NE(copiedSub, nullptr);
    ASSERT_NE(copiedSub, sub);
    host::cabinetPutString(copiedSub, "URL", "changed");
    EXPECT_EQ(host::cabinetGetString(sub, "URL"), "http://127.0.0.1:1/tsa");

    // Replacing a sub-cabinet releases it: its handle is dead afterwards.
    ASSERT_TRUE(host::cabinetPutInt(root.get(), "ASPKI", 1));
    EXPECT_FALSE(host::cabinetPutInt(sub, "Port", 1));
    EXPECT_EQ(host::cabinetGetString(sub, "URL"), std::nullopt);
}

// Memory from allocHostMemory passes to the cabinet on a successful put and is not freed by the
// test; after a refused put the block is still the caller's to free.
TEST_F(HostCabinets, BytesFromHostMemoryPassToTheCabinet) {
    host::UniqueCabinet cab(host::newCabinet());
    void* memory = host::allocHostMemory(3);
    ASSERT_NE(memory, nullptr);
    std::memcpy(memory, "abc", 3);
    ASSERT_TRUE(table().cabinetPutBytes(cab.get(), "0", memory, 3));
    EXPECT_EQ(host::cabinetGetBytes(cab.get(), "0"), (std::vector<unsigned char>{'a', 'b', 'c'}));
    // Empty bytes are kept as an empty value.
    EXPECT_TRUE(table().cabinetPutBytes(cab.get(), "empty", nullptr, 0));
    EXPECT_EQ(host::cabinetGetBytes(cab.get(), "empty"), std::vector<unsigned char>{});
    // A length beyond the allocation is refused.
    void* small = host::allocHostMemory(2);
    // The cabinet checks the length against the 2-byte allocation, so 3 bytes are refused.
    EXPECT_FALSE(table().cabinetPutBytes(cab.get(), "long", small, 3));
    host::freeHostMemory(small);
}

// Three bad handles are tried: null, one already destroyed and a pointer to an int that never was
// a cabinet; each must answer failure values and be harmless to destroy.
TEST_F(HostCabinets, NullDeadAndForeignHandlesAnswerFailureValues) {
    HostCabinet dead = host::newCabinet();
    host::destroyCabinet(dead);
    int notACabinet = 0;
    for (HostCabinet c : {static_cast<HostCabinet>(nullptr), dead, reinterpret_cast<HostCabinet>(&notACabinet)}) {
        EXPECT_FALSE(host::cabinetPutInt(c, "k", 1));
        EXPECT_EQ(host::cabinetGetInt(c, "k", 3), 3);
        EXPECT_EQ(host::cabinetGetString(c, "k"), std::nullopt);
        EXPECT_EQ(host::copyCabinet(c), nullptr);
        EXPECT_EQ(table().cabinetCount(c), 0);
        host::destroyCabinet(c);
    }
    host::UniqueCabinet cab(host::newCabinet());
    // A null key is refused by the put, and the get answers its default of 4.
    EXPECT_FALSE(table().cabinetPutInt(cab.get(), nullptr, 1));
    EXPECT_EQ(table().cabinetGetInt(cab.get(), nullptr, 4), 4);
    EXPECT_FALSE(table().cabinetPutString(cab.get(), "k", "v", 99));   // unknown encoding
    // A text handed over with a failed put is still released by the bridge.
    EXPECT_FALSE(host::cabinetPutText(nullptr, "k", host::newText("t")));
}

}  // namespace
