// Seq and View over the asn1c runtime's own types.
#include "Asn1Holders.h"

#include <INTEGER.h>
#include <OCTET_STRING.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The bytes are split into two literals because a hex escape takes every hex digit after it, so
// "\x03abc" would read as one escape. The explicit length 5 keeps exactly these bytes, which the
// Seq tests show decode to a three-byte OCTET STRING holding "abc".
const std::string kOctets("\x04\x03"
                          "abc",
                          5);

// The name serves as the gtest case suffix and for PrintTo. The bytes are built with explicit
// lengths so that embedded zero bytes survive.
struct BadInput {
    const char* name;
    std::string der;
};

// gtest calls this to print a failing parameter, so reports show the case name and not raw bytes.
void PrintTo(const BadInput& c, std::ostream* os)
{
    *os << c.name;
}

class SeqDecodeBadInput : public ::testing::TestWithParam<BadInput> {};

// Undecodable input must give an empty holder with no descriptor and an empty encoding, and must
// not throw.
TEST_P(SeqDecodeBadInput, GivesAnEmptyHolderWithoutRaising)
{
    Seq<OCTET_STRING_t> held;
    ASSERT_NO_THROW(held = Seq<OCTET_STRING_t>::decodeDer(&asn_DEF_OCTET_STRING, GetParam().der));
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.getDescriptor(), nullptr);
    EXPECT_EQ(held.encodeDer(), "");
}

// The generator names each instantiation after its case, and gtest needs these names to be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeqDecodeBadInput,
    ::testing::Values(BadInput{"Empty", ""}, BadInput{"UnterminatedConstructed", std::string("\x30\x80", 2)},
                      BadInput{"UnterminatedConstructedOctets", std::string("\x24\x80\x04\x01x", 5)},
                      BadInput{"WrongTag", std::string("\x02\x01\x05", 3)},
                      BadInput{"LengthBeyondData", std::string("\x04\x05"
                                                               "ab",
                                                               4)},
                      BadInput{"HugeLength", std::string("\x04\x84\x7F\xFF\xFF\xFF", 6)}),
    [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(Seq, DecodesAndReencodes)
{
    // decodeDer takes the descriptor and the DER bytes and returns a holder that owns the decoded
    // structure.
    auto held = Seq<OCTET_STRING_t>::decodeDer(&asn_DEF_OCTET_STRING, kOctets);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held->size, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(held->buf), 3), "abc");
    EXPECT_EQ(held.encodeDer(), kOctets);
}

TEST(Seq, CopiesAreDeepAndIndependent)
{
    auto source = Seq<OCTET_STRING_t>::decodeDer(&asn_DEF_OCTET_STRING, kOctets);
    Seq<OCTET_STRING_t> copy(source);
    EXPECT_EQ(copy.encodeDer(), kOctets);
    // Different buffers show the copy duplicated the contents instead of sharing the source's
    // pointer.
    EXPECT_NE(copy->buf, source->buf);
    // Changing the copy's first byte must leave the source's encoding as it was.
    copy->buf[0] = 'x';
    EXPECT_EQ(source.encodeDer(), kOctets);

    Seq<OCTET_STRING_t> assigned;
    assigned = source;
    EXPECT_EQ(assigned.encodeDer(), kOctets);
    // Self-assignment must keep the contents and not free them before copying.
    assigned = assigned;
    EXPECT_EQ(assigned.encodeDer(), kOctets);
}

TEST(Seq, CopyOfAnEmptyHolderKeepsTheDescriptor)
{
    // An empty holder may carry a descriptor; only a structure without a descriptor is refused, as
    // the misuse cases show.
    Seq<OCTET_STRING_t> empty(nullptr, &asn_DEF_OCTET_STRING);
    Seq<OCTET_STRING_t> copy(empty);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.getDescriptor(), &asn_DEF_OCTET_STRING);
}

// A descriptor whose encoder always fails, to make a holder that cannot be copied.
asn_enc_rval_t failingEncoder(asn_TYPE_descriptor_t* td, void*, int, ber_tlv_tag_t, asn_app_consume_bytes_f*, void*)
{
    // In the asn1c runtime, an encoded value of -1 reports failure, and failed_type names the type
    // that failed.
    asn_enc_rval_t rv{};
    rv.encoded = -1;
    rv.failed_type = td;
    return rv;
}

TEST(Seq, CopyOfAStructureThatCannotBeReencodedRaises)
{
    // Copying the real descriptor keeps its decoder and free routine, so only encoding fails and
    // the holder can still release its structure. broken is declared before held, so it outlives
    // the holder that points at it.
    asn_TYPE_descriptor_t broken = asn_DEF_OCTET_STRING;
    broken.der_encoder = failingEncoder;
    auto good = Seq<OCTET_STRING_t>::decodeDer(&asn_DEF_OCTET_STRING, kOctets);
    // release() hands the decoded structure over, so good is left empty and only held frees it.
    Seq<OCTET_STRING_t> held(good.release(), &broken);
    // A failing encoder yields an empty string, not an exception.
    EXPECT_EQ(held.encodeDer(), "");
    try {
        Seq<OCTET_STRING_t> copy(held);
        FAIL() << "copy of a structure that cannot be re-encoded succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot swap null pointers!");
    }
    Seq<OCTET_STRING_t> target;
    // Copy assignment fails the same way as copy construction.
    EXPECT_THROW(target = held, std::runtime_error);
}

TEST(Seq, FreshStructureIsZeroFilled)
{
    // A descriptor alone allocates a zero-filled structure: the holder is non-empty with a null
    // buffer and size 0.
    Seq<INTEGER_t> fresh(&asn_DEF_INTEGER);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(fresh->buf, nullptr);
    EXPECT_EQ(fresh->size, 0);
    // 300 is 0x012C, so its content takes two bytes, which end the expected encoding.
    ASSERT_EQ(asn_long2INTEGER(fresh.get(), 300), 0);
    EXPECT_EQ(fresh.encodeDer(), std::string("\x02\x02\x01\x2C", 4));
}

TEST(Seq, SwapMovesContentsAndFreesWhatTheTargetHeld)
{
    INTEGER_t target{};
    ASSERT_EQ(asn_long2INTEGER(&target, 1), 0);
    {
        Seq<INTEGER_t> fresh(&asn_DEF_INTEGER);
        ASSERT_EQ(asn_long2INTEGER(fresh.get(), 99), 0);
        // swap exchanges contents: target now holds 99, and the holder holds target's old 1, which
        // it frees when this scope ends.
        fresh.swap(target);
        long v = 0;
        ASSERT_EQ(asn_INTEGER2long(fresh.get(), &v), 0);
        EXPECT_EQ(v, 1);
    }  // the holder frees the target's old value (checked by the leak sanitizer)
    long v = 0;
    ASSERT_EQ(asn_INTEGER2long(&target, &v), 0);
    EXPECT_EQ(v, 99);
    // target now owns the holder's former buffer. The final 1 frees only the contents, since
    // target itself lives on the stack.
    asn_DEF_INTEGER.free_struct(&asn_DEF_INTEGER, &target, 1);
}

TEST(Seq, MisuseRaisesTheDocumentedTexts)
{
    // Capture-free lambdas convert to plain function pointers, so every case fits one table.
    const struct {
        const char* text;
        void (*misuse)();
    } cases[] = {
        {"Cannot dereference null pointer", [] { (void)*Seq<INTEGER_t>(); }},
        {"Cannot dereference null pointer", [] { (void)Seq<INTEGER_t>()->size; }},
        {"Cannot swap null pointers!",
         [] {
             INTEGER_t i{};
             Seq<INTEGER_t>().swap(i);
         }},
        {"Cannot build non-empty Seq with no ASN descriptors!",
         [] {
             INTEGER_t i{};
             Seq<INTEGER_t> s(&i, nullptr);
         }},
        {"Cannot build empty View!", [] { View<INTEGER_t> v(nullptr, &asn_DEF_INTEGER); }},
    };
    // Each case must throw std::runtime_error with exactly its text; any other exception type
    // would escape the loop.
    for (const auto& c : cases) {
        try {
            c.misuse();
            // ADD_FAILURE rather than FAIL, so a case that does not throw still lets the remaining
            // cases run.
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(View, PointsIntoTheContainerWithoutOwningIt)
{
    auto held = Seq<OCTET_STRING_t>::decodeDer(&asn_DEF_OCTET_STRING, kOctets);
    // A View wraps held's structure without owning it, so held must outlive view and every copy of
    // it.
    View<OCTET_STRING_t> view(held.get(), &asn_DEF_OCTET_STRING);
    View<OCTET_STRING_t> copy = view;
    EXPECT_EQ(copy.get(), held.get());
    EXPECT_EQ(copy->size, 3);
    EXPECT_EQ(&*copy, held.get());
}

TEST(DerChunk, AppendsToTheStringAndRefusesANullContext)
{
    std::string out = "a";
    // appendDerChunk has the shape of the asn1c byte-consumer callback: it appends to the
    // std::string given as context and returns 0, or -1 when the context is null.
    EXPECT_EQ(appendDerChunk("bc", 2, &out), 0);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(appendDerChunk("x", 1, nullptr), -1);
}

}  // namespace
